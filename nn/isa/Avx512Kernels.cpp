// The kernels for AVX-512 (F, VL, BW, DQ), sixteen floats per register, and
// the quantised kernels, which also need AVX-512 VNNI (their functions enable it).
// Compiled with -mavx512f -mavx512vl -mavx512bw -mavx512dq -mavx2 -mfma -mf16c;
// reached only through kAvx512Kernels.
// GCC 12's AVX-512 intrinsics start results from a self-initialised "undefined"
// register, which -Wmaybe-uninitialized reports at every use (and
// -Wuninitialized where the activation is a constant).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "nn/kernels/KernelTable.h"

namespace fx {
namespace {

struct V {
    using Reg = __m512;
    using Mask = __mmask16;
    static constexpr int kWidth = 16;
    // 8 pixels x 2 vectors (32 channels): 16 accumulators of the 32 registers,
    // two weight vectors, broadcasts folded into the multiply-adds.
    static constexpr int kTilePixels = 8;
    static constexpr int kTileVectors = 2;
    // Depthwise: 8 accumulators and up to 19 input vectors they share.
    static constexpr int kDepthwisePixels = 8;
    static constexpr int kRegisters = 32;

    static Reg zero() { return _mm512_setzero_ps(); }
    static Reg set1(float x) { return _mm512_set1_ps(x); }
    static Reg load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, Reg x) { _mm512_storeu_ps(p, x); }
    static Mask mask(int lanes) { return lanes >= 16 ? Mask(0xFFFF) : lanes <= 0 ? Mask(0) : Mask((1u << lanes) - 1u); }
    static Reg loadMasked(const float* p, Mask m) { return _mm512_maskz_loadu_ps(m, p); }
    static void storeMasked(float* p, Mask m, Reg x) { _mm512_mask_storeu_ps(p, m, x); }
    static Reg fmadd(Reg a, Reg b, Reg c) { return _mm512_fmadd_ps(a, b, c); }
    static Reg add(Reg a, Reg b) { return _mm512_add_ps(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm512_sub_ps(a, b); }
    static Reg mul(Reg a, Reg b) { return _mm512_mul_ps(a, b); }
    static Reg div(Reg a, Reg b) { return _mm512_div_ps(a, b); }
    static Reg max(Reg a, Reg b) { return _mm512_max_ps(a, b); }
    static Reg min(Reg a, Reg b) { return _mm512_min_ps(a, b); }
    static Reg roundNearest(Reg x) { return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static Reg pow2(Reg n) {
        return _mm512_castsi512_ps(
            _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23));
    }
    // x[i][j] becomes x[j][i]: pairs, then quads interleave within 128-bit
    // quarters; two rounds of quarter shuffles put each column's quarters in order.
    static void transpose(Reg* x) {
        Reg t[16], u[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm512_unpacklo_ps(x[2 * i], x[2 * i + 1]);
            t[2 * i + 1] = _mm512_unpackhi_ps(x[2 * i], x[2 * i + 1]);
        }
        for (int i = 0; i < 4; ++i) {
            u[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
            u[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
            u[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
        }
        // u[4i + r], quarter q: rows 4i..4i+3 of column 4q + r.
        for (int r = 0; r < 4; ++r) {
            const Reg evenA = _mm512_shuffle_f32x4(u[r], u[4 + r], 0x88), oddA = _mm512_shuffle_f32x4(u[r], u[4 + r], 0xDD);
            const Reg evenB = _mm512_shuffle_f32x4(u[8 + r], u[12 + r], 0x88),
                      oddB = _mm512_shuffle_f32x4(u[8 + r], u[12 + r], 0xDD);
            x[r] = _mm512_shuffle_f32x4(evenA, evenB, 0x88);
            x[8 + r] = _mm512_shuffle_f32x4(evenA, evenB, 0xDD);
            x[4 + r] = _mm512_shuffle_f32x4(oddA, oddB, 0x88);
            x[12 + r] = _mm512_shuffle_f32x4(oddA, oddB, 0xDD);
        }
    }
    static void zip(Reg a, Reg b, Reg* lo, Reg* hi) {
        const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        *lo = _mm512_permutex2var_ps(a, low, b);
        *hi = _mm512_permutex2var_ps(a, high, b);
    }
    // Pairs fold within 128-bit quarters (unpack, then shuffle), then across them.
    static Reg laneSums(const Reg* x) {
        Reg pairs[8], quads[4], halves[2];
        for (int j = 0; j < 8; ++j)
            pairs[j] =
                _mm512_add_ps(_mm512_unpacklo_ps(x[2 * j], x[2 * j + 1]), _mm512_unpackhi_ps(x[2 * j], x[2 * j + 1]));
        for (int j = 0; j < 4; ++j)
            quads[j] = _mm512_add_ps(_mm512_shuffle_ps(pairs[2 * j], pairs[2 * j + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                                     _mm512_shuffle_ps(pairs[2 * j], pairs[2 * j + 1], _MM_SHUFFLE(3, 2, 3, 2)));
        for (int j = 0; j < 2; ++j)
            halves[j] = _mm512_add_ps(_mm512_shuffle_f32x4(quads[2 * j], quads[2 * j + 1], _MM_SHUFFLE(1, 0, 1, 0)),
                                      _mm512_shuffle_f32x4(quads[2 * j], quads[2 * j + 1], _MM_SHUFFLE(3, 2, 3, 2)));
        return _mm512_add_ps(_mm512_shuffle_f32x4(halves[0], halves[1], _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm512_shuffle_f32x4(halves[0], halves[1], _MM_SHUFFLE(3, 1, 3, 1)));
    }
};

}  // namespace
}  // namespace fx

#include "nn/isa/WideKernels.h"
#include "nn/isa/VnniKernels.h"

namespace fx {

const KernelTable kAvx512Kernels{Isa::Avx512, gemm, depthwise, activateRun, binary, pool, resizeBilinear,
                                 depthToSpaceOneChannel, kSteps,
                                 &kVnniKernels};

}  // namespace fx
