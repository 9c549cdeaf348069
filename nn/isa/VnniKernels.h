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

#include "nn/kernels/KernelTable.h"

#define FX_VNNI __attribute__((target("avx512vnni")))

namespace fx {
namespace {

// ---- requantisation, sixteen lanes -----------------------------------------------

// x >> s (arithmetic) rounded as RequantChannel describes, for the 64-bit lanes
// holding p and their constants.
FX_VNNI inline __m512i requantHalf(__m512i p, const int64_t* rounding, const int64_t* below, const int64_t* shift) {
    const __mmask8 negative = _mm512_cmplt_epi64_mask(p, _mm512_load_si512(below));
    __m512i t = _mm512_add_epi64(p, _mm512_load_si512(rounding));
    t = _mm512_mask_sub_epi64(t, negative, t, _mm512_set1_epi64(int64_t(1) << 31));
    return _mm512_srav_epi64(t, _mm512_load_si512(shift));
}

// The requantised sums (bias included) of the 16 channels of l, before the
// output zero point.
FX_VNNI inline __m512i requantWords(__m512i sums, const RequantLanes& l) {
    const __m512i x = _mm512_sllv_epi32(sums, _mm512_load_si512(l.leftShift));
    const __m512i even = requantHalf(_mm512_mul_epi32(x, _mm512_load_si512(l.multiplier)), l.rounding,
                                     l.negativeBelow, l.rightShift);
    const __m512i odd = requantHalf(_mm512_mul_epi32(_mm512_shuffle_epi32(x, _MM_PERM_CDAB),
                                                     _mm512_load_si512(l.multiplier + 8)),
                                    l.rounding + 8, l.negativeBelow + 8, l.rightShift + 8);
    // The odd results move from the low to the high half of their 64-bit lanes.
    return _mm512_mask_shuffle_epi32(even, __mmask16(0xAAAA), odd, _MM_PERM_CDAB);
}

// 32 requantised channels as bytes in order: words saturated to 16 bits, the
// zero point added with saturation, bytes saturated to [0, 255] (what clamping
// the exact sum would give), then held in [outMin, outMax].
FX_VNNI inline __m256i outputBytes(__m512i q0, __m512i q1, const RequantArgs& r) {
    __m512i t = _mm512_adds_epi16(_mm512_packs_epi32(q0, q1), _mm512_set1_epi16(int16_t(r.outZero)));
    t = _mm512_packus_epi16(t, t);
    t = _mm512_min_epu8(_mm512_max_epu8(t, _mm512_set1_epi8(char(r.outMin))), _mm512_set1_epi8(char(r.outMax)));
    // Each 128-bit lane holds 4 channels of q0 and 4 of q1, twice.
    return _mm512_castsi512_si256(
        _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 0, 0, 0, 0, 0, 0, 0, 0), t));
}

FX_VNNI inline __m128i requantVector(__m512i sums, const RequantLanes& l, const RequantArgs& r) {
    const __m512i q = requantWords(sums, l);
    return _mm256_castsi256_si128(outputBytes(q, q, r));
}

inline __mmask16 byteMask(size_t lanes) { return lanes >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << lanes) - 1u); }
inline __mmask32 byteMask32(size_t lanes) { return lanes >= 32 ? ~__mmask32(0) : __mmask32((1u << lanes) - 1u); }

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
            for (int v = 0; v < kVectors; ++v) acc[i][v] = _mm512_dpbusd_epi32(acc[i][v], xb, wb[v]);
        }
    }
    static_assert(kVectors <= 2, "the tile stores at most 32 channels at once");
#pragma GCC unroll 64
    for (int i = 0; i < kPixels; ++i) {
        const __m512i q0 = requantWords(acc[i][0], lanes[0]);
        const __m512i q1 = kVectors == 2 ? requantWords(acc[i][kVectors - 1], lanes[kVectors - 1]) : q0;
        _mm256_mask_storeu_epi8(a.out + (p + size_t(i)) * a.cout + co, byteMask32(smaller(a.cout - co, 16 * kVectors)),
                                outputBytes(q0, q1, a.requant));
    }
}

template <int kVectors>
FX_VNNI inline void quantGemmColumns(const QuantGemmArgs& a, size_t p0, size_t p1, size_t co) {
    constexpr int kTile = kVectors == 1 ? 16 : 8;
    size_t p = p0;
    for (; p + kTile <= p1; p += kTile) quantGemmTile<kTile, kVectors>(a, p, co);
    for (; p < p1; ++p) quantGemmTile<1, kVectors>(a, p, co);
}

FX_VNNI void quantGemm(const QuantGemmArgs& a) {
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

// Row iy of the input as the dot products read it: for each column px of the
// padded row and 16 channels, the bytes of columns px..px+3 of each channel
// together (the zero point outside the input). Each column's four bytes are
// the previous column's moved down one byte with the next column's on top.
FX_VNNI inline void packDepthwiseRow(const QuantDepthwiseArgs& a, const uint8_t* row, size_t columns,
                                     const uint8_t* zeros, uint8_t* packed) {
    const size_t groups = size_t(a.channels + 15) / 16;
    for (size_t g = 0; g < groups; ++g) {
        const __mmask16 m = byteMask(size_t(a.channels) - g * 16);
        auto column = [&](int64_t px) {
            const int64_t ix = px - a.padLeft;
            const uint8_t* src = ix >= 0 && ix < a.inW ? row + size_t(ix) * size_t(a.channels) : zeros;
            return _mm512_slli_epi32(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, src + g * 16)), 24);
        };
        __m512i v = _mm512_setzero_si512();
        for (int64_t px = 0; px < 3; ++px) v = _mm512_or_si512(_mm512_srli_epi32(v, 8), column(px));
        // Where the stride divides 4 the windows read only every strideX-th column.
        const size_t skipped = 4 % a.strideX == 0 ? size_t(a.strideX) - 1 : 0;  // 0, 1 or 3: a mask
        for (size_t px = 0; px < columns; ++px) {
            v = _mm512_or_si512(_mm512_srli_epi32(v, 8), column(int64_t(px) + 3));
            if ((px & skipped) == 0) _mm512_storeu_si512(packed + (px * groups + g) * 64, v);
        }
    }
}

// kPixels output pixels from ox of one output row, 16 channels of group g; the
// kRows x kQuads weight vectors in w (with kRows = 0, the kernel's, read from wg).
template <int kRows, int kQuads, int kPixels>
FX_VNNI inline void depthwiseTile(const QuantDepthwiseArgs& a, const uint8_t* const* rows, const __m512i* w,
                                  const int8_t* wg, size_t groups, size_t g, size_t ox, uint8_t* out) {
    const int rowsN = kRows ? kRows : a.kernelH, quads = kQuads ? kQuads : (a.kernelW + 3) / 4;
    const RequantLanes& lanes = a.requant.lanes[g];
    __m512i acc[kPixels];
#pragma GCC unroll 16
    for (int i = 0; i < kPixels; ++i) acc[i] = _mm512_load_si512(lanes.bias);
    for (int ky = 0; ky < rowsN; ++ky)
        for (int q = 0; q < quads; ++q) {
            const int tap = ky * quads + q;
            const __m512i wv = kRows ? w[tap] : _mm512_loadu_si512(wg + size_t(tap) * 64);
            const uint8_t* src = rows[ky] + ((ox * size_t(a.strideX) + size_t(q) * 4) * groups + g) * 64;
#pragma GCC unroll 16
            for (int i = 0; i < kPixels; ++i)
                acc[i] = _mm512_dpbusd_epi32(
                    acc[i], _mm512_loadu_si512(src + size_t(i) * size_t(a.strideX) * groups * 64), wv);
        }
    const __mmask16 m = byteMask(size_t(a.channels) - g * 16);
#pragma GCC unroll 16
    for (int i = 0; i < kPixels; ++i)
        _mm_mask_storeu_epi8(out + (ox + size_t(i)) * size_t(a.channels) + g * 16, m,
                             requantVector(acc[i], lanes, a.requant));
}

template <int kRows, int kQuads>
FX_VNNI void depthwiseRows(const QuantDepthwiseArgs& a) {
    const size_t groups = size_t(a.channels + 15) / 16, quads = size_t(a.kernelW + 3) / 4;
    const size_t columns = size_t(a.outW - 1) * size_t(a.strideX) + quads * 4;
    const size_t rowBytes = columns * groups * 64;
    // Slots 0..kernelH-1 hold input rows by iy mod kernelH; the last one the
    // zero points, packed or not.
    uint8_t* const zeroRow = a.scratch + size_t(a.kernelH) * rowBytes;
    std::memset(zeroRow, a.inZero, rowBytes);
    const int slots = a.kernelH;
    int64_t held[kMaxQuantKernelRows];
    for (int s = 0; s < slots; ++s) held[s] = -1;
    constexpr int kHeld = kRows ? kRows * kQuads : 1;
    __m512i w[kHeld];
    for (int32_t oy = 0; oy < a.outH; ++oy) {
        const uint8_t* rows[kMaxQuantKernelRows];
        for (int32_t ky = 0; ky < a.kernelH; ++ky) {
            const int64_t iy = int64_t(oy) * a.strideY - a.padTop + ky;
            if (iy < 0 || iy >= a.inH) {
                rows[ky] = zeroRow;
                continue;
            }
            const int slot = int(iy % slots);
            uint8_t* packed = a.scratch + size_t(slot) * rowBytes;
            if (held[slot] != iy) {
                packDepthwiseRow(a, a.in + size_t(iy) * size_t(a.inW) * size_t(a.channels), columns, zeroRow, packed);
                held[slot] = iy;
            }
            rows[ky] = packed;
        }
        uint8_t* out = a.out + size_t(oy) * size_t(a.outW) * size_t(a.channels);
        for (size_t g = 0; g < groups; ++g) {
            const int8_t* wg = a.weights + g * size_t(a.kernelH) * quads * 64;
            if (kRows)
                for (int i = 0; i < kHeld; ++i) w[i] = _mm512_loadu_si512(wg + size_t(i) * 64);
            size_t ox = 0;
            for (; ox + 4 <= size_t(a.outW); ox += 4) depthwiseTile<kRows, kQuads, 4>(a, rows, w, wg, groups, g, ox, out);
            for (; ox < size_t(a.outW); ++ox) depthwiseTile<kRows, kQuads, 1>(a, rows, w, wg, groups, g, ox, out);
        }
    }
}

FX_VNNI void quantDepthwise(const QuantDepthwiseArgs& a) {
    if (a.kernelH == 3 && a.kernelW == 3)
        depthwiseRows<3, 1>(a);
    else if (a.kernelH == 5 && a.kernelW == 5)
        depthwiseRows<5, 2>(a);
    else
        depthwiseRows<0, 0>(a);
}

// ---- conversions and element-wise ------------------------------------------------

void quantizeFloats(const float* in, uint8_t* out, size_t count, float scale, int32_t zero) {
    const __m512 s = _mm512_set1_ps(scale), halfUp = _mm512_set1_ps(0.5f);
    const __m512i z = _mm512_set1_epi32(zero);
    for (size_t i = 0; i < count; i += 16) {
        const __mmask16 m = byteMask(count - i);
        const __m512 t = _mm512_div_ps(_mm512_maskz_loadu_ps(m, in + i), s);
        // |t| + 1/2 rounded down, the sign put back: halves away from zero.
        const __m512 magnitude = _mm512_roundscale_ps(_mm512_add_ps(_mm512_abs_ps(t), halfUp),
                                                      _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512 rounded = _mm512_or_ps(magnitude, _mm512_and_ps(t, _mm512_set1_ps(-0.0f)));
        // Held in range as floats first: the conversion of a huge value would wrap.
        const __m512 held = _mm512_min_ps(_mm512_max_ps(rounded, _mm512_set1_ps(-512.0f)), _mm512_set1_ps(512.0f));
        __m512i q = _mm512_add_epi32(_mm512_cvtps_epi32(held), z);
        q = _mm512_min_epi32(_mm512_max_epi32(q, _mm512_setzero_si512()), _mm512_set1_epi32(255));
        _mm_mask_storeu_epi8(out + i, m, _mm512_cvtepi32_epi8(q));
    }
}

// One Add operand's bytes scaled to the common scale (QuantAddOperand).
inline __m512i addOperandVector(__m128i bytes, const QuantAddOperand& o) {
    const __m512i v = _mm512_sub_epi32(_mm512_cvtepu8_epi32(bytes), _mm512_set1_epi32(o.zero));
    const __m512i low = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(o.multiplierLow)), _mm512_set1_epi32(1 << 10)), 11);
    const __m512i h = _mm512_add_epi32(_mm512_mullo_epi32(v, _mm512_set1_epi32(o.multiplierHigh)), low);
    const __m512i fix = _mm512_and_si512(_mm512_srai_epi32(h, 31), _mm512_set1_epi32(o.negativeFix));
    const __m512i rounded = _mm512_add_epi32(_mm512_add_epi32(h, _mm512_set1_epi32(o.rounding)), fix);
    return _mm512_sra_epi32(rounded, _mm_cvtsi32_si128(o.rightShift));
}

void quantAdd(const QuantAddArgs& a) {
    // The sum's requantisation as sixteen lanes of one channel.
    RequantLanes lanes{};
    for (int i = 0; i < 16; ++i) {
        lanes.leftShift[i] = a.sum.leftShift;
        lanes.multiplier[i] = a.sum.multiplier;
        lanes.rounding[i] = a.sum.rounding;
        lanes.negativeBelow[i] = a.sum.negativeBelow;
        lanes.rightShift[i] = a.sum.rightShift;
    }
    const RequantArgs r{&lanes, a.outZero, a.outMin, a.outMax};
    for (size_t i = 0; i < a.count; i += 16) {
        const __mmask16 m = byteMask(a.count - i);
        const __m512i x = addOperandVector(_mm_maskz_loadu_epi8(m, a.a + i), a.x);
        const __m512i y = addOperandVector(_mm_maskz_loadu_epi8(m, a.b + i), a.y);
        _mm_mask_storeu_epi8(a.out + i, m, requantVector(_mm512_add_epi32(x, y), lanes, r));
    }
}

const QuantKernels kVnniKernels{quantGemm, quantDepthwise, quantAdd, quantizeFloats};

}  // namespace
}  // namespace fx

#undef FX_VNNI
