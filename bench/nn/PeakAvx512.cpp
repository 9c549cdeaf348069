#include <immintrin.h>

#include "bench/nn/PeakLoops.h"

namespace fxbench {

double avx512MultiplyAddLoop(int64_t rounds) {
    constexpr int kChains = 16;  // enough independent chains to cover the latency on every port
    __m512 acc[kChains];
    for (int i = 0; i < kChains; ++i) acc[i] = _mm512_set1_ps(float(i) * 1e-3f);
    const __m512 m = _mm512_set1_ps(0.999999f), a = _mm512_set1_ps(1e-7f);
    (void)a;
    for (int64_t r = 0; r < rounds; ++r)
        for (int i = 0; i < kChains; ++i) acc[i] = _mm512_fmadd_ps(acc[i], m, a);
    alignas(64) float sink[16];
    for (int i = 1; i < kChains; ++i) acc[0] = acc[0] + acc[i];
    _mm512_storeu_ps(sink, acc[0]);
    volatile float keep = sink[0];
    (void)keep;
    return double(rounds) * kChains * 16;
}

}  // namespace fxbench
