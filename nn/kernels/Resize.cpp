#include <algorithm>
#include <cmath>
#include <cstring>

#include "nn/kernels/Kernels.h"
#include "nn/kernels/ResizeSample.h"
#include "nn/kernels/Simd.h"

namespace fx {
namespace {

// One source row of one channel, each value repeated `factor` times (the
// depth network's last layer doubles a one-channel map): doubled four values
// at a time, without a copy call per value.
void repeatOneChannelRow(const float* src, int64_t width, int64_t factor, float* dst) {
    int64_t sx = 0;
    if (factor == 2)
        for (; sx + 4 <= width; sx += 4) {
            const __m128 v = _mm_loadu_ps(src + sx);
            _mm_storeu_ps(dst + 2 * sx, _mm_unpacklo_ps(v, v));
            _mm_storeu_ps(dst + 2 * sx + 4, _mm_unpackhi_ps(v, v));
        }
    for (; sx < width; ++sx)
        for (int64_t k = 0; k < factor; ++k) dst[sx * factor + k] = src[sx];
}

// Input distance covered by one output step. Going from 3 to 5, alignCorners gives 2 / 4 = 0.5, so
// output 4 lands on input 2, the last one; otherwise the step is 3 / 5 = 0.6. A single output
// would make the aligned divisor zero, so it takes the plain ratio.
inline float resizeScale(int32_t in, int32_t out, bool alignCorners) {
    if (alignCorners && out > 1) return float(in - 1) / float(out - 1);
    return float(in) / float(out);
}

}  // namespace

void resizeNearest(ConstTensor in, Tensor out) {
    const size_t c = size_t(out.c);
    int64_t previous = -1;
    for (int64_t oy = 0; oy < out.h; ++oy) {
        const int64_t sy = std::min<int64_t>(in.h - 1, int64_t(in.h) * oy / out.h);
        if (sy == previous) {  // the same source row as the row above: copy that row whole
            std::memcpy(out.pixel(oy, 0), out.pixel(oy - 1, 0), size_t(out.w) * c * sizeof(float));
            continue;
        }
        previous = sy;
        auto copyPixel = [&](int64_t sx, int64_t ox) {
            if (c <= 4)  // a few floats: cheaper than a call to memcpy
                std::copy_n(in.pixel(sy, sx), c, out.pixel(oy, ox));
            else
                std::memcpy(out.pixel(oy, ox), in.pixel(sy, sx), c * sizeof(float));
        };
        if (out.w % in.w == 0 && c == 1) {
            repeatOneChannelRow(in.pixel(sy, 0), in.w, out.w / in.w, out.pixel(oy, 0));
        } else if (out.w % in.w == 0) {  // a whole factor: each source pixel repeated, no division
            const int64_t factor = out.w / in.w;
            for (int64_t sx = 0, ox = 0; sx < in.w; ++sx)
                for (int64_t k = 0; k < factor; ++k) copyPixel(sx, ox++);
        } else {
            for (int64_t ox = 0; ox < out.w; ++ox)
                copyPixel(std::min<int64_t>(in.w - 1, int64_t(in.w) * ox / out.w), ox);
        }
    }
}

void resizeBilinearValues(const ResizeArgs& args) {
    const ConstTensor in{args.in, args.inH, args.inW, args.channels};
    const Tensor out{args.out, args.outH, args.outW, args.channels};
    const float scaleY = args.scaleY, scaleX = args.scaleX;
    const bool halfPixelCenters = args.halfPixelCenters;
    const size_t c = size_t(out.c);
    for (int64_t oy = 0; oy < out.h; ++oy) {
        const Sample y = sample(oy, scaleY, halfPixelCenters, in.h);
        for (int64_t ox = 0; ox < out.w; ++ox) {
            const Sample x = sample(ox, scaleX, halfPixelCenters, in.w);
            const float w00 = (1.0f - y.f) * (1.0f - x.f), w01 = (1.0f - y.f) * x.f;
            const float w10 = y.f * (1.0f - x.f), w11 = y.f * x.f;
            const float* a = in.pixel(y.i0, x.i0);
            const float* b = in.pixel(y.i0, x.i1);
            const float* d = in.pixel(y.i1, x.i0);
            const float* e = in.pixel(y.i1, x.i1);
            float* o = out.pixel(oy, ox);
            const float* r = args.addend ? args.addend + (o - out.data) : nullptr;
            const __m128 v00 = _mm_set1_ps(w00), v01 = _mm_set1_ps(w01);
            const __m128 v10 = _mm_set1_ps(w10), v11 = _mm_set1_ps(w11);
            size_t ch = 0;
            for (; ch + 4 <= c; ch += 4) {
                __m128 sum = _mm_mul_ps(_mm_loadu_ps(a + ch), v00);
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(b + ch), v01));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(d + ch), v10));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(e + ch), v11));
                if (r) sum = _mm_add_ps(sum, _mm_loadu_ps(r + ch));
                _mm_storeu_ps(o + ch, sum);
            }
            for (; ch < c; ++ch) o[ch] = a[ch] * w00 + b[ch] * w01 + d[ch] * w10 + e[ch] * w11 + (r ? r[ch] : 0.0f);
        }
    }
}

// The bilinear kernels' arguments; nearest neighbour takes no flags (validation
// refuses them). A folded Add's other operand is the layer's second input.
ResizeArgs resizeArgs(const Layer& layer, ConstTensor in, const float* addend, Tensor out) {
    return {in.data,
            in.h,
            in.w,
            in.c,
            out.data,
            out.h,
            out.w,
            resizeScale(in.h, out.h, layer.resize.alignCorners),
            resizeScale(in.w, out.w, layer.resize.alignCorners),
            layer.resize.halfPixelCenters,
            addend};
}

}  // namespace fx
