#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"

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

// An input with as many elements as the output is read at the same index; any
// other input is a per-channel vector read at index mod Cout.
template <class Op>
void binary(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out) {
    const size_t n = out.size(), c = size_t(out.c);
    if (n == 0) return;
    const bool fullA = a.size() == n, fullB = b.size() == n;
    const int32_t activation = inlineActivation(layer.epilogue.act);
    if (fullA && fullB) {
        binaryRun<Op>(a.data, b.data, out.data, n, activation);
    } else {
        for (size_t p = 0; p < n; p += c)
            binaryRun<Op>(fullA ? a.data + p : a.data, fullB ? b.data + p : b.data, out.data + p, c, activation);
    }
    applyEpilogue(out.data, 1, n, {layer.epilogue.act, nullptr, 0, Act::None});
}

}  // namespace

void add(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out) { binary<AddOp>(layer, a, b, out); }
void mul(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out) { binary<MulOp>(layer, a, b, out); }

}  // namespace fx
