#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"
#include "nn/kernels/Window.h"

namespace fx {
namespace {

struct DepthwisePixel : PixelWindow {
    const ConstTensor& in;
    const float* weights;  // kernelH x kernelW x C
    const float* bias;
    int64_t kernelW;
    int32_t activation;
};

// Channels [ch, ch + 4 * kVectors) of one output pixel; several independent
// accumulators keep the adder busy through the chain of taps.
template <int kVectors>
inline void depthwiseChannels(const DepthwisePixel& d, float* out, size_t ch) {
    const size_t c = size_t(d.in.c);
    __m128 acc[kVectors];
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm_loadu_ps(d.bias + ch + 4 * v);
    for (int64_t ky = d.ky0; ky < d.ky1; ++ky) {
        for (int64_t kx = d.kx0; kx < d.kx1; ++kx) {
            const float* x = d.in.pixel(d.iy0 + ky, d.ix0 + kx) + ch;
            const float* w = d.weights + size_t(ky * d.kernelW + kx) * c + ch;
            for (int v = 0; v < kVectors; ++v)
                acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(_mm_loadu_ps(x + 4 * v), _mm_loadu_ps(w + 4 * v)));
        }
    }
    for (int v = 0; v < kVectors; ++v) _mm_storeu_ps(out + ch + 4 * v, activate4(acc[v], d.activation));
}

inline void depthwiseScalar(const DepthwisePixel& d, float* out, size_t ch) {
    const size_t c = size_t(d.in.c);
    float acc = d.bias[ch];
    for (int64_t ky = d.ky0; ky < d.ky1; ++ky)
        for (int64_t kx = d.kx0; kx < d.kx1; ++kx)
            acc += d.in.pixel(d.iy0 + ky, d.ix0 + kx)[ch] * d.weights[size_t(ky * d.kernelW + kx) * c + ch];
    out[ch] = activate(acc, d.activation);
}

}  // namespace

// acc = bias[ch] + sum over in-bounds taps (ky outer, kx inner) of in * W; then
// the epilogue.
void depthwiseConv2D(const DepthwiseArgs& a) {
    const ConstTensor in{a.in, a.inH, a.inW, a.channels};
    const Tensor out{a.out, a.outH, a.outW, a.channels};
    const Axis rows{a.strideY, a.kernelH, a.padTop, in.h};
    const Axis cols{a.strideX, a.kernelW, a.padLeft, in.w};
    const size_t c = size_t(out.c);
    const int32_t activation = inlineActivation(a.epilogue.act);
    for (int64_t oy = 0; oy < out.h; ++oy) {
        for (int64_t ox = 0; ox < out.w; ++ox) {
            const DepthwisePixel d{pixelWindow(rows, cols, oy, ox), in, a.weights, a.bias, a.kernelW, activation};
            float* o = out.pixel(oy, ox);
            size_t ch = 0;
            for (; ch + kSse2ChannelBlock <= c; ch += kSse2ChannelBlock)
                depthwiseChannels<int(kSse2ChannelBlock / kSse2Lanes)>(d, o, ch);
            for (; ch + 4 <= c; ch += 4) depthwiseChannels<1>(d, o, ch);
            for (; ch < c; ++ch) depthwiseScalar(d, o, ch);
        }
    }
    applyEpilogue(out.data, size_t(out.h) * size_t(out.w), c, a.epilogue);
}

}  // namespace fx
