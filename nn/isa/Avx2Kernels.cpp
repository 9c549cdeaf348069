// The kernels for AVX2 + FMA, eight floats per register, and the quantised
// kernels, which also need AVX-VNNI (their functions enable it). Compiled with
// -mavx2 -mfma -mf16c; reached only through kAvx2Kernels.
#include <immintrin.h>

#include "nn/kernels/KernelTable.h"

namespace fx {
namespace {

struct V {
    using Reg = __m256;
    using Mask = __m256i;
    static constexpr int kWidth = 8;
    // 6 pixels x 2 vectors: 12 accumulators, 2 weight vectors and a broadcast
    // fill 15 of the 16 registers.
    static constexpr int kTilePixels = 6;
    static constexpr int kTileVectors = 2;
    // Depthwise: 4 accumulators and the 8 input vectors they share.
    static constexpr int kDepthwisePixels = 4;
    static constexpr int kRegisters = 16;

    static Reg zero() { return _mm256_setzero_ps(); }
    static Reg set1(float x) { return _mm256_set1_ps(x); }
    static Reg load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, Reg x) { _mm256_storeu_ps(p, x); }
    static Mask mask(int lanes) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static Reg loadMasked(const float* p, Mask m) { return _mm256_maskload_ps(p, m); }
    static void storeMasked(float* p, Mask m, Reg x) { _mm256_maskstore_ps(p, m, x); }
    static Reg fmadd(Reg a, Reg b, Reg c) { return _mm256_fmadd_ps(a, b, c); }
    static Reg add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm256_sub_ps(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
    static Reg div(Reg a, Reg b) { return _mm256_div_ps(a, b); }
    static Reg max(Reg a, Reg b) { return _mm256_max_ps(a, b); }
    static Reg min(Reg a, Reg b) { return _mm256_min_ps(a, b); }
    static Reg roundNearest(Reg x) { return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static Reg pow2(Reg n) {
        return _mm256_castsi256_ps(
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23));
    }
    // x[i][j] becomes x[j][i]: pairs, then quads interleave within 128-bit
    // halves; the halves of rows 0..3 and 4..7 then meet.
    static void transpose(Reg* x) {
        Reg t[8], u[8];
        for (int i = 0; i < 4; ++i) {
            t[2 * i] = _mm256_unpacklo_ps(x[2 * i], x[2 * i + 1]);
            t[2 * i + 1] = _mm256_unpackhi_ps(x[2 * i], x[2 * i + 1]);
        }
        for (int i = 0; i < 2; ++i) {
            u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        for (int r = 0; r < 4; ++r) {
            x[r] = _mm256_permute2f128_ps(u[r], u[4 + r], 0x20);
            x[4 + r] = _mm256_permute2f128_ps(u[r], u[4 + r], 0x31);
        }
    }
    static void zip(Reg a, Reg b, Reg* lo, Reg* hi) {
        const Reg l = _mm256_unpacklo_ps(a, b), h = _mm256_unpackhi_ps(a, b);
        *lo = _mm256_permute2f128_ps(l, h, 0x20);
        *hi = _mm256_permute2f128_ps(l, h, 0x31);
    }
    // Pairs fold within 128-bit halves (unpack, then shuffle), then across them.
    static Reg laneSums(const Reg* x) {
        Reg pairs[4], quads[2];
        for (int j = 0; j < 4; ++j)
            pairs[j] =
                _mm256_add_ps(_mm256_unpacklo_ps(x[2 * j], x[2 * j + 1]), _mm256_unpackhi_ps(x[2 * j], x[2 * j + 1]));
        for (int j = 0; j < 2; ++j)
            quads[j] = _mm256_add_ps(_mm256_shuffle_ps(pairs[2 * j], pairs[2 * j + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                                     _mm256_shuffle_ps(pairs[2 * j], pairs[2 * j + 1], _MM_SHUFFLE(3, 2, 3, 2)));
        return _mm256_add_ps(_mm256_permute2f128_ps(quads[0], quads[1], 0x20),
                             _mm256_permute2f128_ps(quads[0], quads[1], 0x31));
    }
};

}  // namespace
}  // namespace fx

#include "nn/isa/WideKernels.h"
#include "nn/isa/AvxVnniKernels.h"

namespace fx {

const KernelTable kAvx2Kernels{Isa::Avx2, gemm, depthwise, activateRun, binary, pool, resizeBilinear,
                               depthToSpaceOneChannel, kSteps,
                               &kAvxVnniKernels};

}  // namespace fx
