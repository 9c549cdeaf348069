// Convolutions that the wide levels run through their panel GEMM: a general
// window by gathering each output pixel's patch into a row, and a transposed
// convolution whose taps do not overlap as one GEMM row per input pixel stored
// depth-to-space. The gathering and scattering are plain copies; the
// arithmetic is the level's GEMM.
#include <emmintrin.h>

#include <algorithm>

#include "nn/kernels/GemmConvolutions.h"
#include "nn/kernels/Window.h"

namespace fx {
namespace {

// Patch rows are a few floats long (3 channels x a few taps): a call to
// memcpy would cost more than the copy. From four floats on, the last four are
// one store that may overlap the one before.
inline void copyFloats(float* dst, const float* src, size_t count) {
    if (count < 4) {
        for (size_t i = 0; i < count; ++i) dst[i] = src[i];
        return;
    }
    size_t i = 0;
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, _mm_loadu_ps(src + i));
    if (i < count) _mm_storeu_ps(dst + count - 4, _mm_loadu_ps(src + count - 4));
}

}  // namespace

bool isPointwise(const Layer& l) {
    return l.kind == LayerKind::Conv2D && l.window.kernelH == 1 && l.window.kernelW == 1 && l.window.strideX == 1 &&
           l.window.strideY == 1 && l.padTop == 0 && l.padLeft == 0;
}

bool isDepthToSpace(const Layer& l, const TensorShape& in, const TensorShape& out) {
    const WindowParams& w = l.window;
    return l.kind == LayerKind::TransposeConv2D && w.kernelH == w.strideY && w.kernelW == w.strideX &&
           out.h == in.h * w.strideY && out.w == in.w * w.strideX;
}

size_t gemmScratchFloats(const Layer& l, const TensorShape& in) {
    if (l.kind == LayerKind::Conv2D && !isPointwise(l))
        return kGatherPixels * size_t(l.window.kernelH) * size_t(l.window.kernelW) * size_t(in.c);
    return 0;
}

void gatheredConv2D(const KernelTable& kernels, const Layer& layer, ConstTensor in, Tensor out,
                    const EpilogueArgs& epilogue, float* scratch) {
    const WindowParams& w = layer.window;
    const Axis rows{w.strideY, w.kernelH, layer.padTop, in.h};
    const Axis cols{w.strideX, w.kernelW, layer.padLeft, in.w};
    const size_t cin = size_t(in.c), cout = size_t(out.c);
    const size_t depth = size_t(w.kernelH) * size_t(w.kernelW) * cin;
    const size_t pixels = size_t(out.h) * size_t(out.w);
    for (size_t p0 = 0; p0 < pixels; p0 += kGatherPixels) {
        const size_t count = std::min(kGatherPixels, pixels - p0);
        int64_t oy = int64_t(p0 / size_t(out.w)), ox = int64_t(p0 % size_t(out.w));
        for (size_t i = 0; i < count; ++i) {
            const PixelWindow win = pixelWindow(rows, cols, oy, ox);
            float* row = scratch + i * depth;
            const size_t rowFloats = size_t(w.kernelW) * cin;
            if (win.ky0 == 0 && win.ky1 == w.kernelH && win.kx0 == 0 && win.kx1 == w.kernelW) {
                // The whole window inside the input: one contiguous run per kernel row.
                for (int64_t ky = 0; ky < w.kernelH; ++ky)
                    copyFloats(row + size_t(ky) * rowFloats, in.pixel(win.iy0 + ky, win.ix0), rowFloats);
            } else {
                // Taps outside the input are zeros of the patch.
                for (int64_t ky = 0; ky < w.kernelH; ++ky) {
                    float* tapRow = row + size_t(ky) * rowFloats;
                    if (ky < win.ky0 || ky >= win.ky1) {
                        std::fill_n(tapRow, rowFloats, 0.0f);
                        continue;
                    }
                    std::fill_n(tapRow, size_t(win.kx0) * cin, 0.0f);
                    copyFloats(tapRow + size_t(win.kx0) * cin, in.pixel(win.iy0 + ky, win.ix0 + win.kx0),
                               size_t(win.kx1 - win.kx0) * cin);
                    std::fill_n(tapRow + size_t(win.kx1) * cin, size_t(w.kernelW - win.kx1) * cin, 0.0f);
                }
            }
            if (++ox == out.w) {
                ox = 0;
                ++oy;
            }
        }
        EpilogueArgs e = epilogue;
        if (e.residual) e.residual += p0 * e.residualChannels;
        kernels.gemm(
            {scratch, depth, out.data + p0 * cout, count, depth, cout, layer.weights.data(), layer.bias.data(), e});
    }
}

// Output row iy * strideY + ky holds, pixel after pixel, the (kx, co) values
// that input row iy gives for ky: one GEMM per input row and ky writes it whole.
void depthToSpaceTransposeConv2D(const KernelTable& kernels, const Layer& layer, ConstTensor in, Tensor out,
                                 const EpilogueArgs& epilogue) {
    const WindowParams& w = layer.window;
    const size_t cin = size_t(in.c), columns = size_t(w.kernelW) * size_t(out.c);
    const size_t panelFloats = panelCount(columns) * kPanelWidth * cin;  // one ky's panels
    // With few columns most lanes of a GEMM row are padding, so the activation
    // runs afterwards over whole output rows instead.
    const bool rowActivation = columns < kPanelWidth;
    const EpilogueArgs gemmEpilogue{rowActivation ? Act::None : epilogue.act, nullptr, 0, Act::None};
    for (int64_t iy = 0; iy < in.h; ++iy)
        for (int64_t ky = 0; ky < w.kernelH; ++ky) {
            float* row = out.pixel(iy * w.strideY + ky, 0);
            kernels.gemm({in.pixel(iy, 0), cin, row, size_t(in.w), cin, columns,
                          layer.weights.data() + size_t(ky) * panelFloats, layer.bias.data(), gemmEpilogue});
            if (rowActivation && epilogue.act != Act::None)
                kernels.activate(row, row, size_t(in.w) * columns, epilogue.act);
        }
}

}  // namespace fx
