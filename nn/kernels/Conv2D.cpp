#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"
#include "nn/kernels/Window.h"

namespace fx {
namespace {

// One output pixel of a direct convolution: its window and the layer's data.
struct ConvPixel : PixelWindow {
    const ConstTensor& in;
    const float* weights;  // kernelH x kernelW x Cin x Cout
    const float* bias;
    size_t cout;
    int64_t kernelW;
    int32_t activation;
};

// Output channels [co, co + 4 * kVectors) held in registers across all taps and
// input channels.
template <int kVectors>
inline void convChannels(const ConvPixel& d, float* out, size_t co) {
    const size_t cin = size_t(d.in.c);
    __m128 acc[kVectors];
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm_loadu_ps(d.bias + co + 4 * v);
    for (int64_t ky = d.ky0; ky < d.ky1; ++ky) {
        for (int64_t kx = d.kx0; kx < d.kx1; ++kx) {
            const float* x = d.in.pixel(d.iy0 + ky, d.ix0 + kx);
            const float* w = d.weights + size_t(ky * d.kernelW + kx) * cin * d.cout + co;
            for (size_t ci = 0; ci < cin; ++ci, w += d.cout) {
                const __m128 xi = _mm_set1_ps(x[ci]);
                for (int v = 0; v < kVectors; ++v) acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(xi, _mm_loadu_ps(w + 4 * v)));
            }
        }
    }
    for (int v = 0; v < kVectors; ++v) _mm_storeu_ps(out + co + 4 * v, activate4(acc[v], d.activation));
}

inline void convScalar(const ConvPixel& d, float* out, size_t co) {
    const size_t cin = size_t(d.in.c);
    float acc = d.bias[co];
    for (int64_t ky = d.ky0; ky < d.ky1; ++ky) {
        for (int64_t kx = d.kx0; kx < d.kx1; ++kx) {
            const float* x = d.in.pixel(d.iy0 + ky, d.ix0 + kx);
            const float* w = d.weights + size_t(ky * d.kernelW + kx) * cin * d.cout + co;
            for (size_t ci = 0; ci < cin; ++ci) acc += x[ci] * w[ci * d.cout];
        }
    }
    out[co] = activate(acc, d.activation);
}

}  // namespace

void conv2D(const Layer& layer, ConstTensor in, Tensor out, const EpilogueArgs& epilogue) {
    const WindowParams& w = layer.window;
    if (w.kernelH == 1 && w.kernelW == 1 && w.strideX == 1 && w.strideY == 1 && layer.padTop == 0 && layer.padLeft == 0)
        pointwiseConv2D(layer, in, out);
    else
        directConv2D(layer, in, out);
    applyEpilogue(out.data, size_t(out.h) * size_t(out.w), size_t(out.c), epilogue);
}

// Each output pixel starts at the bias and accumulates, tap by tap and input
// channel by input channel, a run of Cout contiguous weights.
void directConv2D(const Layer& layer, ConstTensor in, Tensor out) {
    const WindowParams& w = layer.window;
    const Axis rows{w.strideY, w.kernelH, layer.padTop, in.h};
    const Axis cols{w.strideX, w.kernelW, layer.padLeft, in.w};
    const size_t cout = size_t(out.c);
    const int32_t activation = inlineActivation(layer.epilogue.act);
    for (int64_t oy = 0; oy < out.h; ++oy) {
        for (int64_t ox = 0; ox < out.w; ++ox) {
            const ConvPixel d{pixelWindow(rows, cols, oy, ox),
                              in,
                              layer.weights.data(),
                              layer.bias.data(),
                              cout,
                              w.kernelW,
                              activation};
            float* o = out.pixel(oy, ox);
            size_t co = 0;
            for (; co + kSse2ChannelBlock <= cout; co += kSse2ChannelBlock)
                convChannels<int(kSse2ChannelBlock / kSse2Lanes)>(d, o, co);
            for (; co + 4 <= cout; co += 4) convChannels<1>(d, o, co);
            for (; co < cout; ++co) convScalar(d, o, co);
        }
    }
}

}  // namespace fx
