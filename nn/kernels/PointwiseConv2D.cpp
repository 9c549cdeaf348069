#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"

namespace fx {
namespace {

struct Pointwise {
    const float* in;
    float* out;
    const float* weights;  // Cin x Cout, output channel fastest
    const float* bias;
    size_t cin, cout;
    int32_t activation;
};

// Output channels [co, co + 4 * kVectors) of kPixels pixels starting at pixel p,
// accumulated in registers so each weight load serves every pixel of the block.
template <int kPixels, int kVectors>
inline void pointwiseBlock(const Pointwise& c, size_t p, size_t co) {
    __m128 acc[kPixels][kVectors];
    for (int v = 0; v < kVectors; ++v) {
        const __m128 b = _mm_loadu_ps(c.bias + co + 4 * v);
        for (int i = 0; i < kPixels; ++i) acc[i][v] = b;
    }
    const float* x = c.in + p * c.cin;
    const float* w = c.weights + co;
    for (size_t ci = 0; ci < c.cin; ++ci, w += c.cout) {
        __m128 wv[kVectors];
        for (int v = 0; v < kVectors; ++v) wv[v] = _mm_loadu_ps(w + 4 * v);
        for (int i = 0; i < kPixels; ++i) {
            const __m128 xi = _mm_set1_ps(x[i * c.cin + ci]);
            for (int v = 0; v < kVectors; ++v) acc[i][v] = _mm_add_ps(acc[i][v], _mm_mul_ps(xi, wv[v]));
        }
    }
    for (int i = 0; i < kPixels; ++i) {
        float* o = c.out + (p + i) * c.cout + co;
        for (int v = 0; v < kVectors; ++v) _mm_storeu_ps(o + 4 * v, activate4(acc[i][v], c.activation));
    }
}

template <int kVectors>
inline void pointwiseColumns(const Pointwise& c, size_t pixels, size_t co) {
    size_t p = 0;
    for (; p + kSse2TilePixels <= pixels; p += kSse2TilePixels)
        pointwiseBlock<int(kSse2TilePixels), kVectors>(c, p, co);
    for (; p < pixels; ++p) pointwiseBlock<1, kVectors>(c, p, co);
}

// Output channels [co, cout), fewer than four, one at a time.
inline void pointwiseScalarTail(const Pointwise& c, size_t pixels, size_t co) {
    for (size_t p = 0; p < pixels; ++p) {
        const float* x = c.in + p * c.cin;
        for (size_t o = co; o < c.cout; ++o) {
            float acc = c.bias[o];
            for (size_t ci = 0; ci < c.cin; ++ci) acc += x[ci] * c.weights[ci * c.cout + o];
            c.out[p * c.cout + o] = activate(acc, c.activation);
        }
    }
}

}  // namespace

// Output pixel p takes input pixel p: acc = bias + sum over ci of in[ci] * W[ci][co].
void pointwiseConv2D(const Layer& layer, ConstTensor in, Tensor out) {
    const Pointwise c{in.data,
                      out.data,
                      layer.weights.data(),
                      layer.bias.data(),
                      size_t(in.c),
                      size_t(out.c),
                      inlineActivation(layer.epilogue.act)};
    const size_t pixels = size_t(out.h) * size_t(out.w);
    size_t co = 0;
    for (; co + kSse2TileChannels <= c.cout; co += kSse2TileChannels)
        pointwiseColumns<int(kSse2TileChannels / kSse2Lanes)>(c, pixels, co);
    for (; co + 4 <= c.cout; co += 4) pointwiseColumns<1>(c, pixels, co);
    if (co < c.cout) pointwiseScalarTail(c, pixels, co);
}

}  // namespace fx
