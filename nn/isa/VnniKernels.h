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

// ---- TFLite's fixed-point arithmetic, sixteen lanes ----------------------------

// round(x * m / 2^31) with halves rounded up, as TFLite's saturating rounding
// doubling high multiply computes it for m > 0 (its one saturating case,
// x = m = INT32_MIN, needs a negative m).
inline __m512i doublingHighMul(__m512i x, __m512i m) {
    const __m512i half = _mm512_set1_epi64(int64_t(1) << 30);
    const __m512i even = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(x, m), half), 31);
    const __m512i odd = _mm512_srai_epi64(
        _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(x, 32), _mm512_srli_epi64(m, 32)), half), 31);
    return _mm512_mask_blend_epi32(__mmask16(0xAAAA), even, _mm512_slli_epi64(odd, 32));
}

// x / 2^e rounded half away from zero, for 0 <= e <= 31.
inline __m512i roundingDivideByPow2(__m512i x, __m512i e) {
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i mask = _mm512_sub_epi32(_mm512_sllv_epi32(one, e), one);
    const __m512i remainder = _mm512_and_si512(x, mask);
    const __m512i threshold = _mm512_add_epi32(_mm512_srli_epi32(mask, 1), _mm512_srli_epi32(x, 31));
    const __mmask16 up = _mm512_cmpgt_epi32_mask(remainder, threshold);
    return _mm512_mask_add_epi32(_mm512_srav_epi32(x, e), up, _mm512_srav_epi32(x, e), one);
}

// TFLite's MultiplyByQuantizedMultiplier: x shifted left by max(shift, 0),
// the fixed-point product, then divided by 2^max(-shift, 0).
inline __m512i multiplyByQuantized(__m512i x, __m512i multiplier, __m512i shift) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i left = _mm512_max_epi32(shift, zero), right = _mm512_max_epi32(_mm512_sub_epi32(zero, shift), zero);
    return roundingDivideByPow2(doublingHighMul(_mm512_sllv_epi32(x, left), multiplier), right);
}

// The requantised sums of channels [c, c + 16) as bytes.
inline __m128i requantVector(__m512i sums, const RequantArgs& r, size_t c) {
    const __m512i biased = _mm512_add_epi32(sums, _mm512_loadu_si512(r.bias + c));
    __m512i q = multiplyByQuantized(biased, _mm512_loadu_si512(r.multiplier + c), _mm512_loadu_si512(r.shift + c));
    q = _mm512_add_epi32(q, _mm512_set1_epi32(r.outZero));
    q = _mm512_min_epi32(_mm512_max_epi32(q, _mm512_set1_epi32(r.outMin)), _mm512_set1_epi32(r.outMax));
    return _mm512_cvtepi32_epi8(q);
}

inline __mmask16 byteMask(size_t lanes) { return lanes >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << lanes) - 1u); }

// ---- GEMM on bytes ---------------------------------------------------------------

// kPixels pixels x kVectors vectors of 16 output channels from (p, co): each
// step broadcasts four input bytes of a pixel and adds their dot products with
// four weight bytes per channel.
template <int kPixels, int kVectors>
FX_VNNI inline void quantGemmTile(const QuantGemmArgs& a, size_t p, size_t co) {
    const size_t blocks = a.depth / kQuantDepthStep;
    const int8_t* w[kVectors];
    for (int v = 0; v < kVectors; ++v)
        w[v] = a.panels + ((co / kPanelWidth + size_t(v)) * blocks) * kPanelWidth * kQuantDepthStep;
    __m512i acc[kPixels][kVectors];
#pragma GCC unroll 64
    for (int i = 0; i < kPixels; ++i)
#pragma GCC unroll 64
        for (int v = 0; v < kVectors; ++v) acc[i][v] = _mm512_setzero_si512();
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
#pragma GCC unroll 64
    for (int i = 0; i < kPixels; ++i)
#pragma GCC unroll 64
        for (int v = 0; v < kVectors; ++v) {
            const size_t c = co + size_t(v) * kPanelWidth;
            const __m128i bytes = requantVector(acc[i][v], a.requant, c);
            _mm_mask_storeu_epi8(a.out + (p + size_t(i)) * a.cout + c, byteMask(a.cout - c), bytes);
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
    constexpr size_t kBlockPixels = 96, kStep = 2 * kPanelWidth;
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

// ---- conversions and element-wise ------------------------------------------------

void requantSums(const RequantSumsArgs& a) {
    for (size_t p = 0; p < a.pixels; ++p) {
        const float* s = a.sums + p * a.channels;
        uint8_t* o = a.out + p * a.channels;
        for (size_t c = 0; c < a.channels; c += 16) {
            const __mmask16 m = byteMask(a.channels - c);
            const __m512i sums = _mm512_cvtps_epi32(_mm512_maskz_loadu_ps(m, s + c));
            _mm_mask_storeu_epi8(o + c, m, requantVector(sums, a.requant, c));
        }
    }
}

void widenBytes(const uint8_t* in, float* out, size_t count, int32_t zero) {
    const __m512i z = _mm512_set1_epi32(zero);
    for (size_t i = 0; i < count; i += 16) {
        const __mmask16 m = byteMask(count - i);
        const __m512i q = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, in + i));
        _mm512_mask_storeu_ps(out + i, m, _mm512_cvtepi32_ps(_mm512_sub_epi32(q, z)));
    }
}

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

void quantAdd(const QuantAddArgs& a) {
    const __m512i aZero = _mm512_set1_epi32(a.aZero), bZero = _mm512_set1_epi32(a.bZero);
    const __m512i aMul = _mm512_set1_epi32(a.aMultiplier), aShift = _mm512_set1_epi32(a.aShift);
    const __m512i bMul = _mm512_set1_epi32(a.bMultiplier), bShift = _mm512_set1_epi32(a.bShift);
    const __m512i oMul = _mm512_set1_epi32(a.outMultiplier), oShift = _mm512_set1_epi32(a.outShift);
    const __m512i oZero = _mm512_set1_epi32(a.outZero);
    const __m512i lo = _mm512_set1_epi32(a.outMin), hi = _mm512_set1_epi32(a.outMax);
    for (size_t i = 0; i < a.count; i += 16) {
        const __mmask16 m = byteMask(a.count - i);
        const __m512i x = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, a.a + i)), aZero);
        const __m512i y = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(m, a.b + i)), bZero);
        const __m512i sx = multiplyByQuantized(_mm512_slli_epi32(x, 20), aMul, aShift);
        const __m512i sy = multiplyByQuantized(_mm512_slli_epi32(y, 20), bMul, bShift);
        __m512i q = _mm512_add_epi32(multiplyByQuantized(_mm512_add_epi32(sx, sy), oMul, oShift), oZero);
        q = _mm512_min_epi32(_mm512_max_epi32(q, lo), hi);
        _mm_mask_storeu_epi8(a.out + i, m, _mm512_cvtepi32_epi8(q));
    }
}

const QuantKernels kVnniKernels{quantGemm, requantSums, quantAdd, widenBytes, quantizeFloats};

}  // namespace
}  // namespace fx

#undef FX_VNNI
