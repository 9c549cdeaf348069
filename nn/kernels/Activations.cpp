/*
 * Turns the activations into loops over float runs, four values at a time where SSE allows, and
 * finishes a layer's output in place. Relu and Relu6 travel as the model's own word, so a kernel
 * can fuse them into its arithmetic. HardSwish and Sigmoid have no such word and run in the
 * epilogue, after the kernel has stored its raw sums.
 */
#include <algorithm>
#include <cmath>

#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"

namespace fx {
namespace {

// The float nearest one sixth, bit pattern 0x3E2AAAAB.
constexpr float kOneSixth = 0.16666667f;

void hardSwish(const float* in, float* out, size_t n) {
    const __m128 three = _mm_set1_ps(3.0f), six = _mm_set1_ps(6.0f), zero = _mm_setzero_ps();
    const __m128 sixth = _mm_set1_ps(kOneSixth);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        // The gate is x + 3 clamped to [0, 6]: x = 1 gives 4 and a result near 0.667, x <= -3
        // gives zero, and x >= 3 gives about x.
        const __m128 gate = _mm_min_ps(_mm_max_ps(_mm_add_ps(x, three), zero), six);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_mul_ps(x, gate), sixth));
    }
    for (; i < n; ++i) {
        // The tail keeps the vector loop's grouping, (x * gate) * kOneSixth, so that a value
        // rounds alike wherever it falls in the run.
        const float x = in[i];
        const float gate = std::fmin(std::fmax(x + 3.0f, 0.0f), 6.0f);
        out[i] = (x * gate) * kOneSixth;
    }
}

// 1 / (e + 1) with e = exp(-x) taken in double and rounded to float.
void sigmoid(const float* in, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float e = float(std::exp(-double(in[i])));
        out[i] = 1.0f / (e + 1.0f);
    }
}

}  // namespace

void activateValues(const float* in, float* out, size_t count, Act act) {
    switch (act) {
    case Act::None:
        // Called in place there is nothing to do, and copy_n must not be given the same range as
        // source and destination.
        if (out != in) std::copy_n(in, count, out);
        return;
    case Act::Relu:
    case Act::Relu6:
        activateRun(in, out, count, inlineActivation(act));
        return;
    case Act::HardSwish:
        hardSwish(in, out, count);
        return;
    case Act::Sigmoid:
        sigmoid(in, out, count);
        return;
    }
}

int32_t inlineActivation(Act act) {
    if (act == Act::Relu) return int32_t(Activation::Relu);
    if (act == Act::Relu6) return int32_t(Activation::Relu6);
    return int32_t(Activation::None);
}

void applyEpilogue(float* out, size_t pixels, size_t channels, const EpilogueArgs& e) {
    const size_t n = pixels * channels;
    // Relu and Relu6 are skipped here because the kernels have already applied them. This step has
    // to come before the residual is added, since residualAct applies to the sum.
    if (e.act == Act::HardSwish || e.act == Act::Sigmoid) activateValues(out, out, n, e.act);
    if (!e.residual) return;
    const size_t rc = e.residualChannels;
    // The residual may have fewer channels than the output: with channels 8 and rc 6, channels 0
    // to 3 go as a vector, 4 and 5 singly, and 6 and 7 stay as they are. An rc above channels
    // would write into the next pixel.
    for (size_t p = 0; p < pixels; ++p) {
        float* o = out + p * channels;
        const float* r = e.residual + p * rc;
        size_t c = 0;
        for (; c + 4 <= rc; c += 4) _mm_storeu_ps(o + c, _mm_add_ps(_mm_loadu_ps(o + c), _mm_loadu_ps(r + c)));
        for (; c < rc; ++c) o[c] += r[c];
    }
    if (e.residualAct != Act::None) activateValues(out, out, n, e.residualAct);
}

}  // namespace fx
