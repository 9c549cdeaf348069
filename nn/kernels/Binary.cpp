#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"
#include "nn/kernels/UpscaledPixels.h"

namespace fx {
namespace {

struct AddOp {
    static float apply(float a, float b) { return a + b; }
    static __m128 apply(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
};

struct MulOp {
    static float apply(float a, float b) { return a * b; }
    static __m128 apply(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
};

// out[i] = act(a[i] op b[i]) over n values.
template <class Op>
inline void binaryRun(const float* a, const float* b, float* out, size_t n, int32_t activation) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, activate4(Op::apply(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)), activation));
    for (; i < n; ++i) out[i] = activate(Op::apply(a[i], b[i]), activation);
}

template <class Op>
void binary(const BinaryArgs& args) {
    const size_t n = args.pixels * args.channels, c = args.channels;
    if (n == 0) return;
    const int32_t activation = inlineActivation(args.act);
    if (args.bScaleY > 1 || args.bScaleX > 1) {
        UpscaledPixels b(args);
        for (size_t p = 0; p < n; p += c, b.next()) binaryRun<Op>(args.a + p, b.pixel(), args.out + p, c, activation);
    } else if (!args.aPerChannel && !args.bPerChannel) {
        binaryRun<Op>(args.a, args.b, args.out, n, activation);
    } else {
        for (size_t p = 0; p < n; p += c)
            binaryRun<Op>(args.aPerChannel ? args.a : args.a + p, args.bPerChannel ? args.b : args.b + p, args.out + p,
                          c, activation);
    }
    applyEpilogue(args.out, args.addend ? args.pixels : 1, args.addend ? c : n,
                  {args.act, args.addend, args.addend ? c : 0, Act::None});
}

}  // namespace

BinaryArgs binaryArgs(const Layer& layer, ConstTensor a, ConstTensor b, const float* addend, Tensor out) {
    const size_t n = out.size();
    const bool upscaled = layer.input2ScaleY > 1 || layer.input2ScaleX > 1;
    return {a.data,
            b.data,
            out.data,
            size_t(out.h) * size_t(out.w),
            size_t(out.c),
            a.size() != n,
            b.size() != n && !upscaled,
            layer.kind == LayerKind::Mul ? BinaryOp::Mul : BinaryOp::Add,
            layer.epilogue.act,
            size_t(out.w),
            size_t(layer.input2ScaleY),
            size_t(layer.input2ScaleX),
            addend};
}

void binaryValues(const BinaryArgs& args) {
    if (args.op == BinaryOp::Mul)
        binary<MulOp>(args);
    else
        binary<AddOp>(args);
}

}  // namespace fx
