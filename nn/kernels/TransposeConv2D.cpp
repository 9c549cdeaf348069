#include <algorithm>

#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"

namespace fx {
namespace {

// Sum of a[i] * b[i], four lanes at a time, lanes folded at the end.
inline float dot(const float* a, const float* b, size_t count) {
    __m128 sum4 = _mm_setzero_ps();
    size_t i = 0;
    for (; i + 4 <= count; i += 4) sum4 = _mm_add_ps(sum4, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum4);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < count; ++i) sum += a[i] * b[i];
    return sum;
}

// Four lanes for the one-channel tile (nn/kernels/DepthToSpaceOneChannel.h);
// SSE2 has no masked moves or multiply-add, so those are spelled out.
struct V {
    using Reg = __m128;
    using Mask = int;  // lanes
    static constexpr int kWidth = 4;
    static constexpr int kRegisters = 16;

    static Reg set1(float x) { return _mm_set1_ps(x); }
    static Reg load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, Reg x) { _mm_storeu_ps(p, x); }
    static Mask mask(int lanes) { return lanes < 0 ? 0 : lanes > 4 ? 4 : lanes; }
    static Reg loadMasked(const float* p, Mask m) {
        alignas(16) float lanes[4] = {};
        for (int i = 0; i < m; ++i) lanes[i] = p[i];
        return _mm_load_ps(lanes);
    }
    static void storeMasked(float* p, Mask m, Reg x) {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, x);
        for (int i = 0; i < m; ++i) p[i] = lanes[i];
    }
    static Reg fmadd(Reg a, Reg b, Reg c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static Reg add(Reg a, Reg b) { return _mm_add_ps(a, b); }
    static void transpose(Reg* x) { _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]); }
    static void zip(Reg a, Reg b, Reg* lo, Reg* hi) {
        *lo = _mm_unpacklo_ps(a, b);
        *hi = _mm_unpackhi_ps(a, b);
    }
};

}  // namespace
}  // namespace fx

#include "nn/kernels/DepthToSpaceOneChannel.h"

namespace fx {

void depthToSpaceOneChannelValues(const DepthToSpaceArgs& a) {
    depthToSpaceOneChannelWith(a, [](__m128 x) { return x; });
    if (a.act != Act::None) {
        const size_t count = size_t(a.inH) * size_t(a.kernelH) * size_t(a.inW) * size_t(a.kernelW);
        activateValues(a.out, a.out, count, a.act);
    }
}

// Every output pixel starts at the bias; each input pixel then scatters its
// kernelH x kernelW taps, cropped by the same amount before as SAME padding would
// add. No fused activation. The sum over input channels runs in four lanes, so
// it differs from a left-to-right sum by rounding only.
void transposeConv2D(const Layer& layer, ConstTensor in, Tensor out) {
    const WindowParams& window = layer.window;
    const int64_t strideX = window.strideX, strideY = window.strideY;
    const int64_t kernelH = window.kernelH, kernelW = window.kernelW;
    const int64_t cropTop = std::max<int64_t>(0, kernelH + strideY * (in.h - 1) - out.h) / 2;
    const int64_t cropLeft = std::max<int64_t>(0, kernelW + strideX * (in.w - 1) - out.w) / 2;
    const size_t cin = size_t(in.c), cout = size_t(out.c);
    const size_t pixels = size_t(out.h) * size_t(out.w);
    for (size_t i = 0; i < pixels; ++i) std::copy_n(layer.bias.data(), cout, out.data + i * cout);
    for (int64_t iy = 0; iy < in.h; ++iy) {
        for (int64_t ix = 0; ix < in.w; ++ix) {
            const float* x = in.pixel(iy, ix);
            const int64_t oy0 = iy * strideY - cropTop, ox0 = ix * strideX - cropLeft;
            const int64_t ky1 = std::min(kernelH, out.h - oy0), kx1 = std::min(kernelW, out.w - ox0);
            for (int64_t ky = std::max<int64_t>(0, -oy0); ky < ky1; ++ky) {
                for (int64_t kx = std::max<int64_t>(0, -ox0); kx < kx1; ++kx) {
                    float* o = out.pixel(oy0 + ky, ox0 + kx);
                    for (size_t co = 0; co < cout; ++co) {
                        const float* w = layer.weights.data() + (size_t(co * kernelH + ky) * kernelW + kx) * cin;
                        o[co] += dot(x, w, cin);
                    }
                }
            }
        }
    }
}

}  // namespace fx
