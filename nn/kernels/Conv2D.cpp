#include "nn/kernels/Kernels.h"
#include "nn/kernels/Simd.h"
#include "nn/kernels/Window.h"

namespace fx {

void conv2D(const Layer& layer, ConstTensor in, Tensor out) {
    const int32_t* p = layer.params;
    if (p[6] == 1 && p[7] == 1 && p[0] == 1 && p[1] == 1)
        pointwiseConv2D(layer, in, out);
    else
        directConv2D(layer, in, out);
}

// Each output pixel starts at the bias and accumulates, tap by tap and input
// channel by input channel, a run of Cout contiguous weights.
void directConv2D(const Layer& layer, ConstTensor in, Tensor out) {
    const int32_t* p = layer.params;
    const int32_t strideX = p[0], strideY = p[1], kernelH = p[6], kernelW = p[7];
    const int32_t activation = p[3];
    const Axis rows = windowAxis(p[2], in.h, out.h, strideY, kernelH);
    const Axis cols = windowAxis(p[2], in.w, out.w, strideX, kernelW);
    const size_t cin = size_t(in.c), cout = size_t(out.c);
    const float* weights = layer.weights.data();
    for (int64_t oy = 0; oy < out.h; ++oy) {
        const int64_t ky0 = rows.firstTap(oy), ky1 = rows.lastTap(oy);
        for (int64_t ox = 0; ox < out.w; ++ox) {
            const int64_t kx0 = cols.firstTap(ox), kx1 = cols.lastTap(ox);
            float* acc = out.pixel(oy, ox);
            copyRun(acc, layer.bias.data(), cout);
            for (int64_t ky = ky0; ky < ky1; ++ky) {
                for (int64_t kx = kx0; kx < kx1; ++kx) {
                    const float* x = in.pixel(rows.origin(oy) + ky, cols.origin(ox) + kx);
                    const float* w = weights + size_t(ky * kernelW + kx) * cin * cout;
                    for (size_t ci = 0; ci < cin; ++ci) multiplyAddRun(acc, w + ci * cout, x[ci], cout);
                }
            }
            activateRun(acc, cout, activation);
        }
    }
}

}  // namespace fx
