#include "tests/tools/ArchitectureDescription.h"

namespace fxtest {

namespace {

using fx::LayerKind;

enum class Padding : int32_t { Same = 0, Valid = 1 };
constexpr int32_t kNoAct = 0, kRelu = 1, kRelu6 = 2;

// Appends layer rows, each writing a new tensor, and counts weight runs in
// layer order (weights, then bias) exactly as the format lays them out.
class Builder {
public:
    Builder(int32_t h, int32_t w, int32_t c) { a_.tensors.push_back({1, h, w, c}); }

    int32_t conv(int32_t in, int32_t cout, int32_t k, int32_t stride, Padding p = Padding::Same, int32_t act = kNoAct) {
        const fx::TensorShape s = shape(in);
        return weighted(LayerKind::Conv2D, in, {1, outSize(s.h, k, stride, p), outSize(s.w, k, stride, p), cout}, k,
                        stride, int32_t(p), act, k * k * s.c * cout, cout);
    }
    int32_t depthwise(int32_t in, int32_t k, int32_t stride, Padding p = Padding::Same, int32_t act = kNoAct) {
        const fx::TensorShape s = shape(in);
        return weighted(LayerKind::DepthwiseConv2D, in,
                        {1, outSize(s.h, k, stride, p), outSize(s.w, k, stride, p), s.c}, k, stride, int32_t(p), act,
                        k * k * s.c, s.c);
    }
    int32_t transposeConv(int32_t in, int32_t cout, int32_t k, int32_t stride) {
        const fx::TensorShape s = shape(in);
        return weighted(LayerKind::TransposeConv2D, in, {1, s.h * stride, s.w * stride, cout}, k, stride, 1, 0,
                        k * k * s.c * cout, cout);
    }
    int32_t unary(LayerKind kind, int32_t in) { return add(kind, in, -1, shape(in), {}); }
    int32_t hardSwish(int32_t in) { return unary(LayerKind::HardSwish, in); }
    int32_t relu(int32_t in) { return unary(LayerKind::Relu, in); }
    int32_t sigmoid(int32_t in) { return unary(LayerKind::Sigmoid, in); }
    // Element-wise: the output has the larger operand's shape.
    int32_t binary(LayerKind kind, int32_t a, int32_t b) {
        return add(kind, a, b, elements(shape(a)) >= elements(shape(b)) ? shape(a) : shape(b), {});
    }
    int32_t sum(int32_t a, int32_t b) { return binary(LayerKind::Add, a, b); }
    int32_t product(int32_t a, int32_t b) { return binary(LayerKind::Mul, a, b); }
    int32_t globalPool(int32_t in, bool windowWords) {
        const fx::TensorShape s = shape(in);
        std::vector<int32_t> words;
        if (windowWords) words = {s.w, s.h, 1, 0, 0, -1, s.h, s.w};  // -1: no bias
        return add(LayerKind::GlobalAveragePool, in, -1, {1, 1, 1, s.c}, words);
    }
    int32_t maxPool(int32_t in, int32_t k, int32_t stride) {
        const fx::TensorShape s = shape(in);
        return add(LayerKind::MaxPool, in, -1,
                   {1, outSize(s.h, k, stride, Padding::Same), outSize(s.w, k, stride, Padding::Same), s.c},
                   {stride, stride, 0, 0, 0, -1, k, k});
    }
    int32_t resize(int32_t in, int32_t h, int32_t w, bool nearest) {
        return add(LayerKind::Resize, in, -1, {1, h, w, shape(in).c},
                   nearest ? std::vector<int32_t>{0, 0, 1} : std::vector<int32_t>{0, 1, 0});
    }
    int32_t pad(int32_t in, int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t before, int32_t after) {
        const fx::TensorShape s = shape(in);
        return add(LayerKind::Pad, in, -1, {1, s.h + top + bottom, s.w + left + right, s.c + before + after},
                   {top, bottom, left, right, before, after});
    }
    int32_t reshape(int32_t in, fx::TensorShape to) { return add(LayerKind::Copy, in, -1, to, {}); }
    int32_t appendRows(int32_t a, int32_t b) {  // Concat on axis 1 of 1 x L x k lists: appends
        const fx::TensorShape sa = shape(a), sb = shape(b);
        return add(LayerKind::Concat, a, b, {1, 1, sa.w + sb.w, sa.c}, {0});
    }

    const fx::TensorShape& shape(int32_t t) const { return a_.tensors[size_t(t)]; }
    Architecture finish(int32_t output, int32_t output2 = -1) {
        a_.outputIndex = output;
        a_.output2Index = output2;
        return a_;
    }

private:
    static int32_t outSize(int32_t in, int32_t k, int32_t stride, Padding p) {
        return p == Padding::Same ? (in + stride - 1) / stride : (in - k) / stride + 1;
    }
    static int64_t elements(const fx::TensorShape& s) { return int64_t(s.h) * s.w * s.c; }

    int32_t add(LayerKind kind, int32_t in, int32_t in2, fx::TensorShape out, const std::vector<int32_t>& words) {
        fx::LayerDesc l{uint32_t(kind), in, in2, int32_t(a_.tensors.size()), {}};
        for (size_t i = 0; i < words.size(); ++i) l.params[i] = words[i];
        a_.tensors.push_back(out);
        a_.layers.push_back(l);
        return l.output;
    }
    int32_t weighted(LayerKind kind, int32_t in, fx::TensorShape out, int32_t k, int32_t stride, int32_t padding,
                     int32_t act, int32_t weightValues, int32_t biasValues) {
        int32_t weightOffset = a_.weightCount, biasOffset = weightOffset + weightValues;
        a_.weightCount = biasOffset + biasValues;
        return add(kind, in, -1, out, {stride, stride, padding, act, weightOffset, biasOffset, k, k});
    }

    Architecture a_;
};

// ---- segmentation -----------------------------------------------------------------

struct SegmentationBuilder : Builder {
    using Builder::Builder;
    bool windowWords = false;

    // GlobalAveragePool -> 1x1 C->R (VALID) then Relu -> 1x1 R->C (VALID) then Sigmoid.
    int32_t gate(int32_t x, int32_t reduced) {
        int32_t channels = shape(x).c;
        int32_t g = globalPool(x, windowWords);
        g = relu(conv(g, reduced, 1, 1, Padding::Valid));
        return sigmoid(conv(g, channels, 1, 1, Padding::Valid));
    }
    int32_t squeezeExcite(int32_t x, int32_t reduced) { return product(x, gate(x, reduced)); }

    // Expand, depthwise, optional squeeze-excitation, project; residual when the
    // shape stays. `hardSwish` picks the activation rows of expand and depthwise.
    int32_t block(int32_t x, int32_t expand, int32_t k, int32_t stride, int32_t reduced, int32_t out, bool hardSwishAct,
                  bool residual) {
        auto act = [&](int32_t t) { return hardSwishAct ? hardSwish(t) : relu(t); };
        int32_t y = act(conv(x, expand, 1, 1));
        y = act(depthwise(y, k, stride));
        if (reduced) y = squeezeExcite(y, reduced);
        y = conv(y, out, 1, 1);
        return residual ? sum(y, x) : y;
    }

    int32_t upStep(int32_t x, int32_t skip, int32_t channels) {
        const fx::TensorShape s = shape(x);
        int32_t u = conv(resize(x, s.h * 2, s.w * 2, false), channels, 1, 1, Padding::Valid);
        int32_t v = sum(skip, u);
        int32_t scaledSkip = product(skip, gate(v, channels));
        int32_t w = sum(scaledSkip, u);
        int32_t p = relu(conv(w, channels, 1, 1, Padding::Valid));
        int32_t q = relu(depthwise(p, 3, 1));
        return sum(p, q);
    }
};

}  // namespace

Architecture segmentationArchitecture(int32_t height, int32_t width, bool windowWords) {
    SegmentationBuilder b(height, width, 3);
    b.windowWords = windowWords;
    int32_t stem = b.hardSwish(b.conv(0, 16, 3, 2));
    int32_t block1 = b.block(stem, 16, 3, 2, 8, 16, false, false);
    int32_t x = b.block(block1, 72, 3, 2, 0, 24, false, false);
    int32_t block3 = b.block(x, 88, 3, 1, 0, 24, false, true);
    x = b.block(block3, 96, 5, 2, 24, 32, true, false);
    x = b.block(x, 128, 5, 1, 32, 32, true, true);
    x = b.block(x, 128, 5, 1, 32, 32, true, true);
    x = b.block(x, 96, 5, 1, 24, 32, true, true);
    int32_t e = b.block(x, 96, 5, 1, 24, 32, true, true);

    int32_t pooled = b.globalPool(e, windowWords);
    int32_t f = b.conv(e, 128, 1, 1, Padding::Valid);
    int32_t g = b.conv(pooled, 128, 1, 1, Padding::Valid);
    f = b.relu(f);
    g = b.sigmoid(g);
    x = b.product(f, g);

    x = b.upStep(x, block3, 24);
    x = b.upStep(x, block1, 16);
    x = b.upStep(x, stem, 16);
    return b.finish(b.sigmoid(b.transposeConv(x, 1, 2, 2)));
}

Architecture faceArchitecture() {
    Builder b(128, 128, 3);
    auto block = [&](int32_t x, int32_t out, int32_t stride) {
        int32_t in = b.shape(x).c;
        int32_t d = b.depthwise(x, 3, stride);
        int32_t shortcut = stride == 2 ? b.maxPool(x, 2, 2) : x;
        int32_t t = b.conv(d, out, 1, 1, Padding::Valid);
        if (out != in) shortcut = b.pad(shortcut, 0, 0, 0, 0, 0, out - in);
        return b.relu(b.sum(shortcut, t));
    };
    int32_t x = b.relu(b.conv(0, 24, 5, 2));
    const struct {
        int32_t out, stride;
    } blocks16[] = {{24, 1}, {28, 1}, {32, 2}, {36, 1}, {42, 1}, {48, 2}, {56, 1}, {64, 1}, {72, 1}, {80, 1}, {88, 1}};
    for (const auto& blk : blocks16) x = block(x, blk.out, blk.stride);
    int32_t feature16 = x;
    x = block(x, 96, 2);
    for (int i = 0; i < 4; ++i) x = block(x, 96, 1);
    int32_t feature8 = x;

    int32_t scores16 = b.conv(feature16, 2, 1, 1);
    int32_t scores8 = b.conv(feature8, 6, 1, 1);
    int32_t boxes16 = b.conv(feature16, 32, 1, 1);
    int32_t boxes8 = b.conv(feature8, 96, 1, 1);
    scores16 = b.reshape(scores16, {1, 1, 512, 1});
    scores8 = b.reshape(scores8, {1, 1, 384, 1});
    boxes16 = b.reshape(boxes16, {1, 1, 512, 16});
    boxes8 = b.reshape(boxes8, {1, 1, 384, 16});
    int32_t scores = b.appendRows(scores16, scores8);
    int32_t boxes = b.appendRows(boxes16, boxes8);
    return b.finish(boxes, scores);
}

Architecture depthArchitecture() {
    Builder b(224, 224, 3);
    auto step = [&](int32_t x, int32_t out, int32_t stride) {
        if (stride == 2) x = b.pad(x, 1, 1, 1, 1, 0, 0);
        x = b.depthwise(x, 3, stride, stride == 2 ? Padding::Valid : Padding::Same, kRelu6);
        return b.conv(x, out, 1, 1, Padding::Same, kRelu6);
    };
    int32_t x = b.conv(b.pad(0, 1, 1, 1, 1, 0, 0), 16, 3, 2, Padding::Valid, kRelu6);
    int32_t d1 = x = step(x, 56, 1);
    x = step(x, 88, 2);
    int32_t d2 = x = step(x, 120, 1);
    x = step(x, 144, 2);
    int32_t d3 = x = step(x, 256, 1);
    x = step(x, 408, 2);
    for (int32_t out : {376, 272, 288, 296, 328}) x = step(x, out, 1);
    x = step(x, 480, 2);
    x = step(x, 512, 1);

    auto up = [&](int32_t in, int32_t out, int32_t skip) {
        int32_t y = b.depthwise(in, 5, 1, Padding::Same, kRelu);
        y = b.conv(y, out, 1, 1, Padding::Same, kRelu);
        y = b.resize(y, b.shape(y).h * 2, b.shape(y).w * 2, true);
        return skip < 0 ? y : b.sum(skip, y);
    };
    x = up(x, 200, -1);
    x = up(x, 256, d3);
    x = up(x, 120, d2);
    x = up(x, 56, d1);
    x = up(x, 16, -1);
    return b.finish(b.conv(x, 1, 1, 1, Padding::Same, kRelu));
}

}  // namespace fxtest
