// The quantised depthwise convolution of the AVX-512 level, included by
// VnniKernels.h twice: with FX_DEPTHWISE_BYTE_PERMUTE 0 for every CPU with the
// byte dot product, and with 1 for those that also have AVX-512 VBMI (a byte
// permute across the register), each time in a namespace of its own and with
// FX_DEPTHWISE_TARGET as the functions' target. No include guard, on purpose.

// Row iy of the input as the tiles read it: per 16 channels, the padded row's
// columns of 16 bytes each (the zero point outside the input and past the last
// channel), so that one load takes four neighbouring columns of 16 channels.
FX_DEPTHWISE_TARGET inline void groupDepthwiseRow(const QuantDepthwiseArgs& a, const uint8_t* row, size_t columns,
                                                  uint8_t* grouped) {
    const size_t groups = size_t(a.channels + 15) / 16, c = size_t(a.channels);
    const __m128i zero = _mm_set1_epi8(char(a.inZero));
    const size_t left = smaller(size_t(a.padLeft), columns), inside = smaller(size_t(a.inW), columns - left);
    for (size_t g = 0; g < groups; ++g) {
        const __mmask16 m = byteMask(c - g * 16);
        uint8_t* dst = grouped + g * columns * 16;
        for (size_t px = 0; px < left; ++px) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + px * 16), zero);
        for (size_t ix = 0; ix < inside; ++ix)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (left + ix) * 16),
                             _mm_mask_loadu_epi8(zero, m, row + ix * c + g * 16));
        for (size_t px = left + inside; px < columns; ++px)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + px * 16), zero);
    }
}

// Four grouped columns from col as the dot products read them: each channel's
// four bytes together. With byte permutes, one permute does it; without, each
// column's channels 4k..4k+3 move to 128-bit lane k, then each lane's 4 x 4
// bytes are transposed.
struct QuadOrder {
    __m512i permute;  // across lanes: of bytes with byte permutes, else of 32-bit values
    __m512i shuffle;  // within lanes, without byte permutes
};

inline QuadOrder quadOrder() {
#if FX_DEPTHWISE_BYTE_PERMUTE
    alignas(64) uint8_t order[64];
    for (int b = 0; b < 64; ++b) order[b] = uint8_t(b % 4 * 16 + b / 4);  // byte 4c + j: column j's byte c
    return {_mm512_load_si512(order), _mm512_setzero_si512()};
#else
    return {_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15),
            _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15))};
#endif
}

FX_DEPTHWISE_TARGET FX_ALWAYS_INLINE inline __m512i windowQuad(const uint8_t* col, const QuadOrder& order) {
#if FX_DEPTHWISE_BYTE_PERMUTE
    return _mm512_permutexvar_epi8(order.permute, _mm512_loadu_si512(col));
#else
    return _mm512_shuffle_epi8(_mm512_permutexvar_epi32(order.permute, _mm512_loadu_si512(col)), order.shuffle);
#endif
}

// kPixels output pixels from ox of kOutRows output rows (two only with a
// vertical stride of 1), 16 channels; rows[r] is input row r of the first
// output row's window in the group's grouped form. The weights w hold the
// kRows x kQuads vectors; kRows = 0 reads the kernel's size from a and the
// weights from memory. kStrideX = 0 reads the stride from a.
template <int kRows, int kQuads, int kStrideX, int kOutRows, int kPixels>
FX_DEPTHWISE_TARGET __attribute__((flatten)) inline void depthwiseTile(const QuantDepthwiseArgs& a,
                                                                       const uint8_t* const* rows, const __m512i* w,
                                                                       size_t ox, uint8_t* const* out,
                                                                       const RequantLanes& lanes, __mmask16 m,
                                                                       const QuadOrder& order) {
    const int rowsN = kRows ? kRows : a.kernelH, quads = kQuads ? kQuads : (a.kernelW + 3) / 4;
    const size_t sx = kStrideX ? size_t(kStrideX) : size_t(a.strideX);
    __m512i acc[kOutRows][kPixels];
#pragma GCC unroll 16
    for (int j = 0; j < kOutRows; ++j) {
#pragma GCC unroll 16
        for (int i = 0; i < kPixels; ++i) acc[j][i] = _mm512_load_si512(lanes.bias);
    }
    // Input row r is row r - j of output row j's window.
#pragma GCC unroll 16
    for (int r = 0; r < rowsN + kOutRows - 1; ++r) {
        const uint8_t* src = rows[r] + ox * sx * 16;
#pragma GCC unroll 16
        for (int q = 0; q < quads; ++q)
#pragma GCC unroll 16
            for (int i = 0; i < kPixels; ++i) {
                const __m512i x = windowQuad(src + (size_t(i) * sx + size_t(q) * 4) * 16, order);
#pragma GCC unroll 16
                for (int j = 0; j < kOutRows; ++j) {
                    const int ky = r - j;
                    if (ky < 0 || ky >= rowsN) continue;
                    const int tap = ky * quads + q;
                    acc[j][i] = dotBytes(acc[j][i], x, kRows ? w[tap] : _mm512_loadu_si512(w + tap));
                }
            }
    }
    // Two pixels a packing: 32 bytes, the first pixel's 16 channels, then the
    // second's. Copies, which the byte stores cannot alias.
    const size_t c = size_t(a.channels);
    const RequantArgs r = a.requant;
    const RequantRegs l = requantRegs(lanes);
#pragma GCC unroll 16
    for (int j = 0; j < kOutRows; ++j) {
        uint8_t* o = out[j] + ox * c;
#pragma GCC unroll 16
        for (int i = 0; i + 1 < kPixels; i += 2) {
            const __m256i b = outputBytes(requantWords(acc[j][i], l, r), requantWords(acc[j][i + 1], l, r), r);
            storeBytes(o + size_t(i) * c, m, _mm256_castsi256_si128(b));
            storeBytes(o + size_t(i + 1) * c, m, _mm256_extracti128_si256(b, 1));
        }
        if (kPixels % 2) storeBytes(o + size_t(kPixels - 1) * c, m, requantVector(acc[j][kPixels - 1], l, r));
    }
}

// Output rows oy .. oy + kOutRows - 1, every group.
template <int kRows, int kQuads, int kStrideX, int kOutRows>
FX_DEPTHWISE_TARGET void depthwiseRowsAt(const QuantDepthwiseArgs& a, const uint8_t* const* rows, size_t columns,
                                         int32_t oy, const QuadOrder& order) {
    constexpr int kPixels = kOutRows == 2 ? kDepthwisePixels : kDepthwiseRowPixels;
    const size_t groups = size_t(a.channels + 15) / 16, quads = size_t(a.kernelW + 3) / 4;
    const size_t inRows = size_t(a.kernelH + kOutRows - 1);
    uint8_t* out[kOutRows];
    constexpr int kHeld = kRows ? kRows * kQuads : 1;
    __m512i w[kHeld];
    for (size_t g = 0; g < groups; ++g) {
        const __m512i* wg = reinterpret_cast<const __m512i*>(a.weights) + g * size_t(a.kernelH) * quads;
        if (kRows)
            for (int i = 0; i < kHeld; ++i) w[i] = _mm512_loadu_si512(wg + i);
        const uint8_t* groupRows[kMaxQuantKernelRows + 1];
        for (size_t r = 0; r < inRows; ++r) groupRows[r] = rows[r] + g * columns * 16;
        for (int j = 0; j < kOutRows; ++j)
            out[j] = a.out + size_t(oy + j) * size_t(a.outW) * size_t(a.channels) + g * 16;
        const RequantLanes& lanes = a.requant.lanes[g];
        const __mmask16 m = byteMask(size_t(a.channels) - g * 16);
        const __m512i* weights = kRows ? w : wg;
        size_t ox = 0;
        for (; ox + kPixels <= size_t(a.outW); ox += kPixels)
            depthwiseTile<kRows, kQuads, kStrideX, kOutRows, kPixels>(a, groupRows, weights, ox, out, lanes, m, order);
        for (; ox < size_t(a.outW); ++ox)
            depthwiseTile<kRows, kQuads, kStrideX, kOutRows, 1>(a, groupRows, weights, ox, out, lanes, m, order);
    }
}

#include "nn/isa/DepthwiseRows.h"

template <int kRows, int kQuads, int kStrideX>
FX_DEPTHWISE_TARGET void depthwiseRows(const QuantDepthwiseArgs& a) {
    const size_t groups = size_t(a.channels + 15) / 16, quads = size_t(a.kernelW + 3) / 4;
    const size_t columns = size_t(a.outW - 1) * size_t(a.strideX) + quads * 4;
    const QuadOrder order = quadOrder();
    forEachDepthwisePass(
        a, groups * columns * 16,
        [&](int64_t iy, uint8_t* grouped) {
            groupDepthwiseRow(a, a.in + size_t(iy) * size_t(a.inW) * size_t(a.channels), columns, grouped);
        },
        [&](const uint8_t* const* rows, int outRows, int32_t oy) {
            if (outRows == 2)
                depthwiseRowsAt<kRows, kQuads, kStrideX, 2>(a, rows, columns, oy, order);
            else
                depthwiseRowsAt<kRows, kQuads, kStrideX, 1>(a, rows, columns, oy, order);
        });
}

FX_DEPTHWISE_TARGET void quantDepthwise(const QuantDepthwiseArgs& a) {
    if (a.kernelH == 3 && a.kernelW == 3 && a.strideX == 1)
        depthwiseRows<3, 1, 1>(a);
    else if (a.kernelH == 3 && a.kernelW == 3 && a.strideX == 2)
        depthwiseRows<3, 1, 2>(a);
    else if (a.kernelH == 5 && a.kernelW == 5 && a.strideX == 1)
        depthwiseRows<5, 2, 1>(a);
    else
        depthwiseRows<0, 0, 0>(a);
}
