#pragma once
// A transposed convolution to one output channel whose kernel equals its stride
// (the segmenters' last layer, 2x2 stride 2 from 16 channels): each input pixel
// gives kernelH x kernelW output pixels, one dot product over its channels per
// tap. A GEMM would fill one or two lanes of its panels; here a block of
// V::kWidth neighbouring pixels is loaded a vector of channels per pixel and
// transposed, so that each channel's values across the block multiply-add with
// one broadcast weight per tap, and each tap's sums form one vector of pixels.
// Written once over the vector type V of the including file (the wide levels
// and the SSE2 baseline); it lives in an unnamed namespace so that each file
// compiled with its own instruction-set flags keeps its own copy.
//
// V provides, beyond what the wide kernels use: transpose(x) (x[i][j] becomes
// x[j][i] over kWidth registers) and zip(a, b, lo, hi) (lo, hi: a0 b0 a1 b1 ...
// over the lanes of a and b).
#include <cstddef>
#include <cstdint>

#include "nn/kernels/KernelTable.h"

namespace fx {
namespace {

// kTaps accumulators += the channels [c0, c0 + count) of the block's pixels
// (x: each pixel's vector of them, zeros past count) times their weights.
// With a whole vector of channels the loop over them unrolls, so that the
// transposed vectors stay in registers, and where the registers allow, even
// and odd channels add into separate chains (acc[kTaps..2 kTaps)), which
// halves the wait on each sum.
template <int kTaps>
constexpr int kChains = V::kWidth + 2 * kTaps + 2 <= V::kRegisters ? 2 : 1;

template <int kTaps, bool kWhole>
inline void multiplyChannels(typename V::Reg* x, const float* const* w, size_t count, typename V::Reg* acc) {
    V::transpose(x);
    if constexpr (kWhole) {
#pragma GCC unroll 16
        for (int c = 0; c < V::kWidth; ++c)
            for (int t = 0; t < kTaps; ++t) {
                typename V::Reg& sum = acc[(c % kChains<kTaps>) * kTaps + t];
                sum = V::fmadd(x[c], V::set1(w[t][c]), sum);
            }
    } else {
        for (size_t c = 0; c < count; ++c)
            for (int t = 0; t < kTaps; ++t) acc[t] = V::fmadd(x[c], V::set1(w[t][c]), acc[t]);
    }
}

// Input row iy: the kTaps sums of pixels [ix0, ix0 + n), n <= kWidth, each a
// vector over the block's pixels (lanes past n repeat the last pixel).
// kFull: n is kWidth, known at compile time. Inlined into the loop over
// blocks, so that the sums stay in registers and each block makes no call.
template <int kTaps, bool kFull>
[[gnu::always_inline]] inline void depthToSpaceBlock(const DepthToSpaceArgs& a, int64_t iy, int64_t ix0, int n,
                                                     typename V::Reg* sums) {
    using Reg = typename V::Reg;
    size_t cin = size_t(a.channels);
    // Without this GCC hoists the address of every weight the block reads out
    // of the loop over blocks, and they then live on the stack.
    asm("" : "+r"(cin));
    const size_t whole = cin / V::kWidth * V::kWidth;
    const float* first = a.in + (iy * a.inW + ix0) * int64_t(cin);
    const float* w[kTaps];
    for (int t = 0; t < kTaps; ++t) w[t] = a.weights + size_t(t) * cin;
    Reg acc[kChains<kTaps> * kTaps];
    for (int t = 0; t < kTaps; ++t) {
        acc[t] = V::set1(a.bias);
        if constexpr (kChains<kTaps> == 2) acc[kTaps + t] = V::set1(0.0f);
    }
    for (size_t c0 = 0; c0 < whole; c0 += V::kWidth) {
        Reg x[V::kWidth];
        const float* p = first + c0;
#pragma GCC unroll 16
        for (int j = 0; j < V::kWidth; ++j) {
            x[j] = V::load(p);
            if (kFull || j + 1 < n) p += cin;
        }
        const float* wc[kTaps];
        for (int t = 0; t < kTaps; ++t) wc[t] = w[t] + c0;
        multiplyChannels<kTaps, true>(x, wc, V::kWidth, acc);
    }
    if (whole < cin) {
        const typename V::Mask m = V::mask(int(cin - whole));
        Reg x[V::kWidth];
        const float* p = first + whole;
        for (int j = 0; j < V::kWidth; ++j) {
            x[j] = V::loadMasked(p, m);
            if (kFull || j + 1 < n) p += cin;
        }
        const float* wc[kTaps];
        for (int t = 0; t < kTaps; ++t) wc[t] = w[t] + whole;
        multiplyChannels<kTaps, false>(x, wc, cin - whole, acc);
    }
    for (int t = 0; t < kTaps; ++t) sums[t] = kChains<kTaps> == 2 ? V::add(acc[t], acc[(kChains<kTaps> - 1) * kTaps + t]) : acc[t];
}

// Stores tap row ky of a block: kKernelW taps per pixel, side by side.
template <int kKernelW>
inline void storeTapRow(float* out, const typename V::Reg* taps, int n) {
    using Reg = typename V::Reg;
    if constexpr (kKernelW == 1) {
        V::storeMasked(out, V::mask(n), taps[0]);
    } else if constexpr (kKernelW == 2) {
        Reg lo, hi;
        V::zip(taps[0], taps[1], &lo, &hi);
        V::storeMasked(out, V::mask(2 * n), lo);
        V::storeMasked(out + V::kWidth, V::mask(2 * n - V::kWidth), hi);
    } else {
        float lanes[kKernelW][V::kWidth];
        for (int kx = 0; kx < kKernelW; ++kx) V::store(lanes[kx], taps[kx]);
        for (int i = 0; i < n; ++i)
            for (int kx = 0; kx < kKernelW; ++kx) out[i * kKernelW + kx] = lanes[kx][i];
    }
}

template <int kKernelH, int kKernelW, class Activate>
void depthToSpaceRows(const DepthToSpaceArgs& a, const Activate& activate) {
    using Reg = typename V::Reg;
    constexpr int kTaps = kKernelH * kKernelW;
    const int64_t outW = int64_t(a.inW) * kKernelW;
    for (int64_t iy = 0; iy < a.inH; ++iy)
        for (int64_t ix0 = 0; ix0 < a.inW; ix0 += V::kWidth) {
            const int n = int(a.inW - ix0 < V::kWidth ? a.inW - ix0 : V::kWidth);
            Reg acc[kTaps];
            if (n == V::kWidth)
                depthToSpaceBlock<kTaps, true>(a, iy, ix0, n, acc);
            else
                depthToSpaceBlock<kTaps, false>(a, iy, ix0, n, acc);
            for (int t = 0; t < kTaps; ++t) acc[t] = activate(acc[t]);
            for (int ky = 0; ky < kKernelH; ++ky)
                storeTapRow<kKernelW>(a.out + (iy * kKernelH + ky) * outW + ix0 * kKernelW, acc + ky * kKernelW, n);
        }
}

// activate(Reg) applies args.act to one register. Kernels of more than four
// taps are not given here (isOneChannelDepthToSpace).
template <class Activate>
void depthToSpaceOneChannelWith(const DepthToSpaceArgs& a, const Activate& activate) {
    switch (a.kernelH * 8 + a.kernelW) {
    case 8 + 1:
        return depthToSpaceRows<1, 1>(a, activate);
    case 8 + 2:
        return depthToSpaceRows<1, 2>(a, activate);
    case 8 + 3:
        return depthToSpaceRows<1, 3>(a, activate);
    case 8 + 4:
        return depthToSpaceRows<1, 4>(a, activate);
    case 16 + 1:
        return depthToSpaceRows<2, 1>(a, activate);
    case 16 + 2:
        return depthToSpaceRows<2, 2>(a, activate);
    case 24 + 1:
        return depthToSpaceRows<3, 1>(a, activate);
    case 32 + 1:
        return depthToSpaceRows<4, 1>(a, activate);
    default:
        return;
    }
}

}  // namespace
}  // namespace fx
