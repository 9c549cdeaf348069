#include <cmath>

#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"

namespace fx {
namespace {

// The float nearest one sixth, bit pattern 0x3E2AAAAB.
constexpr float kOneSixth = 0.16666667f;

}  // namespace

// The element-wise kinds run over the output's element count and read the input
// at the same index.

void hardSwish(ConstTensor in, Tensor out) {
    const size_t n = out.size();
    const __m128 three = _mm_set1_ps(3.0f), six = _mm_set1_ps(6.0f), zero = _mm_setzero_ps();
    const __m128 sixth = _mm_set1_ps(kOneSixth);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(in.data + i);
        const __m128 gate = _mm_min_ps(_mm_max_ps(_mm_add_ps(x, three), zero), six);
        _mm_storeu_ps(out.data + i, _mm_mul_ps(_mm_mul_ps(x, gate), sixth));
    }
    for (; i < n; ++i) {
        const float x = in.data[i];
        const float gate = std::fmin(std::fmax(x + 3.0f, 0.0f), 6.0f);
        out.data[i] = (x * gate) * kOneSixth;
    }
}

void relu(ConstTensor in, Tensor out) { activateRun(in.data, out.data, out.size(), int32_t(Activation::Relu)); }

void relu6(ConstTensor in, Tensor out) { activateRun(in.data, out.data, out.size(), int32_t(Activation::Relu6)); }

// 1 / (e + 1) with e = exp(-x) taken in double and rounded to float.
void sigmoid(ConstTensor in, Tensor out) {
    const size_t n = out.size();
    for (size_t i = 0; i < n; ++i) {
        const float e = float(std::exp(-double(in.data[i])));
        out.data[i] = 1.0f / (e + 1.0f);
    }
}

}  // namespace fx
