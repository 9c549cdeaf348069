// The quantised kernels of the AVX2 level, for CPUs with AVX-VNNI (the byte
// dot product on 256-bit registers) and no AVX-512; included by Avx2Kernels.cpp
// only. The same layouts as the AVX-512 kernels (VnniKernels.h) and the same
// integers: weight panels of 16 channels, RequantLanes, the depthwise weights;
// a register holds 8 channels, so each of those is read a half at a time. No
// byte masks here: a tail goes through a small buffer. The executor calls them
// only where cpuHasAvxVnni(). Internal linkage throughout, as in WideKernels.h.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nn/Requantization.h"
#include "nn/kernels/KernelTable.h"

#define FX_AVX_VNNI __attribute__((target("avxvnni")))
#define FX_ALWAYS_INLINE __attribute__((always_inline))

namespace fx {
namespace {
namespace avxvnni {

// ---- requantisation, eight lanes ------------------------------------------------

// Half h (channels 8h..8h+7) of one RequantLanes in registers; negative holds -1
// in the lanes whose channel takes 1 off the first shift of a negative sum.
struct RequantRegs8 {
    __m256i leftShift, rightShift, multiplierEven, multiplierOdd, roundingEven, roundingOdd, negative;
};

FX_ALWAYS_INLINE inline RequantRegs8 requantRegs8(const RequantLanes& l, int h) {
    auto load = [](const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); };
    const __m256i bit = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i bits = _mm256_set1_epi32(int32_t(l.negativeRounds >> (8 * h)));
    // Even channels 8h, 8h+2, .. are the 64-bit lanes 4h..4h+3, odd ones 8+4h..
    return {load(l.leftShift + 8 * h),
            load(l.rightShift + 8 * h),
            load(l.multiplier + 4 * h),
            load(l.multiplier + 8 + 4 * h),
            load(l.rounding + 4 * h),
            load(l.rounding + 8 + 4 * h),
            _mm256_cmpeq_epi32(_mm256_and_si256(bits, bit), bit)};
}

// As requantWords in VnniKernels.h, for 8 channels.
FX_ALWAYS_INLINE inline __m256i requantWords8(__m256i sums, const RequantRegs8& l, const RequantArgs& r) {
    const __m256i x = r.leftShifts ? _mm256_sllv_epi32(sums, l.leftShift) : sums;
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, l.multiplierEven), l.roundingEven), 31);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), l.multiplierOdd), l.roundingOdd), 1);
    const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
    const __m256i negative = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), x), l.negative);
    return _mm256_srav_epi32(_mm256_add_epi32(q, negative), l.rightShift);
}

// 16 requantised values as bytes in order (q0's 8, then q1's), as outputBytes.
FX_ALWAYS_INLINE inline __m128i outputBytes16(__m256i q0, __m256i q1, const RequantArgs& r) {
    __m256i t = _mm256_adds_epi16(_mm256_packs_epi32(q0, q1), _mm256_set1_epi16(int16_t(r.outZero)));
    t = _mm256_packus_epi16(t, t);
    t = _mm256_min_epu8(_mm256_max_epu8(t, _mm256_set1_epi8(char(r.outMin))), _mm256_set1_epi8(char(r.outMax)));
    // Each 128-bit lane holds 4 values of q0 and 4 of q1, twice.
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0)));
}

// acc + the four-byte dot products of u8 (unsigned) and s8 (signed) per lane,
// in assembly for the reason dotBytes in VnniKernels.h gives.
inline __m256i dotBytes8(__m256i acc, __m256i u8, __m256i s8) {
    asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(acc) : "x"(u8), "xm"(s8));
    return acc;
}

// The first n (< 16) bytes of x at p.
inline void storeFirst(uint8_t* p, __m128i x, size_t n) {
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), x);
    std::memcpy(p, bytes, n);
}

// ---- GEMM on bytes ---------------------------------------------------------------

constexpr int kGemmPixels = 6;  // 12 accumulators, 2 weight halves and a broadcast of the 16 registers

// kPixels pixels x one panel of 16 channels from (p, co): each step broadcasts
// four input bytes of a pixel and adds their dot products with both halves.
template <int kPixels>
FX_AVX_VNNI inline void gemmTile(const QuantGemmArgs& a, size_t p, size_t co) {
    const size_t blocks = a.depth / kQuantDepthStep;
    const int8_t* w = a.panels + (co / kPanelWidth) * blocks * kPanelWidth * kQuantDepthStep;
    const RequantLanes& lanes = a.requant.lanes[co / 16];
    __m256i acc[kPixels][2];
    for (int i = 0; i < kPixels; ++i)
        for (int h = 0; h < 2; ++h) acc[i][h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.bias + 8 * h));
    const uint8_t* x = a.in + p * a.inStride;
    for (size_t b = 0; b < blocks; ++b) {
        const __m256i* wb = reinterpret_cast<const __m256i*>(w + b * kPanelWidth * kQuantDepthStep);
        const __m256i w0 = _mm256_loadu_si256(wb), w1 = _mm256_loadu_si256(wb + 1);
#pragma GCC unroll 16
        for (int i = 0; i < kPixels; ++i) {
            int32_t four;
            std::memcpy(&four, x + size_t(i) * a.inStride + b * kQuantDepthStep, sizeof four);
            const __m256i xb = _mm256_set1_epi32(four);
            acc[i][0] = dotBytes8(acc[i][0], xb, w0);
            acc[i][1] = dotBytes8(acc[i][1], xb, w1);
        }
    }
    // Copies, which the byte stores cannot alias.
    const RequantArgs r = a.requant;
    const RequantRegs8 l0 = requantRegs8(lanes, 0), l1 = requantRegs8(lanes, 1);
    const size_t cout = a.cout, n = smaller(cout - co, 16);
    uint8_t* out = a.out + p * cout + co;
#pragma GCC unroll 16
    for (int i = 0; i < kPixels; ++i) {
        const __m128i bytes = outputBytes16(requantWords8(acc[i][0], l0, r), requantWords8(acc[i][1], l1, r), r);
        if (n == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(i) * cout), bytes);
        else
            storeFirst(out + size_t(i) * cout, bytes, n);
    }
}

FX_AVX_VNNI void quantGemm(const QuantGemmArgs& a) {
    // Blocks of pixels outermost keep their inputs in cache while every panel passes.
    for (size_t p0 = 0; p0 < a.pixels; p0 += kBlockPixels) {
        const size_t p1 = smaller(a.pixels, p0 + kBlockPixels);
        for (size_t co = 0; co < a.cout; co += kPanelWidth) {
            size_t p = p0;
            for (; p + kGemmPixels <= p1; p += kGemmPixels) gemmTile<kGemmPixels>(a, p, co);
            for (; p < p1; ++p) gemmTile<1>(a, p, co);
        }
    }
}

// ---- depthwise on bytes -----------------------------------------------------------

constexpr int kDepthwisePixels = 4;  // per output row of a tile, one or two rows

// Row iy of the input as the tiles read it: per 8 channels, the padded row's
// columns of 8 bytes each (the zero point outside the input and past the last
// channel), so that one load takes four neighbouring columns of 8 channels.
FX_AVX_VNNI inline void groupRow(const QuantDepthwiseArgs& a, const uint8_t* row, size_t columns, uint8_t* grouped) {
    const size_t c = size_t(a.channels), groups = (c + 7) / 8;
    uint64_t zero = 0;
    std::memset(&zero, a.inZero, sizeof zero);
    const size_t left = smaller(size_t(a.padLeft), columns), inside = smaller(size_t(a.inW), columns - left);
    for (size_t g = 0; g < groups; ++g) {
        uint8_t* dst = grouped + g * columns * 8;
        const size_t n = smaller(c - g * 8, 8);
        for (size_t px = 0; px < left; ++px) std::memcpy(dst + px * 8, &zero, 8);
        if (n == 8) {
            for (size_t ix = 0; ix < inside; ++ix) std::memcpy(dst + (left + ix) * 8, row + ix * c + g * 8, 8);
        } else {
            for (size_t ix = 0; ix < inside; ++ix) {
                uint64_t v = zero;
                std::memcpy(&v, row + ix * c + g * 8, n);
                std::memcpy(dst + (left + ix) * 8, &v, 8);
            }
        }
        for (size_t px = left + inside; px < columns; ++px) std::memcpy(dst + px * 8, &zero, 8);
    }
}

// Four grouped columns from col as the dot products read them: each channel's
// four bytes together (channels 4k..4k+3 of each column to lane k, then each
// lane's 4 x 4 bytes transposed).
FX_ALWAYS_INLINE inline __m256i windowQuad(const uint8_t* col) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col));
    const __m256i lanes = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    return _mm256_shuffle_epi8(lanes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8,
                                                       12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// kPixels output pixels from ox of kOutRows output rows (two only with a
// vertical stride of 1), 8 channels (half h of the weights' 16); rows[r] is
// input row r of the first output row's window in the group's grouped form.
template <int kOutRows, int kPixels>
FX_AVX_VNNI inline void depthwiseTile(const QuantDepthwiseArgs& a, const uint8_t* const* rows, const int8_t* weights,
                                      size_t ox, uint8_t* const* out, const RequantRegs8& l, __m256i bias, size_t n) {
    const int quads = (a.kernelW + 3) / 4;
    const size_t sx = size_t(a.strideX);
    __m256i acc[kOutRows][kPixels];
    for (int j = 0; j < kOutRows; ++j)
        for (int i = 0; i < kPixels; ++i) acc[j][i] = bias;
    // Input row r is row r - j of output row j's window.
    for (int r = 0; r < a.kernelH + kOutRows - 1; ++r) {
        const uint8_t* src = rows[r] + ox * sx * 8;
        for (int q = 0; q < quads; ++q)
#pragma GCC unroll 8
            for (int i = 0; i < kPixels; ++i) {
                const __m256i x = windowQuad(src + (size_t(i) * sx + size_t(q) * 4) * 8);
#pragma GCC unroll 2
                for (int j = 0; j < kOutRows; ++j) {
                    const int ky = r - j;
                    if (ky < 0 || ky >= a.kernelH) continue;
                    const __m256i w = _mm256_loadu_si256(
                        reinterpret_cast<const __m256i*>(weights + (size_t(ky) * size_t(quads) + size_t(q)) * 64));
                    acc[j][i] = dotBytes8(acc[j][i], x, w);
                }
            }
    }
    // Two pixels a packing: 16 bytes, the first pixel's 8 channels, then the second's.
    const size_t c = size_t(a.channels);
    const RequantArgs r = a.requant;
    for (int j = 0; j < kOutRows; ++j) {
        uint8_t* o = out[j] + ox * c;
        for (int i = 0; i < kPixels; i += 2) {
            const __m256i q0 = requantWords8(acc[j][i], l, r);
            const __m256i q1 = i + 1 < kPixels ? requantWords8(acc[j][i + 1], l, r) : q0;
            const __m128i bytes = outputBytes16(q0, q1, r);
            if (n == 8) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + size_t(i) * c), bytes);
                if (i + 1 < kPixels)
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + size_t(i + 1) * c),
                                     _mm_unpackhi_epi64(bytes, bytes));
                continue;
            }
            storeFirst(o + size_t(i) * c, bytes, n);
            if (i + 1 < kPixels) storeFirst(o + size_t(i + 1) * c, _mm_unpackhi_epi64(bytes, bytes), n);
        }
    }
}

// Output rows oy .. oy + kOutRows - 1, every group of 8 channels.
template <int kOutRows>
FX_AVX_VNNI void depthwiseRowsAt(const QuantDepthwiseArgs& a, const uint8_t* const* rows, size_t columns, int32_t oy) {
    const size_t c = size_t(a.channels), groups = (c + 7) / 8, quads = size_t(a.kernelW + 3) / 4;
    const size_t inRows = size_t(a.kernelH + kOutRows - 1);
    for (size_t g = 0; g < groups; ++g) {
        // Weights: per 16 channels, kernel row and four taps, 16 x 4 bytes; this group's 8 are half of them.
        const int8_t* weights = a.weights + (g / 2) * size_t(a.kernelH) * quads * 64 + (g % 2) * 32;
        const RequantLanes& lanes = a.requant.lanes[g / 2];
        const RequantRegs8 l = requantRegs8(lanes, int(g % 2));
        const __m256i bias = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.bias + 8 * (g % 2)));
        const uint8_t* groupRows[kMaxQuantKernelRows + 1];
        for (size_t r = 0; r < inRows; ++r) groupRows[r] = rows[r] + g * columns * 8;
        uint8_t* out[kOutRows];
        for (int j = 0; j < kOutRows; ++j) out[j] = a.out + size_t(oy + j) * size_t(a.outW) * c + g * 8;
        const size_t n = smaller(c - g * 8, 8);
        auto tile = [&](auto pixels, size_t ox) {
            depthwiseTile<kOutRows, decltype(pixels)::value>(a, groupRows, weights, ox, out, l, bias, n);
        };
        size_t ox = 0;
        for (; ox + kDepthwisePixels <= size_t(a.outW); ox += kDepthwisePixels)
            tile(std::integral_constant<int, kDepthwisePixels>{}, ox);
        for (; ox < size_t(a.outW); ++ox) tile(std::integral_constant<int, 1>{}, ox);
    }
}

#include "nn/isa/DepthwiseRows.h"

FX_AVX_VNNI void quantDepthwise(const QuantDepthwiseArgs& a) {
    const size_t groups = (size_t(a.channels) + 7) / 8, quads = size_t(a.kernelW + 3) / 4;
    const size_t columns = size_t(a.outW - 1) * size_t(a.strideX) + quads * 4;
    forEachDepthwisePass(
        a, groups * columns * 8,
        [&](int64_t iy, uint8_t* grouped) {
            groupRow(a, a.in + size_t(iy) * size_t(a.inW) * size_t(a.channels), columns, grouped);
        },
        [&](const uint8_t* const* rows, int outRows, int32_t oy) {
            if (outRows == 2)
                depthwiseRowsAt<2>(a, rows, columns, oy);
            else
                depthwiseRowsAt<1>(a, rows, columns, oy);
        });
}

// ---- conversions and element-wise ------------------------------------------------

// As quantizeFloats in VnniKernels.h, eight at a time; the tail through a buffer.
FX_AVX_VNNI void quantizeFloats(const float* in, uint8_t* out, size_t count, float scale, int32_t zero) {
    const __m256 s = _mm256_set1_ps(scale), halfUp = _mm256_set1_ps(0.5f), sign = _mm256_set1_ps(-0.0f);
    auto eight = [&](const float* from) {
        const __m256 t = _mm256_div_ps(_mm256_loadu_ps(from), s);
        const __m256 magnitude = _mm256_floor_ps(_mm256_add_ps(_mm256_andnot_ps(sign, t), halfUp));
        const __m256 rounded = _mm256_or_ps(magnitude, _mm256_and_ps(t, sign));
        const __m256 held = _mm256_min_ps(_mm256_max_ps(rounded, _mm256_set1_ps(-512.0f)), _mm256_set1_ps(512.0f));
        __m256i q = _mm256_add_epi32(_mm256_cvtps_epi32(held), _mm256_set1_epi32(zero));
        q = _mm256_min_epi32(_mm256_max_epi32(q, _mm256_setzero_si256()), _mm256_set1_epi32(255));
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        return _mm_packus_epi16(words, words);  // the 8 bytes in the low half
    };
    size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), eight(in + i));
    if (i < count) {
        float rest[8] = {};
        std::memcpy(rest, in + i, (count - i) * sizeof(float));
        storeFirst(out + i, eight(rest), count - i);
    }
}

// One Add operand's values scaled to the common scale, as addOperandVector in
// VnniKernels.h (the whole case included: its low part and shift are 0).
FX_ALWAYS_INLINE inline __m256i addOperand8(__m256i q, const QuantAddOperand& o) {
    const __m256i v = _mm256_sub_epi32(q, _mm256_set1_epi32(o.zero));
    const __m256i low = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(o.multiplierLow)), _mm256_set1_epi32(1 << 10)), 11);
    const __m256i h = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(o.multiplierHigh)), low);
    const __m256i fix = _mm256_and_si256(_mm256_srai_epi32(h, 31), _mm256_set1_epi32(o.negativeFix));
    const __m256i rounded = _mm256_add_epi32(_mm256_add_epi32(h, _mm256_set1_epi32(o.rounding)), fix);
    return _mm256_sra_epi32(rounded, _mm_cvtsi32_si128(o.rightShift));
}

FX_ALWAYS_INLINE inline __m256i eightBytes(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// out[i] = requant(x(a[i]) + y(i)) for i < n, 16 at a time; y(i) gives the
// scaled b of 8 values from i. A tail of under 16 goes through buffers.
template <class YValues>
FX_AVX_VNNI inline void addRun(const QuantAddArgs& a, const RequantRegs8& l, const RequantArgs& r, const uint8_t* x,
                               uint8_t* out, size_t n, const YValues& y) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i q0 = requantWords8(_mm256_add_epi32(addOperand8(eightBytes(x + i), a.x), y(i)), l, r);
        const __m256i q1 = requantWords8(_mm256_add_epi32(addOperand8(eightBytes(x + i + 8), a.x), y(i + 8)), l, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), outputBytes16(q0, q1, r));
    }
    if (i == n) return;
    alignas(16) uint8_t rest[16] = {};
    std::memcpy(rest, x + i, n - i);
    const __m256i q0 = requantWords8(_mm256_add_epi32(addOperand8(eightBytes(rest), a.x), y(i)), l, r);
    const __m256i q1 = requantWords8(_mm256_add_epi32(addOperand8(eightBytes(rest + 8), a.x), y(i + 8)), l, r);
    storeFirst(out + i, outputBytes16(q0, q1, r), n - i);
}

FX_AVX_VNNI void quantAdd(const QuantAddArgs& a) {
    const RequantLanes lanes = requantLanesOf(a.sum);
    const RequantArgs r{&lanes, a.outZero, a.outMin, a.outMax, a.sum.leftShift != 0};
    const RequantRegs8 l = requantRegs8(lanes, 0);
    if (a.bScaleY == 1 && a.bScaleX == 1) {
        addRun(a, l, r, a.a, a.out, a.count, [&](size_t i) {
            if (i + 8 <= a.count) return addOperand8(eightBytes(a.b + i), a.y);
            alignas(16) uint8_t bytes[8] = {};  // the tail, through a buffer
            std::memcpy(bytes, a.b + i, a.count - smaller(i, a.count));
            return addOperand8(eightBytes(bytes), a.y);
        });
        return;
    }
    // b scaled once per pixel and repeated across its block of columns in
    // scratch, which then serves each of the block's rows.
    const size_t c = a.channels, rowValues = a.width * c, bWidth = a.width / a.bScaleX;
    const size_t rows = a.count / rowValues;
    for (size_t y = 0; y < rows; ++y) {
        if (y % a.bScaleY == 0) {
            const uint8_t* bRow = a.b + (y / a.bScaleY) * bWidth * c;
            for (size_t bx = 0; bx < bWidth; ++bx)
                for (size_t ch = 0; ch < c; ch += 8) {
                    const size_t n = smaller(c - ch, 8);
                    alignas(16) uint8_t bytes[8] = {};
                    std::memcpy(bytes, bRow + bx * c + ch, n);
                    const __m256i v = addOperand8(eightBytes(bytes), a.y);
                    const __m256i m =
                        _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
                    for (size_t k = 0; k < a.bScaleX; ++k)
                        _mm256_maskstore_epi32(a.scratch + (bx * a.bScaleX + k) * c + ch, m, v);
                }
        }
        const size_t at = y * rowValues;
        addRun(a, l, r, a.a + at, a.out + at, rowValues, [&](size_t i) {
            const size_t n = smaller(rowValues - smaller(i, rowValues), 8);
            const __m256i m =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            return _mm256_maskload_epi32(a.scratch + i, m);
        });
    }
}

bool runsOnThisCpu() { return cpuHasAvxVnni(); }

}  // namespace avxvnni

const QuantKernels kAvxVnniKernels{avxvnni::quantGemm,
                                   avxvnni::quantDepthwise,
                                   nullptr,
                                   avxvnni::quantAdd,
                                   avxvnni::quantizeFloats,
                                   {size_t(avxvnni::kGemmPixels), kPanelWidth, 0, 0,  // no one-channel path
                                    size_t(avxvnni::kDepthwisePixels), size_t(avxvnni::kDepthwisePixels)},
                                   avxvnni::runsOnThisCpu};

}  // namespace
}  // namespace fx

#undef FX_AVX_VNNI
#undef FX_ALWAYS_INLINE
