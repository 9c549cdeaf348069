// Convolutions that the wide levels run through their panel GEMM: a general
// window, read in place where it lies inside the input and gathered into a
// patch row (zeros outside) where it does not, and a transposed convolution
// whose taps do not overlap as one GEMM row per input pixel stored
// depth-to-space. The gathering and scattering are plain copies; the
// arithmetic is the level's GEMM.
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <utility>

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

bool isOneChannelDepthToSpace(const Layer& l, const TensorShape& in, const TensorShape& out) {
    return isDepthToSpace(l, in, out) && out.c == 1 && l.window.kernelH * l.window.kernelW <= 4;
}

size_t gemmScratchFloats(const Layer& l, const TensorShape& in) {
    if (l.kind == LayerKind::Conv2D && !isPointwise(l))
        return kGatherPixels * size_t(l.window.kernelH) * size_t(l.window.kernelW) * size_t(in.c);
    return 0;
}

void setPatchOffsets(Layer& layer, const TensorShape& in) {
    const WindowParams& w = layer.window;
    const int64_t lastOffset = ((int64_t(w.kernelH) - 1) * in.w + w.kernelW) * in.c;
    layer.patchOffsets.clear();
    if (isPointwise(layer) || lastOffset > INT32_MAX) return;
    for (int32_t ky = 0; ky < w.kernelH; ++ky)
        for (int32_t kx = 0; kx < w.kernelW; ++kx)
            for (int32_t ci = 0; ci < in.c; ++ci) layer.patchOffsets.push_back((ky * in.w + kx) * in.c + ci);
}

namespace {

struct GatheredConv {
    const KernelTable& kernels;
    const Layer& layer;
    ConstTensor in;
    Tensor out;
    EpilogueArgs epilogue;
    float* scratch;
    Axis rows, cols;
    size_t depth;

    // The GEMM over `count` output pixels from pixel p0 on, whose input values
    // `args` already points at.
    void multiply(GemmArgs args, size_t p0, size_t count) const {
        const size_t cout = size_t(out.c);
        args.out = out.data + p0 * cout;
        args.pixels = count;
        args.depth = depth;
        args.cout = cout;
        args.panels = layer.weights.data();
        args.bias = layer.bias.data();
        args.epilogue = epilogue;
        if (args.epilogue.residual) args.epilogue.residual += p0 * epilogue.residualChannels;
        kernels.gemm(args);
    }

    // Pixels [ox0, ox1) of output row oy, each window copied into a patch row
    // (taps outside the input are zeros), kGatherPixels at a time.
    void gathered(int64_t oy, int64_t ox0, int64_t ox1) const {
        const WindowParams& w = layer.window;
        const size_t cin = size_t(in.c), rowFloats = size_t(w.kernelW) * cin;
        for (int64_t start = ox0; start < ox1; start += int64_t(kGatherPixels)) {
            const int64_t end = std::min(ox1, start + int64_t(kGatherPixels));
            for (int64_t ox = start; ox < end; ++ox) {
                const PixelWindow win = pixelWindow(rows, cols, oy, ox);
                float* row = scratch + size_t(ox - start) * depth;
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
            GemmArgs args{};
            args.in = scratch;
            args.inStride = depth;
            multiply(args, size_t(oy) * size_t(out.w) + size_t(start), size_t(end - start));
        }
    }

    // Pixels [ox0, ox1) of output row oy, whose windows lie wholly inside the
    // input: read in place through the patch offsets.
    void inPlace(int64_t oy, int64_t ox0, int64_t ox1) const {
        GemmArgs args{};
        args.in = in.pixel(rows.origin(oy), cols.origin(ox0));
        args.inStride = size_t(layer.window.strideX) * size_t(in.c);
        args.offsets = layer.patchOffsets.data();
        multiply(args, size_t(oy) * size_t(out.w) + size_t(ox0), size_t(ox1 - ox0));
    }
};

// The output positions [first, last) whose windows lie wholly inside the input.
std::pair<int64_t, int64_t> insideSpan(const Axis& axis, int64_t outSize) {
    int64_t first = 0;
    while (first < outSize && axis.origin(first) < 0) ++first;
    int64_t last = first;
    while (last < outSize && axis.origin(last) + axis.kernel <= axis.inSize) ++last;
    return {first, last};
}

}  // namespace

void gatheredConv2D(const KernelTable& kernels, const Layer& layer, ConstTensor in, Tensor out,
                    const EpilogueArgs& epilogue, float* scratch) {
    const WindowParams& w = layer.window;
    const GatheredConv conv{kernels,
                            layer,
                            in,
                            out,
                            epilogue,
                            scratch,
                            {w.strideY, w.kernelH, layer.padTop, in.h},
                            {w.strideX, w.kernelW, layer.padLeft, in.w},
                            size_t(w.kernelH) * size_t(w.kernelW) * size_t(in.c)};
    const auto [rowFirst, rowLast] = insideSpan(conv.rows, out.h);
    const auto [colFirst, colLast] = insideSpan(conv.cols, out.w);
    const bool offsets = !layer.patchOffsets.empty();
    for (int64_t oy = 0; oy < out.h; ++oy) {
        if (!offsets || oy < rowFirst || oy >= rowLast || colFirst >= colLast) {
            conv.gathered(oy, 0, out.w);
            continue;
        }
        conv.gathered(oy, 0, colFirst);
        conv.inPlace(oy, colFirst, colLast);
        conv.gathered(oy, colLast, out.w);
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
