// The quantised kernels of the AVX-512 level, included by Avx512Kernels.cpp
// only. The byte dot product (vpdpbusd) needs AVX-512 VNNI, which the file's
// flags do not enable (its float kernels run on CPUs without it): the functions
// that use it enable it themselves, and the executor calls them only where
// cpuHasVnni(). Internal linkage throughout, as in WideKernels.h.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nn/Requantization.h"
#include "nn/kernels/KernelTable.h"

#define FX_VNNI __attribute__((target("avx512vnni")))
#define FX_ALWAYS_INLINE __attribute__((always_inline))

namespace fx {
namespace {

// ---- requantisation, sixteen lanes -----------------------------------------------

// One RequantLanes in registers, loaded once for a tile's pixels: the byte
// stores between them could alias the table, so reading it there would reload it.
struct RequantRegs {
    __m512i leftShift, rightShift, multiplierEven, multiplierOdd, roundingEven, roundingOdd;
    __mmask16 negativeRounds;
};

FX_ALWAYS_INLINE inline RequantRegs requantRegs(const RequantLanes& l) {
    return {_mm512_load_si512(l.leftShift),      _mm512_load_si512(l.rightShift), _mm512_load_si512(l.multiplier),
            _mm512_load_si512(l.multiplier + 8), _mm512_load_si512(l.rounding),   _mm512_load_si512(l.rounding + 8),
            __mmask16(l.negativeRounds)};
}

// The requantised sums (bias included) of 16 channels, before the output zero
// point, as RequantChannel describes: the first shift takes bits 31..62 of each
// 64-bit sum, the even ones to the low halves of their lanes and the odd ones
// to the high halves.
FX_ALWAYS_INLINE inline __m512i requantWords(__m512i sums, const RequantRegs& l, const RequantArgs& r) {
    const __m512i x = r.leftShifts ? _mm512_sllv_epi32(sums, l.leftShift) : sums;
    const __m512i even = _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(x, l.multiplierEven), l.roundingEven), 31);
    const __m512i odd = _mm512_slli_epi64(
        _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(x, 32), l.multiplierOdd), l.roundingOdd), 1);
    __m512i q = _mm512_mask_blend_epi32(__mmask16(0xAAAA), even, odd);
    const __mmask16 negative = _mm512_mask_cmplt_epi32_mask(l.negativeRounds, x, _mm512_setzero_si512());
    q = _mm512_mask_sub_epi32(q, negative, q, _mm512_set1_epi32(1));
    return _mm512_srav_epi32(q, l.rightShift);
}

FX_ALWAYS_INLINE inline __m512i requantWords(__m512i sums, const RequantLanes& l, const RequantArgs& r) {
    return requantWords(sums, requantRegs(l), r);
}

// 32 requantised channels as bytes in order: words saturated to 16 bits, the
// zero point added with saturation, bytes saturated to [0, 255] (what clamping
// the exact sum would give), then held in [outMin, outMax].
FX_ALWAYS_INLINE inline __m256i outputBytes(__m512i q0, __m512i q1, const RequantArgs& r) {
    __m512i t = _mm512_adds_epi16(_mm512_packs_epi32(q0, q1), _mm512_set1_epi16(int16_t(r.outZero)));
    t = _mm512_packus_epi16(t, t);
    t = _mm512_min_epu8(_mm512_max_epu8(t, _mm512_set1_epi8(char(r.outMin))), _mm512_set1_epi8(char(r.outMax)));
    // Each 128-bit lane holds 4 channels of q0 and 4 of q1, twice.
    return _mm512_castsi512_si256(
        _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 0, 0, 0, 0, 0, 0, 0, 0), t));
}

template <class Lanes>
FX_ALWAYS_INLINE inline __m128i requantVector(__m512i sums, const Lanes& l, const RequantArgs& r) {
    const __m512i q = requantWords(sums, l, r);
    return _mm256_castsi256_si128(outputBytes(q, q, r));
}

// acc + the four-byte dot products of u8 (unsigned) and s8 (signed) per lane.
// In assembly because GCC 12 copies each accumulator of the intrinsic to
// another register and back around every use, which halves a tile's speed.
inline __m512i dotBytes(__m512i acc, __m512i u8, __m512i s8) {
    asm("vpdpbusd %2, %1, %0" : "+v"(acc) : "v"(u8), "vm"(s8));
    return acc;
}

inline __mmask16 byteMask(size_t lanes) { return lanes >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << lanes) - 1u); }
inline __mmask32 byteMask32(size_t lanes) { return lanes >= 32 ? ~__mmask32(0) : __mmask32((1u << lanes) - 1u); }

// A masked store is several times slower than a plain one where the mask is full.
FX_ALWAYS_INLINE inline void storeBytes(uint8_t* p, __mmask16 m, __m128i x) {
    if (m == __mmask16(0xFFFF))
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    else
        _mm_mask_storeu_epi8(p, m, x);
}

FX_ALWAYS_INLINE inline void storeBytes32(uint8_t* p, __mmask32 m, __m256i x) {
    if (m == ~__mmask32(0))
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
    else
        _mm256_mask_storeu_epi8(p, m, x);
}

// ---- GEMM on bytes ---------------------------------------------------------------

static_assert(kPanelWidth == 16, "a weight panel is one RequantLanes wide");

// kPixels pixels x kVectors vectors of 16 output channels from (p, co): each
// step broadcasts four input bytes of a pixel and adds their dot products with
// four weight bytes per channel.
template <int kPixels, int kVectors>
FX_VNNI inline void quantGemmTile(const QuantGemmArgs& a, size_t p, size_t co) {
    const size_t blocks = a.depth / kQuantDepthStep;
    const int8_t* w[kVectors];
    for (int v = 0; v < kVectors; ++v)
        w[v] = a.panels + ((co / kPanelWidth + size_t(v)) * blocks) * kPanelWidth * kQuantDepthStep;
    const RequantLanes* lanes = a.requant.lanes + co / 16;
    __m512i acc[kPixels][kVectors];
#pragma GCC unroll 64
    for (int i = 0; i < kPixels; ++i)
#pragma GCC unroll 64
        for (int v = 0; v < kVectors; ++v) acc[i][v] = _mm512_load_si512(lanes[v].bias);
    const uint8_t* x = a.in + p * a.inStride;
    for (size_t b = 0; b < blocks; ++b) {
        __m512i wb[kVectors];
#pragma GCC unroll 64
        for (int v = 0; v < kVectors; ++v) wb[v] = _mm512_loadu_si512(w[v] + b * kPanelWidth * kQuantDepthStep);
#pragma GCC unroll 64
        for (int i = 0; i < kPixels; ++i) {
            int32_t four;
            std::memcpy(&four, x + size_t(i) * a.inStride + b * kQuantDepthStep, sizeof four);
            const __m512i xb = _mm512_set1_epi32(four);
#pragma GCC unroll 64
            for (int v = 0; v < kVectors; ++v) acc[i][v] = dotBytes(acc[i][v], xb, wb[v]);
        }
    }
    static_assert(kVectors <= 2, "the tile stores at most 32 channels at once");
    // Copies, which the byte stores cannot alias: nothing is read again per pixel.
    const RequantArgs r = a.requant;
    const RequantRegs l0 = requantRegs(lanes[0]), l1 = requantRegs(lanes[kVectors - 1]);
    const size_t cout = a.cout;
    uint8_t* out = a.out + p * cout + co;
    if (kVectors == 2) {
        const __mmask32 m = byteMask32(cout - co);
#pragma GCC unroll 64
        for (int i = 0; i < kPixels; ++i)
            storeBytes32(out + size_t(i) * cout, m,
                         outputBytes(requantWords(acc[i][0], l0, r), requantWords(acc[i][kVectors - 1], l1, r), r));
        return;
    }
    // One vector of channels: two pixels a packing.
    const __mmask16 m = byteMask(cout - co);
#pragma GCC unroll 64
    for (int i = 0; i + 1 < kPixels; i += 2) {
        const __m256i b = outputBytes(requantWords(acc[i][0], l0, r), requantWords(acc[i + 1][0], l0, r), r);
        storeBytes(out + size_t(i) * cout, m, _mm256_castsi256_si128(b));
        storeBytes(out + size_t(i + 1) * cout, m, _mm256_extracti128_si256(b, 1));
    }
    if (kPixels % 2) storeBytes(out + size_t(kPixels - 1) * cout, m, requantVector(acc[kPixels - 1][0], l0, r));
}

constexpr size_t kOneChannelChunks = 16;  // depths up to 256 take the one-channel kernel
constexpr int kQuantGemmPixels = 8;       // the tile's pixels with two vectors of channels

// One output channel: sixteen pixels a step, each lane one pixel. Per 16 bytes
// of depth, a vector holds four pixels' bytes (a 128-bit lane each) and the
// dot products leave each pixel's sum in four lanes, which a transpose folds.
FX_VNNI void quantGemmOneChannel(const QuantGemmArgs& a) {
    const size_t chunks = (a.depth + 15) / 16;  // the panel's zero weights cover the round-up
    const RequantLanes& lanes = a.requant.lanes[0];
    const RequantLanes same = requantLanesOf(requantChannelOf(lanes, 0));
    // Pixel 4r + l sits in lane 4l + r of the folded sums.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m512i bias = _mm512_set1_epi32(lanes.bias[0]);
    // The panel holds depth / 4 blocks of 16 channels x 4 bytes; channel 0's
    // are the first 4 of each. Per chunk, its 16 bytes in each 128-bit lane.
    __m512i weights[kOneChannelChunks];
    for (size_t j = 0; j < chunks; ++j) {
        alignas(16) int8_t w[16] = {};
        for (size_t b = 0; b < 4 && (j * 4 + b) * 4 < a.depth; ++b)
            std::memcpy(w + b * 4, a.panels + (j * 4 + b) * kPanelWidth * kQuantDepthStep, 4);
        weights[j] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(w)));
    }
    for (size_t p = 0; p < a.pixels; p += 16) {
        const size_t count = smaller(a.pixels - p, 16);
        __m512i acc[4] = {};
        for (size_t j = 0; j < chunks; ++j) {
            const __m512i wv = weights[j];
            auto chunk = [&](size_t i) {  // past the last pixel: the last one again
                return _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(a.in + (p + smaller(i, count - 1)) * a.inStride + j * 16));
            };
            for (size_t r = 0; r < 4; ++r) {
                const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(chunk(4 * r)), chunk(4 * r + 1), 1);
                const __m256i high =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(chunk(4 * r + 2)), chunk(4 * r + 3), 1);
                acc[r] = dotBytes(acc[r], _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1), wv);
            }
        }
        const __m512i t0 = _mm512_unpacklo_epi32(acc[0], acc[1]), t1 = _mm512_unpackhi_epi32(acc[0], acc[1]);
        const __m512i t2 = _mm512_unpacklo_epi32(acc[2], acc[3]), t3 = _mm512_unpackhi_epi32(acc[2], acc[3]);
        const __m512i sums =
            _mm512_add_epi32(_mm512_add_epi32(_mm512_unpacklo_epi64(t0, t2), _mm512_unpackhi_epi64(t0, t2)),
                             _mm512_add_epi32(_mm512_unpacklo_epi64(t1, t3), _mm512_unpackhi_epi64(t1, t3)));
        const __m512i ordered = _mm512_add_epi32(_mm512_permutexvar_epi32(order, sums), bias);
        _mm_mask_storeu_epi8(a.out + p, byteMask(count), requantVector(ordered, same, a.requant));
    }
}

template <int kVectors>
FX_VNNI inline void quantGemmColumns(const QuantGemmArgs& a, size_t p0, size_t p1, size_t co) {
    constexpr int kTile = kVectors == 1 ? 2 * kQuantGemmPixels : kQuantGemmPixels;
    size_t p = p0;
    for (; p + kTile <= p1; p += kTile) quantGemmTile<kTile, kVectors>(a, p, co);
    for (; p < p1; ++p) quantGemmTile<1, kVectors>(a, p, co);
}

FX_VNNI void quantGemm(const QuantGemmArgs& a) {
    if (a.cout == 1 && a.depth <= kOneChannelChunks * 16) return quantGemmOneChannel(a);
    // Blocks of pixels outermost keep their inputs in cache while every panel passes.
    constexpr size_t kStep = 2 * kPanelWidth;  // output channels a pass stores
    for (size_t p0 = 0; p0 < a.pixels; p0 += kBlockPixels) {
        const size_t p1 = smaller(a.pixels, p0 + kBlockPixels);
        size_t co = 0;
        for (; co + kStep <= a.cout; co += kStep) quantGemmColumns<2>(a, p0, p1, co);
        if (co < a.cout) {
            if (a.cout - co > kPanelWidth)
                quantGemmColumns<2>(a, p0, p1, co);
            else
                quantGemmColumns<1>(a, p0, p1, co);
        }
    }
}

// ---- depthwise on bytes -----------------------------------------------------------

constexpr int kDepthwisePixels = 8;     // a tile's pixels with two output rows
constexpr int kDepthwiseRowPixels = 8;  // and with one

namespace portable {
#define FX_DEPTHWISE_TARGET FX_VNNI
#define FX_DEPTHWISE_BYTE_PERMUTE 0
#include "nn/isa/QuantDepthwise.h"
#undef FX_DEPTHWISE_TARGET
#undef FX_DEPTHWISE_BYTE_PERMUTE
}  // namespace portable

namespace bytePermute {
#define FX_DEPTHWISE_TARGET __attribute__((target("avx512vnni,avx512vbmi")))
#define FX_DEPTHWISE_BYTE_PERMUTE 1
#include "nn/isa/QuantDepthwise.h"
#undef FX_DEPTHWISE_TARGET
#undef FX_DEPTHWISE_BYTE_PERMUTE
}  // namespace bytePermute

// ---- conversions and element-wise ------------------------------------------------

void quantizeFloats(const float* in, uint8_t* out, size_t count, float scale, int32_t zero) {
    const __m512 s = _mm512_set1_ps(scale), halfUp = _mm512_set1_ps(0.5f);
    const __m512i z = _mm512_set1_epi32(zero);
    for (size_t i = 0; i < count; i += 16) {
        const __mmask16 m = byteMask(count - i);
        const __m512 t = _mm512_div_ps(_mm512_maskz_loadu_ps(m, in + i), s);
        // |t| + 1/2 rounded down, the sign put back: halves away from zero.
        const __m512 magnitude =
            _mm512_roundscale_ps(_mm512_add_ps(_mm512_abs_ps(t), halfUp), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512 rounded = _mm512_or_ps(magnitude, _mm512_and_ps(t, _mm512_set1_ps(-0.0f)));
        // Held in range as floats first: the conversion of a huge value would wrap.
        const __m512 held = _mm512_min_ps(_mm512_max_ps(rounded, _mm512_set1_ps(-512.0f)), _mm512_set1_ps(512.0f));
        __m512i q = _mm512_add_epi32(_mm512_cvtps_epi32(held), z);
        q = _mm512_min_epi32(_mm512_max_epi32(q, _mm512_setzero_si512()), _mm512_set1_epi32(255));
        _mm_mask_storeu_epi8(out + i, m, _mm512_cvtepi32_epi8(q));
    }
}

// One Add operand's values (as 32-bit lanes) scaled to the common scale
// (QuantAddOperand). kWhole: the operand's multiplier is a power of two that
// needs no rounding (multiplierLow and rightShift 0), as the coarser operand's is.
template <bool kWhole>
FX_ALWAYS_INLINE inline __m512i addOperandVector(__m512i q, const QuantAddOperand& o) {
    const __m512i v = _mm512_sub_epi32(q, _mm512_set1_epi32(o.zero));
    if (kWhole) return _mm512_mullo_epi32(v, _mm512_set1_epi32(o.multiplierHigh));
    const __m512i low = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(o.multiplierLow)), _mm512_set1_epi32(1 << 10)), 11);
    const __m512i h = _mm512_add_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(o.multiplierHigh)), low);
    const __m512i fix = _mm512_and_si512(_mm512_srai_epi32(h, 31), _mm512_set1_epi32(o.negativeFix));
    const __m512i rounded = _mm512_add_epi32(_mm512_add_epi32(h, _mm512_set1_epi32(o.rounding)), fix);
    return _mm512_sra_epi32(rounded, _mm_cvtsi32_si128(o.rightShift));
}

inline bool wholeOperand(const QuantAddOperand& o) { return o.multiplierLow == 0 && o.rightShift == 0; }

// Byte k of 64 as the 16 lanes of quarter k.
FX_ALWAYS_INLINE inline __m512i quarterLanes(__m512i bytes, int k) {
    switch (k) {
    case 0:
        return _mm512_cvtepu8_epi32(_mm512_castsi512_si128(bytes));
    case 1:
        return _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 1));
    case 2:
        return _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 2));
    default:
        return _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, 3));
    }
}

// out[i] = requant(x(a[i]) + y[i]) for i < n, 64 at a time; y(k) gives the
// scaled b of quarter k of the 64 from i as 16 lanes.
template <bool kWholeX, class YLanes>
FX_ALWAYS_INLINE inline void addRun(const QuantAddArgs& a, const RequantLanes& lanes, const uint8_t* x, uint8_t* out,
                                    size_t n, const YLanes& y) {
    const RequantArgs r{&lanes, a.outZero, a.outMin, a.outMax, a.sum.leftShift != 0};
    const RequantRegs l = requantRegs(lanes);
    for (size_t i = 0; i < n; i += 64) {
        const size_t left = n - i;
        const __mmask64 m = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
        const __m512i bytes = _mm512_maskz_loadu_epi8(m, x + i);
        __m512i q[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            q[k] = requantWords(_mm512_add_epi32(addOperandVector<kWholeX>(quarterLanes(bytes, k), a.x), y(i, k, m)), l,
                                r);
        const __m512i result =
            _mm512_inserti64x4(_mm512_castsi256_si512(outputBytes(q[0], q[1], r)), outputBytes(q[2], q[3], r), 1);
        _mm512_mask_storeu_epi8(out + i, m, result);
    }
}

template <bool kWholeX, bool kWholeY>
void quantAddOf(const QuantAddArgs& a) {
    const RequantLanes lanes = requantLanesOf(a.sum);
    if (a.bScaleY == 1 && a.bScaleX == 1) {
        addRun<kWholeX>(a, lanes, a.a, a.out, a.count, [&](size_t i, int k, __mmask64 m) {
            return addOperandVector<kWholeY>(quarterLanes(_mm512_maskz_loadu_epi8(m, a.b + i), k), a.y);
        });
        return;
    }
    // b scaled once per pixel and repeated across its block of columns in
    // scratch, which then serves each of the block's rows.
    const size_t c = a.channels, rowBytes = a.width * c, bWidth = a.width / a.bScaleX;
    const size_t rows = a.count / rowBytes;
    for (size_t y = 0; y < rows; ++y) {
        if (y % a.bScaleY == 0) {
            const uint8_t* bRow = a.b + (y / a.bScaleY) * bWidth * c;
            for (size_t bx = 0; bx < bWidth; ++bx)
                for (size_t ch = 0; ch < c; ch += 16) {
                    const __mmask16 m = byteMask(c - ch);
                    const __m512i v = addOperandVector<kWholeY>(
                        _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, bRow + bx * c + ch)), a.y);
                    for (size_t k = 0; k < a.bScaleX; ++k)
                        _mm512_mask_storeu_epi32(a.scratch + (bx * a.bScaleX + k) * c + ch, m, v);
                }
        }
        const size_t at = y * rowBytes;
        addRun<kWholeX>(a, lanes, a.a + at, a.out + at, rowBytes, [&](size_t i, int k, __mmask64 m) {
            return _mm512_maskz_loadu_epi32(__mmask16(m >> (16 * k)), a.scratch + i + size_t(k) * 16);
        });
    }
}

void quantAdd(const QuantAddArgs& a) {
    const bool wholeX = wholeOperand(a.x), wholeY = wholeOperand(a.y);
    if (wholeX && !wholeY)
        quantAddOf<true, false>(a);
    else if (!wholeX && wholeY)
        quantAddOf<false, true>(a);
    else if (wholeX && wholeY)
        quantAddOf<true, true>(a);
    else
        quantAddOf<false, false>(a);
}

const QuantKernels kVnniKernels{quantGemm,
                                portable::quantDepthwise,
                                bytePermute::quantDepthwise,
                                quantAdd,
                                quantizeFloats,
                                {size_t(kQuantGemmPixels), 2 * kPanelWidth, 16, kOneChannelChunks * 16,
                                 size_t(kDepthwisePixels), size_t(kDepthwiseRowPixels)},
                                cpuHasVnni};

}  // namespace
}  // namespace fx

#undef FX_VNNI
#undef FX_ALWAYS_INLINE
