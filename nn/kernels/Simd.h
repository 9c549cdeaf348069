#pragma once
// Four-lane SSE2 helpers shared by the kernels, with the scalar forms used for
// channel counts that are not multiples of four.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "nn/Model.h"

namespace fx {

inline float activate(float x, int32_t activation) {
    if (activation == int32_t(Activation::Relu)) return x > 0.0f ? x : 0.0f;
    if (activation == int32_t(Activation::Relu6)) return x < 0.0f ? 0.0f : (x > 6.0f ? 6.0f : x);
    return x;
}

// Operand order matters: maxps/minps return the second operand on ties and NaNs,
// which reproduces the scalar comparisons above lane for lane.
inline __m128 activate4(__m128 x, int32_t activation) {
    if (activation == int32_t(Activation::Relu)) return _mm_max_ps(x, _mm_setzero_ps());
    if (activation == int32_t(Activation::Relu6)) return _mm_min_ps(_mm_set1_ps(6.0f), _mm_max_ps(_mm_setzero_ps(), x));
    return x;
}

// dst[i] = act(src[i]) for count values; dst may be src.
inline void activateRun(const float* src, float* dst, size_t count, int32_t activation) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, activate4(_mm_loadu_ps(src + i), activation));
    for (; i < count; ++i) dst[i] = activate(src[i], activation);
}

}  // namespace fx
