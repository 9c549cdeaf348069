#include <algorithm>

#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"
#include "nn/kernels/Window.h"

namespace fx {
namespace {

// Start value of a max pool: -1e30, bit pattern 0xF149F2CA.
constexpr float kMaxPoolStart = -1e30f;

// Policy for pool: start seeds an output value, combine folds in one tap, and finish runs once
// with the in-bounds tap count.
struct AverageOp {
    static float start() { return 0.0f; }
    static float combine(float acc, float x) { return acc + x; }
    // The floor of 1 makes a window with no in-bounds taps give 0 rather than 0 / 0.
    static float finish(float acc, int64_t taps) { return acc / float(std::max<int64_t>(1, taps)); }
};

struct MaxOp {
    static float start() { return kMaxPoolStart; }
    // A NaN tap fails the comparison, so acc is kept.
    static float combine(float acc, float x) { return x > acc ? x : acc; }
    static float finish(float acc, int64_t) { return acc; }
};

// Each output value folds the in-bounds taps of its window; padded positions
// neither count nor contribute.
template <class Op>
void pool(const PoolArgs& a) {
    const ConstTensor in{a.in, a.inH, a.inW, a.channels};
    const Tensor out{a.out, a.outH, a.outW, a.channels};
    const Axis rows{a.strideY, a.kernelH, a.padTop, in.h};
    const Axis cols{a.strideX, a.kernelW, a.padLeft, in.w};
    const int32_t activation = inlineActivation(a.act);
    const size_t c = size_t(out.c);
    for (int64_t oy = 0; oy < out.h; ++oy) {
        const int64_t ky0 = rows.firstTap(oy), ky1 = rows.lastTap(oy);
        for (int64_t ox = 0; ox < out.w; ++ox) {
            const int64_t kx0 = cols.firstTap(ox), kx1 = cols.lastTap(ox);
            // Each extent is clamped before multiplying, or two negative ones would give a
            // positive count. A 3x3 window with one row and one column outside the input has 2 * 2
            // = 4 taps, so an average divides by 4, not 9.
            const int64_t taps = std::max<int64_t>(0, ky1 - ky0) * std::max<int64_t>(0, kx1 - kx0);
            float* o = out.pixel(oy, ox);
            std::fill_n(o, c, Op::start());
            for (int64_t ky = ky0; ky < ky1; ++ky) {
                for (int64_t kx = kx0; kx < kx1; ++kx) {
                    const float* x = in.pixel(rows.origin(oy) + ky, cols.origin(ox) + kx);
                    for (size_t ch = 0; ch < c; ++ch) o[ch] = Op::combine(o[ch], x[ch]);
                }
            }
            // Activation has to follow finish: clamping a running sum to 6 would change the
            // average.
            for (size_t ch = 0; ch < c; ++ch) o[ch] = activate(Op::finish(o[ch], taps), activation);
        }
    }
}

}  // namespace

namespace {

// Four channels of pixel `at` of x, plus those of y where there is a y.
inline __m128 pooledValues(const float* x, const float* y, size_t at) {
    const __m128 v = _mm_loadu_ps(x + at);
    return y ? _mm_add_ps(v, _mm_loadu_ps(y + at)) : v;
}

}  // namespace

// Channel sums over all pixels in pixel order (of in + addend with an addend,
// the same sums as the Add's output would give), each divided by the float of
// H * W. Sixteen channels at a time stay in registers over the whole image.
void globalAveragePool(ConstTensor in, const float* addend, Tensor out) {
    const size_t c = size_t(in.c), pixels = size_t(in.h) * size_t(in.w);
    float* sum = out.data;
    size_t ch = 0;
    for (; ch + 16 <= c; ch += 16) {
        __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
        for (size_t px = 0; px < pixels; ++px) {
            const size_t at = px * c + ch;
            s0 = _mm_add_ps(s0, pooledValues(in.data, addend, at));
            s1 = _mm_add_ps(s1, pooledValues(in.data, addend, at + 4));
            s2 = _mm_add_ps(s2, pooledValues(in.data, addend, at + 8));
            s3 = _mm_add_ps(s3, pooledValues(in.data, addend, at + 12));
        }
        _mm_storeu_ps(sum + ch, s0);
        _mm_storeu_ps(sum + ch + 4, s1);
        _mm_storeu_ps(sum + ch + 8, s2);
        _mm_storeu_ps(sum + ch + 12, s3);
    }
    for (; ch + 4 <= c; ch += 4) {
        __m128 s = _mm_setzero_ps();
        for (size_t px = 0; px < pixels; ++px) s = _mm_add_ps(s, pooledValues(in.data, addend, px * c + ch));
        _mm_storeu_ps(sum + ch, s);
    }
    for (; ch < c; ++ch) {
        float s = 0.0f;
        for (size_t px = 0; px < pixels; ++px) s += in.data[px * c + ch] + (addend ? addend[px * c + ch] : 0.0f);
        sum[ch] = s;
    }
    const float count = float(pixels);
    for (ch = 0; ch < c; ++ch) sum[ch] /= count;
}

// The record is filled by position, so this order must follow PoolArgs; two swapped int32_t values
// would still compile.
PoolArgs poolArgs(const Layer& layer, ConstTensor in, Tensor out) {
    const WindowParams& w = layer.window;
    return {in.data,
            in.h,
            in.w,
            in.c,
            out.data,
            out.h,
            out.w,
            w.kernelH,
            w.kernelW,
            w.strideY,
            w.strideX,
            layer.padTop,
            layer.padLeft,
            layer.kind == LayerKind::MaxPool,
            layer.epilogue.act};
}

void poolValues(const PoolArgs& args) {
    if (args.max)
        pool<MaxOp>(args);
    else
        pool<AverageOp>(args);
}

}  // namespace fx
