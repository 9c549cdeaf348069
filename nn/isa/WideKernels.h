// The kernels of the wide instruction-set levels, written once over a vector
// type V that the including file defines (Avx2Kernels.cpp, Avx512Kernels.cpp).
// Everything here has internal linkage: each including file is compiled with
// its own instruction-set flags, and no function of it may be shared with code
// that runs on a CPU without those instructions. For the same reason nothing
// from the standard library is called here.
//
// V provides: Reg, Mask, kWidth, kRegisters, kTilePixels x kTileVectors (the GEMM
// tile), kDepthwisePixels (output pixels per depthwise step), zero, set1, load,
// store, loadMasked (zeroes the lanes outside the mask), storeMasked, mask(n) (the first n lanes), fmadd
// (a * b + c), add, sub, mul, div, max, min, roundNearest, pow2 (2^n for integral n)
// and laneSums(x) (lane i of the result: the sum of x[i]'s lanes, for kWidth registers x).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "nn/kernels/DepthToSpaceOneChannel.h"
#include "nn/kernels/KernelTable.h"
#include "nn/kernels/ResizeSample.h"
#include "nn/kernels/UpscaledPixels.h"

namespace fx {
namespace {

using Reg = V::Reg;
constexpr int kW = V::kWidth;

inline size_t smaller(size_t a, size_t b) { return a < b ? a : b; }
inline int64_t larger64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t smaller64(int64_t a, int64_t b) { return a < b ? a : b; }

// e^x in float, max relative error about 2 ulp: x = n ln2 + r with |r| <= ln2 / 2,
// e^r by a degree-6 polynomial, 2^n put into the exponent. Inputs are clamped
// to where e^x is a normal float, or nearly.
inline Reg expV(Reg x) {
    x = V::min(V::max(x, V::set1(-87.3f)), V::set1(88.3f));
    const Reg n = V::roundNearest(V::mul(x, V::set1(1.44269504088896341f)));
    Reg r = V::fmadd(n, V::set1(-0.693145751953125f), x);  // ln2 split in two parts for an exact product
    r = V::fmadd(n, V::set1(-1.428606765330187045e-6f), r);
    Reg p = V::set1(1.3981999507e-3f);
    p = V::fmadd(p, r, V::set1(8.3334519073e-3f));
    p = V::fmadd(p, r, V::set1(4.1665795894e-2f));
    p = V::fmadd(p, r, V::set1(1.6666665459e-1f));
    p = V::fmadd(p, r, V::set1(5.0000001201e-1f));
    p = V::fmadd(p, V::mul(r, r), V::add(r, V::set1(1.0f)));
    return V::mul(p, V::pow2(n));
}

inline Reg activate(Reg x, Act act) {
    switch (act) {
    case Act::Relu:
        return V::max(x, V::zero());
    case Act::Relu6:
        return V::min(V::max(x, V::zero()), V::set1(6.0f));
    case Act::HardSwish: {
        const Reg gate = V::min(V::max(V::add(x, V::set1(3.0f)), V::zero()), V::set1(6.0f));
        return V::mul(V::mul(x, gate), V::set1(0.16666667f));
    }
    case Act::Sigmoid: {
        // e^-x held at e^87, where 1 / (e + 1) is still a normal float: further
        // out the quotient would be subnormal, which the divider and every later
        // use take many times as long for (a segmenter's background logits reach
        // -1000), and it differs from the exact value by less than 2e-38 anyway.
        const Reg one = V::set1(1.0f);
        return V::div(one, V::add(expV(V::min(V::sub(V::zero(), x), V::set1(87.0f))), one));
    }
    case Act::None:
        break;
    }
    return x;
}

// act over kN registers: one switch for all of them, not one per register.
template <int kN>
inline void activateAll(Reg* x, Act act) {
    switch (act) {
    case Act::Relu:
        for (int i = 0; i < kN; ++i) x[i] = activate(x[i], Act::Relu);
        break;
    case Act::Relu6:
        for (int i = 0; i < kN; ++i) x[i] = activate(x[i], Act::Relu6);
        break;
    case Act::HardSwish:
        for (int i = 0; i < kN; ++i) x[i] = activate(x[i], Act::HardSwish);
        break;
    case Act::Sigmoid:
        for (int i = 0; i < kN; ++i) x[i] = activate(x[i], Act::Sigmoid);
        break;
    case Act::None:
        break;
    }
}

// activateAll for registers that must stay registers: inlined before GCC
// decides where arrays live and with every loop unrolled, so that the array
// never has its address taken (that would put it on the stack). HardSwish and
// Sigmoid, rare in a GEMM epilogue and long, run on a copy instead of
// unrolling per register.
template <int kN>
[[gnu::always_inline]] inline void activateInRegisters(Reg* x, Act act) {
    switch (act) {
    case Act::Relu:
#pragma GCC unroll 64
        for (int i = 0; i < kN; ++i) x[i] = activate(x[i], Act::Relu);
        break;
    case Act::Relu6:
#pragma GCC unroll 64
        for (int i = 0; i < kN; ++i) x[i] = activate(x[i], Act::Relu6);
        break;
    case Act::None:
        break;
    default: {
        Reg copy[kN];
#pragma GCC unroll 64
        for (int i = 0; i < kN; ++i) copy[i] = x[i];
        activateAll<kN>(copy, act);
#pragma GCC unroll 64
        for (int i = 0; i < kN; ++i) x[i] = copy[i];
    }
    }
}

// x plus the residual's channels [c, c + kW) of one pixel; channels at or past
// residualChannels add zero.
inline Reg addResidual(Reg x, const float* residualPixel, size_t c, size_t residualChannels) {
    if (c >= residualChannels) return x;
    const size_t have = residualChannels - c;
    return V::add(
        x, have >= size_t(kW) ? V::load(residualPixel + c) : V::loadMasked(residualPixel + c, V::mask(int(have))));
}

inline void storeLanes(float* p, Reg x, size_t lanes) {
    if (lanes >= size_t(kW))
        V::store(p, x);
    else
        V::storeMasked(p, V::mask(int(lanes)), x);
}

// ---- 1x1 convolution as a register-blocked GEMM ------------------------------

// kPixels pixels x kVectors vectors of output channels starting at (p, co); the
// accumulators stay in registers over the whole depth. kRowStride, when not 0,
// is the input row stride known at compile time: the pixels' inputs are then
// reached from one pointer with constant offsets. kIndexed reads the k-th value
// through a.offsets. coldWeights: the tile is the first to read its panels in
// this call, from memory or a far cache (each layer's weights are read once per
// run): it prefetches them kPrefetchRows depth rows ahead, which the hardware
// prefetcher does not do early enough for small layers.
constexpr size_t kPrefetchRows = 32;
template <int kPixels, int kVectors, size_t kRowStride, bool kIndexed = false>
inline void gemmTile(const GemmArgs& a, size_t p, size_t co, bool coldWeights) {
    const size_t stride = kRowStride ? kRowStride : a.inStride;
    const float* w[kVectors];
    for (int v = 0; v < kVectors; ++v) {
        const size_t c = co + size_t(v) * kW;
        w[v] = a.panels + (c / kPanelWidth) * a.depth * kPanelWidth + c % kPanelWidth;
    }
    // Every loop over acc unrolls fully: GCC keeps an array that a loop indexes
    // on the stack, and would store and reload all the accumulators around the
    // depth loop and the epilogue.
    Reg acc[kPixels][kVectors];
#pragma GCC unroll 64
    for (int v = 0; v < kVectors; ++v) {
        const Reg b = V::load(a.bias + co + size_t(v) * kW);
#pragma GCC unroll 64
        for (int i = 0; i < kPixels; ++i) acc[i][v] = b;
    }
    // With the stride known only at run time, a pointer to each of the first
    // eight pixels; pixel i + 8 is read from pixel i's pointer at a second
    // index. Sixteen pointers would not fit in the general registers, and GCC
    // then steps one pointer from pixel to pixel, a chain of dependent adds
    // that holds back the multiply-adds.
    constexpr int kBases = kRowStride || kPixels < 8 ? 1 : 8;
    const float* x[kBases];
    for (int b = 0; b < kBases; ++b) x[b] = a.in + (p + size_t(b)) * stride;
    const size_t far = size_t(kBases) * stride;
    for (size_t k = 0; k < a.depth; ++k) {
        Reg wk[kVectors];
        for (int v = 0; v < kVectors; ++v) wk[v] = V::load(w[v] + k * kPanelWidth);
        if (coldWeights)
            for (int v = 0; v < kVectors; ++v) __builtin_prefetch(w[v] + (k + kPrefetchRows) * kPanelWidth, 0, 3);
        const size_t at = kIndexed ? size_t(a.offsets[k]) : k;
        for (int i = 0; i < kPixels; ++i) {
            const float* xi = kBases == 1 ? x[0] + size_t(i) * stride : x[i % kBases] + size_t(i / kBases) * far;
            const Reg xv = V::set1(xi[at]);
            for (int v = 0; v < kVectors; ++v) acc[i][v] = V::fmadd(xv, wk[v], acc[i][v]);
        }
    }
    const EpilogueArgs& e = a.epilogue;
    activateInRegisters<kPixels * kVectors>(&acc[0][0], e.act);
    if (e.residual) {
#pragma GCC unroll 64
        for (int i = 0; i < kPixels; ++i)
#pragma GCC unroll 64
            for (int v = 0; v < kVectors; ++v)
                acc[i][v] = addResidual(acc[i][v], e.residual + (p + size_t(i)) * e.residualChannels,
                                        co + size_t(v) * kW, e.residualChannels);
        activateInRegisters<kPixels * kVectors>(&acc[0][0], e.residualAct);
    }
#pragma GCC unroll 64
    for (int i = 0; i < kPixels; ++i)
#pragma GCC unroll 64
        for (int v = 0; v < kVectors; ++v) {
            const size_t c = co + size_t(v) * kW;
            storeLanes(a.out + (p + size_t(i)) * a.cout + c, acc[i][v], a.cout - c);
        }
}

// Pixels [p0, p1) for the channel vectors at co: whole tiles, then one short
// tile. With one vector of channels, twice the pixels fill the accumulators.
template <int kVectors, size_t kRowStride, bool kIndexed>
inline void gemmColumns(const GemmArgs& a, size_t p0, size_t p1, size_t co) {
    constexpr int kTile = kVectors == 1 ? 2 * V::kTilePixels : V::kTilePixels;
    size_t p = p0;
    for (; p + kTile <= p1; p += kTile) gemmTile<kTile, kVectors, kRowStride, kIndexed>(a, p, co, p == 0);
    // A short tile of 1..kTile-1 pixels, one instantiation per size.
    [&]<int... kN>(std::integer_sequence<int, kN...>) {
        ((p1 - p == size_t(kN + 1) ? gemmTile<kN + 1, kVectors, kRowStride, kIndexed>(a, p, co, p == 0) : void()), ...);
    }
    (std::make_integer_sequence<int, kTile - 1>());
}

// Pixel blocks outermost keep a block's inputs in cache while every panel
// passes over them; each panel stays in cache across the block's tiles.
constexpr size_t kBlockPixels = 96;

template <size_t kRowStride, bool kIndexed = false>
void gemmRows(const GemmArgs& a) {
    constexpr size_t kStep = size_t(V::kTileVectors) * kW;
    for (size_t p0 = 0; p0 < a.pixels; p0 += kBlockPixels) {
        const size_t p1 = smaller(a.pixels, p0 + kBlockPixels);
        size_t co = 0;
        for (; co + kStep <= a.cout; co += kStep) gemmColumns<V::kTileVectors, kRowStride, kIndexed>(a, p0, p1, co);
        // Remaining channels: as many vectors as they need, the last one masked.
        if (co < a.cout) {
            const size_t vectors = (a.cout - co + kW - 1) / kW;
            [&]<int... kN>(std::integer_sequence<int, kN...>) {
                ((vectors == size_t(kN + 1) ? gemmColumns<kN + 1, kRowStride, kIndexed>(a, p0, p1, co) : void()), ...);
            }
            (std::make_integer_sequence<int, V::kTileVectors>());
        }
    }
}

// ---- GEMM with a few output columns ------------------------------------------

// With at most four columns most lanes of a panel would be padding. Instead,
// for kW pixels at a time and one column, each pixel's products along the
// depth (up to four vectors) fold into one register, and laneSums turns those
// kW registers into one vector of kW dot products.
constexpr size_t kNarrowColumns = 4, kNarrowVectors = 4;

inline bool narrowGemm(const GemmArgs& a) {
    return a.cout <= kNarrowColumns && !a.offsets && a.depth <= kNarrowVectors * kW &&
           (!a.epilogue.residual || a.epilogue.residualChannels == a.cout);
}

template <size_t kVectors>
void gemmNarrowAs(const GemmArgs& a) {
    const EpilogueArgs& e = a.epilogue;
    const typename V::Mask depthTail = V::mask(int(a.depth - (kVectors - 1) * kW));
    // Each column's weights along the depth; in the panel they lie kPanelWidth apart.
    Reg w[kNarrowColumns][kVectors];
    for (size_t c = 0; c < a.cout; ++c)
        for (size_t v = 0; v < kVectors; ++v) {
            float column[kW];
            for (int j = 0; j < kW; ++j) {
                const size_t k = v * kW + size_t(j);
                column[j] = k < a.depth ? a.panels[k * kPanelWidth + c] : 0.0f;
            }
            w[c][v] = V::load(column);
        }
    for (size_t p = 0; p < a.pixels; p += kW) {
        // Past the last pixel, lanes repeat it; their sums are not stored.
        const size_t count = smaller(a.pixels - p, kW);
        float columns[kNarrowColumns][kW];
        for (size_t c = 0; c < a.cout; ++c) {
            Reg products[kW];
            for (size_t i = 0; i < size_t(kW); ++i) {
                const float* x = a.in + (p + smaller(i, count - 1)) * a.inStride;
                Reg sum = V::mul(kVectors == 1 ? V::loadMasked(x, depthTail) : V::load(x), w[c][0]);
                for (size_t v = 1; v < kVectors; ++v)
                    sum = V::fmadd(v + 1 < kVectors ? V::load(x + v * kW) : V::loadMasked(x + v * kW, depthTail),
                                   w[c][v], sum);
                products[i] = sum;
            }
            Reg sums = activate(V::add(V::laneSums(products), V::set1(a.bias[c])), e.act);
            if (a.cout == 1) {
                const typename V::Mask m = V::mask(int(count));
                if (e.residual) sums = activate(V::add(sums, V::loadMasked(e.residual + p, m)), e.residualAct);
                V::storeMasked(a.out + p, m, sums);
            } else {
                V::store(columns[c], sums);
            }
        }
        if (a.cout > 1)
            for (size_t i = 0; i < count; ++i)
                for (size_t c = 0; c < a.cout; ++c) a.out[(p + i) * a.cout + c] = columns[c][i];
    }
    // Residuals of several columns lie interleaved like the outputs: added afterwards.
    if (!e.residual || a.cout == 1) return;
    const size_t n = a.pixels * a.cout;
    for (size_t i = 0; i < n; i += kW) {
        const typename V::Mask m = V::mask(int(smaller(n - i, kW)));
        V::storeMasked(a.out + i, m,
                       activate(V::add(V::loadMasked(a.out + i, m), V::loadMasked(e.residual + i, m)), e.residualAct));
    }
}

void gemmNarrow(const GemmArgs& a) {
    switch ((a.depth + kW - 1) / kW) {
    case 1:
        return gemmNarrowAs<1>(a);
    case 2:
        return gemmNarrowAs<2>(a);
    case 3:
        return gemmNarrowAs<3>(a);
    default:
        return gemmNarrowAs<4>(a);
    }
}

// The narrow layers of the embedded networks (16 and 24 input channels) and
// the first convolutions, which read three channels with a stride of two, get
// their row stride built in (a pixel's window is then one pointer with constant
// offsets, not one of eight pointers and a far index).
void gemm(const GemmArgs& a) {
    if (a.offsets && a.inStride == 6) return gemmRows<6, true>(a);
    if (a.offsets) return gemmRows<0, true>(a);
    if (narrowGemm(a)) return gemmNarrow(a);
    if (a.inStride == 16) return gemmRows<16>(a);
    if (a.inStride == 24) return gemmRows<24>(a);
    gemmRows<0>(a);
}

// ---- depthwise convolution ---------------------------------------------------

struct DepthwiseRow {
    const DepthwiseArgs& a;
    int64_t iy0, ky0, ky1;  // input row of tap 0 and the taps inside the input
};

// One output pixel, any window position: only the taps inside the input.
template <bool kTail>
inline Reg depthwisePixel(const DepthwiseRow& r, const Reg* w, Reg bias, int64_t ox, size_t c, typename V::Mask m) {
    const DepthwiseArgs& a = r.a;
    const int64_t ix0 = ox * a.strideX - a.padLeft;
    const int64_t kx0 = larger64(0, -ix0), kx1 = smaller64(a.kernelW, a.inW - ix0);
    Reg acc = bias;
    for (int64_t ky = r.ky0; ky < r.ky1; ++ky) {
        const float* row = a.in + ((r.iy0 + ky) * a.inW + ix0) * a.channels + int64_t(c);
        for (int64_t kx = kx0; kx < kx1; ++kx) {
            const float* x = row + kx * a.channels;
            acc = V::fmadd(kTail ? V::loadMasked(x, m) : V::load(x), w[ky * a.kernelW + kx], acc);
        }
    }
    return acc;
}

// kPixels neighbouring output pixels; with the kernel size and stride known,
// the taps unroll fully and loads that neighbouring pixels share are read once.
// kEdge: the windows may reach past the input's left or right side, whose
// columns read as zeros, so border pixels take this path too (a tap of zero
// adds exactly nothing, as a skipped tap would).
template <int kKernel, int kStride, int kPixels, bool kTail, bool kEdge>
inline void depthwiseRun(const DepthwiseRow& r, const Reg* w, Reg bias, int64_t ox, size_t c, typename V::Mask m,
                         Reg* acc) {
    const DepthwiseArgs& a = r.a;
    const int64_t ix0 = ox * kStride - a.padLeft;
    for (int i = 0; i < kPixels; ++i) acc[i] = bias;
    for (int64_t ky = r.ky0; ky < r.ky1; ++ky) {
        const int64_t rowStart = (r.iy0 + ky) * a.inW;
        const Reg* wy = w + ky * kKernel;
        constexpr int kSpan = (kPixels - 1) * kStride + kKernel;
        Reg x[kSpan];
        // One pointer stepped a pixel at a time: a pointer per pixel would take
        // more general registers than there are.
        const float* p = a.in + (rowStart + ix0) * a.channels + int64_t(c);
        for (int j = 0; j < kSpan; ++j, p += a.channels) {
            if (kEdge && (ix0 + j < 0 || ix0 + j >= a.inW))
                x[j] = V::zero();
            else
                x[j] = kTail ? V::loadMasked(p, m) : V::load(p);
            // GCC folds each x[j] into the multiply-adds that use it as a memory
            // operand, one load per multiply-add, which saturates the load ports.
            // The empty asm makes it keep the vector in a register, where the run's
            // inputs fit beside its accumulators and all the weights.
            if constexpr (kSpan + kPixels + kKernel * kKernel <= V::kRegisters) asm("" : "+v"(x[j]));
        }
        for (int kx = 0; kx < kKernel; ++kx)
            for (int i = 0; i < kPixels; ++i) acc[i] = V::fmadd(x[i * kStride + kx], wy[kx], acc[i]);
    }
}

// The epilogue of kN neighbouring output pixels' channel vector at c, stored;
// `residual` is the first pixel's residual values or null.
template <int kN, bool kTail>
inline void finishPixels(Reg* acc, const EpilogueArgs& e, const float* residual, float* out, size_t outStride, size_t c,
                         typename V::Mask m) {
    activateAll<kN>(acc, e.act);
    if (residual) {
        for (int i = 0; i < kN; ++i)
            acc[i] = addResidual(acc[i], residual + size_t(i) * e.residualChannels, c, e.residualChannels);
        activateAll<kN>(acc, e.residualAct);
    }
    for (int i = 0; i < kN; ++i) {
        if (kTail)
            V::storeMasked(out + size_t(i) * outStride + c, m, acc[i]);
        else
            V::store(out + size_t(i) * outStride + c, acc[i]);
    }
}

// The weights and bias of the channel vector at c, loaded once for all its rows.
struct DepthwiseVector {
    Reg w[25];
    Reg bias;
    typename V::Mask m;
};

template <bool kTail>
inline void loadDepthwiseVector(const DepthwiseArgs& a, size_t c, DepthwiseVector* v) {
    v->m = V::mask(int(size_t(a.channels) - c));
    const int64_t taps = int64_t(a.kernelH) * a.kernelW;
    for (int64_t t = 0; t < taps; ++t) {
        const float* p = a.weights + t * a.channels + int64_t(c);
        v->w[t] = kTail ? V::loadMasked(p, v->m) : V::load(p);
    }
    v->bias = kTail ? V::loadMasked(a.bias + c, v->m) : V::load(a.bias + c);
}

// A stride-2 step reads about twice the input columns per output pixel: fewer
// pixels keep its inputs in registers.
constexpr int kDepthwiseStride2Pixels = V::kDepthwisePixels * 3 / 4;

template <int kKernel, int kStride, bool kTail>
void depthwiseRowBlock(const DepthwiseRow& r, int64_t oy, size_t c, const DepthwiseVector& v, int64_t oxBegin,
                       int64_t oxEnd) {
    const DepthwiseArgs& a = r.a;
    const Reg* w = v.w;
    const Reg bias = v.bias;
    const typename V::Mask m = v.m;
    float* out = a.out + (oy * a.outW) * a.channels;
    const EpilogueArgs& e = a.epilogue;
    const float* residualRow = e.residual ? e.residual + oy * a.outW * int64_t(e.residualChannels) : nullptr;
    // Pixels [ox, ox + kN) after their multiply-adds.
    auto put = [&]<int kN>(int64_t ox, Reg* acc, std::integral_constant<int, kN>) {
        finishPixels<kN, kTail>(acc, e, residualRow ? residualRow + ox * int64_t(e.residualChannels) : nullptr,
                                out + ox * a.channels, size_t(a.channels), c, m);
    };
    if constexpr (kKernel == 0) {
        for (int64_t ox = oxBegin; ox < oxEnd; ++ox) {
            Reg acc = depthwisePixel<kTail>(r, w, bias, ox, c, m);
            put(ox, &acc, std::integral_constant<int, 1>());
        }
    } else {
        // One accumulator chain per pixel: enough of them hide the multiply-add latency.
        constexpr int kPixels = kStride == 1 ? V::kDepthwisePixels : kDepthwiseStride2Pixels;
        constexpr int64_t kSpan = (kPixels - 1) * kStride + kKernel;
        int64_t ox = oxBegin;
        for (; ox + kPixels <= oxEnd; ox += kPixels) {
            const int64_t ix0 = ox * kStride - a.padLeft;
            Reg acc[kPixels];
            if (ix0 >= 0 && ix0 + kSpan <= a.inW)
                depthwiseRun<kKernel, kStride, kPixels, kTail, false>(r, w, bias, ox, c, m, acc);
            else
                depthwiseRun<kKernel, kStride, kPixels, kTail, true>(r, w, bias, ox, c, m, acc);
            put(ox, acc, std::integral_constant<int, kPixels>());
        }
        // The last 1..kPixels-1 pixels of the row, one instantiation per count.
        [&]<int... kN>(std::integer_sequence<int, kN...>) {
            ((oxEnd - ox == kN + 1 ? [&] {
                Reg acc[kN + 1];
                depthwiseRun<kKernel, kStride, kN + 1, kTail, true>(r, w, bias, ox, c, m, acc);
                put(ox, acc, std::integral_constant<int, kN + 1>());
            }()
                                    : void()),
             ...);
        }
        (std::make_integer_sequence<int, kPixels - 1>());
    }
}

// Each channel vector loads its weights once for all its rows: output rows
// [rowBegin, rowEnd), walked in strips of `strip` output columns.
template <int kKernel, int kStride, bool kTail>
void depthwiseVector(const DepthwiseArgs& a, size_t c, int64_t rowBegin, int64_t rowEnd, int64_t strip) {
    DepthwiseVector v;
    loadDepthwiseVector<kTail>(a, c, &v);
    for (int64_t ox0 = 0; ox0 < a.outW; ox0 += strip)
        for (int64_t oy = rowBegin; oy < rowEnd; ++oy) {
            const int64_t iy0 = oy * a.strideY - a.padTop;
            const DepthwiseRow r{a, iy0, larger64(0, -iy0), smaller64(a.kernelH, a.inH - iy0)};
            depthwiseRowBlock<kKernel, kStride, kTail>(r, oy, c, v, ox0, smaller64(a.outW, ox0 + strip));
        }
}

// Channel vectors outermost while the input stays in cache across them (each
// vector then loads its weights once). A larger input of stride 1 keeps that
// order in strips of output columns: a strip's window rows stay in the
// first-level cache from one output row to the next, so that each input value
// comes from the second level about once per vector instead of once per output
// row it serves (5x5 112x112x56 on AVX-512: 0.23 -> 0.21 ms). With stride 2,
// which reads each input row for about one output row, rows outermost, so that
// a row of outputs reads its few input rows for all channels at once.
template <int kKernel, int kStride>
void depthwiseImage(const DepthwiseArgs& a) {
    constexpr int64_t kCachedFloats = int64_t(1) << 19;  // 2 MiB
    constexpr int64_t kStrip = 4 * V::kDepthwisePixels;
    const size_t channels = size_t(a.channels), whole = channels / kW * kW;
    const bool cached = int64_t(a.inH) * a.inW * a.channels <= kCachedFloats;
    if (cached || kStride == 1) {
        const int64_t strip = cached ? int64_t(a.outW) : kStrip;
        for (size_t c = 0; c < whole; c += kW) depthwiseVector<kKernel, kStride, false>(a, c, 0, a.outH, strip);
        if (whole < channels) depthwiseVector<kKernel, kStride, true>(a, whole, 0, a.outH, strip);
        return;
    }
    for (int64_t oy = 0; oy < a.outH; ++oy) {
        for (size_t c = 0; c < whole; c += kW) depthwiseVector<kKernel, kStride, false>(a, c, oy, oy + 1, a.outW);
        if (whole < channels) depthwiseVector<kKernel, kStride, true>(a, whole, oy, oy + 1, a.outW);
    }
}

// Windows of at most 25 taps (the weights stay in registers or close by).
void depthwise(const DepthwiseArgs& a) {
    const bool square = a.kernelH == a.kernelW, sameStride = a.strideX == a.strideY;
    if (square && sameStride && a.kernelH == 3 && a.strideX == 1) return depthwiseImage<3, 1>(a);
    if (square && sameStride && a.kernelH == 3 && a.strideX == 2) return depthwiseImage<3, 2>(a);
    if (square && sameStride && a.kernelH == 5 && a.strideX == 1) return depthwiseImage<5, 1>(a);
    if (square && sameStride && a.kernelH == 5 && a.strideX == 2) return depthwiseImage<5, 2>(a);
    depthwiseImage<0, 1>(a);
}

// ---- element-wise ------------------------------------------------------------

void activateRun(const float* in, float* out, size_t count, Act act) {
    size_t i = 0;
    for (; i + kW <= count; i += kW) V::store(out + i, activate(V::load(in + i), act));
    if (i < count) {
        const typename V::Mask m = V::mask(int(count - i));
        V::storeMasked(out + i, m, activate(V::loadMasked(in + i, m), act));
    }
}

template <BinaryOp kOp>
inline Reg combine(Reg a, Reg b) {
    return kOp == BinaryOp::Mul ? V::mul(a, b) : V::add(a, b);
}

// x plus the addend's values at i, where there is an addend.
inline Reg plusAddend(Reg x, const float* addend, size_t i) { return addend ? V::add(x, V::load(addend + i)) : x; }
inline Reg plusAddend(Reg x, const float* addend, size_t i, typename V::Mask m) {
    return addend ? V::add(x, V::loadMasked(addend + i, m)) : x;
}

// Two whole tensors run as one flat array; with a per-channel operand, one
// pixel's channels at a time. The activation is fixed per instantiation, so
// the loops hold no branch on it.
template <BinaryOp kOp, Act kAct>
void binaryOp(const BinaryArgs& a) {
    if (!a.aPerChannel && !a.bPerChannel && a.bScaleY == 1 && a.bScaleX == 1) {
        const size_t n = a.pixels * a.channels;
        size_t i = 0;
        for (; i + kW <= n; i += kW)
            V::store(a.out + i,
                     plusAddend(activate(combine<kOp>(V::load(a.a + i), V::load(a.b + i)), kAct), a.addend, i));
        if (i < n) {
            const typename V::Mask m = V::mask(int(n - i));
            V::storeMasked(
                a.out + i, m,
                plusAddend(activate(combine<kOp>(V::loadMasked(a.a + i, m), V::loadMasked(a.b + i, m)), kAct), a.addend,
                           i, m));
        }
        return;
    }
    const size_t c = a.channels;
    const bool upscaled = a.bScaleY > 1 || a.bScaleX > 1;
    UpscaledPixels b(a);
    for (size_t p = 0; p < a.pixels; ++p) {
        const float* x = a.aPerChannel ? a.a : a.a + p * c;
        const float* y = a.bPerChannel ? a.b : upscaled ? b.pixel() : a.b + p * c;
        float* o = a.out + p * c;
        const float* r = a.addend ? a.addend + p * c : nullptr;
        size_t ch = 0;
        for (; ch + kW <= c; ch += kW)
            V::store(o + ch, plusAddend(activate(combine<kOp>(V::load(x + ch), V::load(y + ch)), kAct), r, ch));
        if (ch < c) {
            const typename V::Mask m = V::mask(int(c - ch));
            V::storeMasked(
                o + ch, m,
                plusAddend(activate(combine<kOp>(V::loadMasked(x + ch, m), V::loadMasked(y + ch, m)), kAct), r, ch, m));
        }
        if (upscaled) b.next();
    }
}

template <BinaryOp kOp>
void binaryAs(const BinaryArgs& a) {
    switch (a.act) {
    case Act::None:
        return binaryOp<kOp, Act::None>(a);
    case Act::Relu:
        return binaryOp<kOp, Act::Relu>(a);
    case Act::Relu6:
        return binaryOp<kOp, Act::Relu6>(a);
    case Act::HardSwish:
        return binaryOp<kOp, Act::HardSwish>(a);
    case Act::Sigmoid:
        return binaryOp<kOp, Act::Sigmoid>(a);
    }
}

void binary(const BinaryArgs& a) {
    if (a.op == BinaryOp::Mul)
        binaryAs<BinaryOp::Mul>(a);
    else
        binaryAs<BinaryOp::Add>(a);
}

// ---- pools -------------------------------------------------------------------

// One output pixel's channel vector at c: the in-bounds taps folded in row
// order, as the baseline does (max is exact; the average's sum keeps its order
// and divides by the tap count).
template <bool kMax, bool kTail>
inline void poolVector(const PoolArgs& a, int64_t iy0, int64_t ky0, int64_t ky1, int64_t ix0, int64_t kx0, int64_t kx1,
                       float* o, size_t c, typename V::Mask m) {
    Reg acc = kMax ? V::set1(-1e30f) : V::zero();
    for (int64_t ky = ky0; ky < ky1; ++ky)
        for (int64_t kx = kx0; kx < kx1; ++kx) {
            const float* x = a.in + ((iy0 + ky) * a.inW + ix0 + kx) * a.channels + int64_t(c);
            const Reg v = kTail ? V::loadMasked(x, m) : V::load(x);
            acc = kMax ? V::max(v, acc) : V::add(acc, v);
        }
    if (!kMax) {
        const int64_t taps = larger64(0, ky1 - ky0) * larger64(0, kx1 - kx0);
        acc = V::div(acc, V::set1(float(taps > 1 ? taps : 1)));
    }
    acc = activate(acc, a.act);
    if (kTail)
        V::storeMasked(o + c, m, acc);
    else
        V::store(o + c, acc);
}

template <bool kMax>
void poolImage(const PoolArgs& a) {
    const size_t channels = size_t(a.channels);
    for (int64_t oy = 0; oy < a.outH; ++oy) {
        const int64_t iy0 = oy * a.strideY - a.padTop;
        const int64_t ky0 = larger64(0, -iy0), ky1 = smaller64(a.kernelH, a.inH - iy0);
        for (int64_t ox = 0; ox < a.outW; ++ox) {
            const int64_t ix0 = ox * a.strideX - a.padLeft;
            const int64_t kx0 = larger64(0, -ix0), kx1 = smaller64(a.kernelW, a.inW - ix0);
            float* o = a.out + (oy * a.outW + ox) * a.channels;
            size_t c = 0;
            for (; c + kW <= channels; c += kW)
                poolVector<kMax, false>(a, iy0, ky0, ky1, ix0, kx0, kx1, o, c, V::mask(kW));
            if (c < channels) poolVector<kMax, true>(a, iy0, ky0, ky1, ix0, kx0, kx1, o, c, V::mask(int(channels - c)));
        }
    }
}

void pool(const PoolArgs& a) {
    if (a.max)
        poolImage<true>(a);
    else
        poolImage<false>(a);
}

// ---- bilinear resize ---------------------------------------------------------

// Output columns whose samples are worked out once for all rows.
constexpr int64_t kResizeColumns = 64;

// The four weights of each column of a chunk in output row oy, as the
// baseline forms them (so that the levels agree exactly), for the pixels to
// broadcast: their products vectorise here instead of costing each pixel.
struct ResizeWeights {
    float w00[kResizeColumns], w01[kResizeColumns], w10[kResizeColumns], w11[kResizeColumns];
};

// One output pixel: the four samples blended with the weights given (each
// broadcast over the channels), plus the addend's values at the pixel.
template <bool kAddend>
inline void blendPixel(const float* p00, const float* p01, const float* p10, const float* p11, const float* addend,
                       float* o, size_t c, Reg w00, Reg w01, Reg w10, Reg w11) {
    size_t ch = 0;
    for (; ch + kW <= c; ch += kW) {
        Reg sum = V::mul(V::load(p00 + ch), w00);
        sum = V::fmadd(V::load(p01 + ch), w01, sum);
        sum = V::fmadd(V::load(p10 + ch), w10, sum);
        sum = V::fmadd(V::load(p11 + ch), w11, sum);
        V::store(o + ch, kAddend ? V::add(sum, V::load(addend + ch)) : sum);
    }
    if (ch < c) {
        const typename V::Mask m = V::mask(int(c - ch));
        Reg sum = V::mul(V::loadMasked(p00 + ch, m), w00);
        sum = V::fmadd(V::loadMasked(p01 + ch, m), w01, sum);
        sum = V::fmadd(V::loadMasked(p10 + ch, m), w10, sum);
        sum = V::fmadd(V::loadMasked(p11 + ch, m), w11, sum);
        V::storeMasked(o + ch, m, kAddend ? V::add(sum, V::loadMasked(addend + ch, m)) : sum);
    }
}

// The four weights of output pixel (y, x), as the baseline forms them.
struct PixelWeights {
    Reg w00, w01, w10, w11;
};

inline PixelWeights pixelWeights(const Sample& y, const Sample& x) {
    return {V::set1((1.0f - y.f) * (1.0f - x.f)), V::set1((1.0f - y.f) * x.f), V::set1(y.f * (1.0f - x.f)),
            V::set1(y.f * x.f)};
}

// Output columns [x0, x0 + n) of every row.
template <bool kAddend>
inline void resizeColumns(const ResizeArgs& a, int64_t x0, int64_t n) {
    const size_t c = size_t(a.channels);
    int64_t i0[kResizeColumns], i1[kResizeColumns];
    float fx[kResizeColumns];
    for (int64_t k = 0; k < n; ++k) {
        const Sample x = sample(x0 + k, a.scaleX, a.halfPixelCenters, a.inW);
        i0[k] = x.i0 * a.channels;
        i1[k] = x.i1 * a.channels;
        fx[k] = x.f;
    }
    ResizeWeights w;
    for (int64_t oy = 0; oy < a.outH; ++oy) {
        const Sample y = sample(oy, a.scaleY, a.halfPixelCenters, a.inH);
        for (int64_t k = 0; k < n; ++k) {
            w.w00[k] = (1.0f - y.f) * (1.0f - fx[k]);
            w.w01[k] = (1.0f - y.f) * fx[k];
            w.w10[k] = y.f * (1.0f - fx[k]);
            w.w11[k] = y.f * fx[k];
        }
        const float* top = a.in + y.i0 * a.inW * a.channels;
        const float* bottom = a.in + y.i1 * a.inW * a.channels;
        for (int64_t k = 0; k < n; ++k) {
            const size_t at = size_t(oy * a.outW + x0 + k) * c;
            blendPixel<kAddend>(top + i0[k], top + i1[k], bottom + i0[k], bottom + i1[k],
                                kAddend ? a.addend + at : nullptr, a.out + at, c, V::set1(w.w00[k]), V::set1(w.w01[k]),
                                V::set1(w.w10[k]), V::set1(w.w11[k]));
        }
    }
}

// An exact doubling of the width with half-pixel centres (the segmenters'
// decoder): between the first and the last column, output columns 2j - 1 and
// 2j both blend input columns j - 1 and j, with the weights of column 1 for
// every odd column and those of column 2 for every even one. Each pair of
// output pixels loads its inputs' addresses once, and a row's two sets of
// weights stay in registers; the values are those of resizeColumns.
inline bool doublesWidth(const ResizeArgs& a) {
    return a.halfPixelCenters && a.inW >= 2 && a.outW == 2 * a.inW && a.scaleX == 0.5f;
}

template <bool kAddend>
void resizeDoubledWidth(const ResizeArgs& a) {
    const size_t c = size_t(a.channels);
    const Sample first = sample(0, a.scaleX, true, a.inW), odd = sample(1, a.scaleX, true, a.inW);
    const Sample even = sample(2, a.scaleX, true, a.inW), last = sample(a.outW - 1, a.scaleX, true, a.inW);
    for (int64_t oy = 0; oy < a.outH; ++oy) {
        const Sample y = sample(oy, a.scaleY, true, a.inH);
        const float* top = a.in + y.i0 * a.inW * a.channels;
        const float* bottom = a.in + y.i1 * a.inW * a.channels;
        const size_t row = size_t(oy * a.outW) * c;
        float* out = a.out + row;
        const float* addend = kAddend ? a.addend + row : nullptr;
        auto edge = [&](const Sample& x, int64_t ox) {
            const PixelWeights w = pixelWeights(y, x);
            const size_t at = size_t(ox) * c;
            blendPixel<kAddend>(top + x.i0 * a.channels, top + x.i1 * a.channels, bottom + x.i0 * a.channels,
                                bottom + x.i1 * a.channels, kAddend ? addend + at : nullptr, out + at, c, w.w00, w.w01,
                                w.w10, w.w11);
        };
        edge(first, 0);
        const PixelWeights wo = pixelWeights(y, odd), we = pixelWeights(y, even);
        for (int64_t j = 1; j < a.inW; ++j) {
            const float* t0 = top + size_t(j - 1) * c;
            const float* b0 = bottom + size_t(j - 1) * c;
            const size_t at = size_t(2 * j - 1) * c;
            blendPixel<kAddend>(t0, t0 + c, b0, b0 + c, kAddend ? addend + at : nullptr, out + at, c, wo.w00, wo.w01,
                                wo.w10, wo.w11);
            blendPixel<kAddend>(t0, t0 + c, b0, b0 + c, kAddend ? addend + at + c : nullptr, out + at + c, c, we.w00,
                                we.w01, we.w10, we.w11);
        }
        edge(last, a.outW - 1);
    }
}

template <bool kAddend>
void resizeBilinearAs(const ResizeArgs& a) {
    if (doublesWidth(a)) return resizeDoubledWidth<kAddend>(a);
    for (int64_t x0 = 0; x0 < a.outW; x0 += kResizeColumns)
        resizeColumns<kAddend>(a, x0, smaller64(kResizeColumns, a.outW - x0));
}

void resizeBilinear(const ResizeArgs& a) {
    if (a.addend)
        resizeBilinearAs<true>(a);
    else
        resizeBilinearAs<false>(a);
}

// ---- transposed convolution to one channel -----------------------------------

void depthToSpaceOneChannel(const DepthToSpaceArgs& a) {
    depthToSpaceOneChannelWith(a, [&](Reg x) { return activate(x, a.act); });
}

// The steps of the kernels above, for the level's kernel table.
constexpr KernelSteps kSteps{.lanes = size_t(kW),
                             .tilePixels = size_t(V::kTilePixels),
                             .tileChannels = size_t(V::kTileVectors) * kW,
                             .blockPixels = kBlockPixels,
                             .narrowColumns = kNarrowColumns,
                             .narrowDepth = kNarrowVectors * kW,
                             .depthwisePixels = size_t(V::kDepthwisePixels),
                             .depthwiseStride2Pixels = size_t(kDepthwiseStride2Pixels),
                             .channelBlock = size_t(kW),
                             .resizeColumns = size_t(kResizeColumns)};

}  // namespace
}  // namespace fx
