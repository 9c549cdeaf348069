#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "nn/LayerParams.h"

namespace fx {
namespace {

// Limits that keep every index product of the kernels far from overflow and a
// hostile table from reserving absurd amounts of memory: 2^28 floats (1 GiB) per
// tensor and for all tensors together.
constexpr int64_t kMaxTensorElements = int64_t(1) << 28;
constexpr int64_t kMaxTotalElements = int64_t(1) << 28;

int64_t elements(const TensorShape& s) { return int64_t(s.h) * s.w * s.c; }

class Validator {
public:
    Validator(const ModelDesc& model, std::string* why) : model_(model), why_(why) {}

    bool validate() {
        if (!checkTables() || !checkTensors() || !checkModelIndices()) return false;
        produced_.assign(size_t(model_.tensorCount), false);
        produced_[size_t(model_.inputIndex)] = true;
        for (int32_t i = 0; i < model_.layerCount; ++i) {
            layer_ = i;
            if (!checkLayer(model_.layers[i])) return false;
        }
        layer_ = -1;
        for (int32_t t = 0; t < model_.tensorCount; ++t)
            if (!produced_[size_t(t)]) return fail("tensor %d is written by no layer", t);
        return !model_.quant || checkQuant(*model_.quant);
    }

private:
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!why_) return false;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        *why_ = layer_ >= 0 ? "layer " + std::to_string(layer_) + " (" + layerKindName(model_.layers[layer_].kind) +
                                  "): " + text
                            : std::string(text);
        return false;
    }

    bool checkTables() {
        if (model_.tensorCount <= 0 || !model_.tensors) return fail("model has no tensor table");
        if (model_.layerCount < 0 || (model_.layerCount > 0 && !model_.layers)) return fail("layer table is missing");
        if (model_.weightCount < 0 || (model_.weightCount > 0 && !model_.weights))
            return fail("weight block is missing");
        return true;
    }

    bool checkTensors() {
        int64_t total = 0;
        for (int32_t t = 0; t < model_.tensorCount; ++t) {
            const TensorShape& s = model_.tensors[t];
            if (s.n != 1) return fail("tensor %d has batch %d, expected 1", t, s.n);
            if (s.h <= 0 || s.w <= 0 || s.c <= 0)
                return fail("tensor %d has a non-positive size %dx%dx%d", t, s.h, s.w, s.c);
            if (int64_t(s.h) * s.w > kMaxTensorElements || elements(s) > kMaxTensorElements)
                return fail("tensor %d is too large (%dx%dx%d)", t, s.h, s.w, s.c);
            total += elements(s);
            if (total > kMaxTotalElements)
                return fail("tensors together exceed %lld floats", (long long)kMaxTotalElements);
        }
        return true;
    }

    bool inRange(int32_t t) const { return t >= 0 && t < model_.tensorCount; }

    bool checkModelIndices() {
        if (!inRange(model_.inputIndex)) return fail("input index %d out of range", model_.inputIndex);
        if (!inRange(model_.outputIndex)) return fail("output index %d out of range", model_.outputIndex);
        if (model_.outputCount >= 2 && !inRange(model_.output2Index))
            return fail("second output index %d out of range", model_.output2Index);
        return true;
    }

    const TensorShape& shape(int32_t t) const { return model_.tensors[t]; }

    bool checkInput(const char* role, int32_t t) {
        if (!inRange(t)) return fail("%s tensor %d out of range", role, t);
        if (!produced_[size_t(t)]) return fail("%s tensor %d is read before any layer writes it", role, t);
        return true;
    }

    bool checkLayer(const LayerDesc& row) {
        if (!isKnownKind(row.kind)) return fail("unknown layer kind %u", row.kind);
        const auto kind = LayerKind(row.kind);
        const bool twoInputs = kind == LayerKind::Add || kind == LayerKind::Mul || kind == LayerKind::Concat;
        if (!checkInput("input", row.input) || (twoInputs && !checkInput("second input", row.input2))) return false;
        if (!inRange(row.output)) return fail("output tensor %d out of range", row.output);
        if (row.output == model_.inputIndex) return fail("writes the model input tensor %d", row.output);
        if (produced_[size_t(row.output)]) return fail("output tensor %d is already written", row.output);
        produced_[size_t(row.output)] = true;

        const TensorShape& in = shape(row.input);
        const TensorShape& out = shape(row.output);
        switch (kind) {
        case LayerKind::Conv2D:
            return checkWindow(row, in, out) && checkWeights(row, in.c, out.c);
        case LayerKind::DepthwiseConv2D:
            return checkSameChannels(in, out) && checkWindow(row, in, out) && checkWeights(row, 1, out.c);
        case LayerKind::AveragePool:
        case LayerKind::MaxPool:
            return checkSameChannels(in, out) && checkWindow(row, in, out);
        case LayerKind::TransposeConv2D:
            if (const WindowParams w = windowParams(row); w.strideX <= 0 || w.strideY <= 0 || w.kernelH <= 0 || w.kernelW <= 0)
                return fail("stride and kernel must be positive");
            return checkWeights(row, in.c, out.c);
        case LayerKind::HardSwish:
        case LayerKind::Relu:
        case LayerKind::Relu6:
        case LayerKind::Sigmoid:
        case LayerKind::Copy:
            if (elements(in) != elements(out))
                return fail("output has %lld elements, input %lld", (long long)elements(out), (long long)elements(in));
            return true;
        case LayerKind::Add:
        case LayerKind::Mul:
            return checkBroadcast(in, out, "first") && checkBroadcast(shape(row.input2), out, "second");
        case LayerKind::GlobalAveragePool:
            if (out.h != 1 || out.w != 1 || out.c != in.c)
                return fail("output is %dx%dx%d, expected 1x1x%d", out.h, out.w, out.c, in.c);
            return true;
        case LayerKind::Resize:
            return checkSameChannels(in, out) && checkResize(row);
        case LayerKind::Pad:
            return checkPad(row, in, out);
        case LayerKind::Concat:
            return checkConcat(row, in, shape(row.input2), out);
        case LayerKind::DepthToSpace:
            return checkDepthToSpace(row, in, out);
        }
        return true;
    }

    bool checkSameChannels(const TensorShape& in, const TensorShape& out) {
        if (in.c != out.c) return fail("output has %d channels, input %d", out.c, in.c);
        return true;
    }

    // Output size from input size, stride and kernel by the padding mode:
    // SAME gives ceil(in / stride), VALID floor((in - kernel) / stride) + 1.
    bool checkWindowAxis(const char* axis, int64_t in, int64_t out, int64_t stride, int64_t kernel, bool same) {
        if (stride <= 0 || kernel <= 0)
            return fail("%s stride %lld and kernel %lld must be positive", axis, (long long)stride, (long long)kernel);
        if (!same && kernel > in)
            return fail("%s kernel %lld exceeds the input size %lld", axis, (long long)kernel, (long long)in);
        const int64_t expected = same ? (in + stride - 1) / stride : (in - kernel) / stride + 1;
        if (out != expected)
            return fail("output %s is %lld, expected %lld for %s padding", axis, (long long)out, (long long)expected,
                        same ? "SAME" : "VALID");
        return true;
    }

    bool checkWindow(const LayerDesc& row, const TensorShape& in, const TensorShape& out) {
        const WindowParams w = windowParams(row);
        return checkWindowAxis("height", in.h, out.h, w.strideY, w.kernelH, w.same) &&
               checkWindowAxis("width", in.w, out.w, w.strideX, w.kernelW, w.same);
    }

    bool checkRun(const char* what, int64_t offset, int64_t count) {
        if (offset < 0 || offset > model_.weightCount || count > model_.weightCount - offset)
            return fail("%s run at %lld of %lld values passes the end of the %d weights", what, (long long)offset,
                        (long long)count, model_.weightCount);
        return true;
    }

    // Weight run of kernelH * kernelW * cout * cin values and a bias run of cout
    // values (or none, biasOffset -1), both inside the weight block.
    bool checkWeights(const LayerDesc& row, int64_t cin, int64_t cout) {
        const WindowParams w = windowParams(row);
        const int64_t factors[] = {w.kernelH, w.kernelW, cout, cin};
        int64_t count = 1;
        for (int64_t f : factors) {
            if (f <= 0) return fail("kernel %dx%d must be positive", w.kernelH, w.kernelW);
            if (count > model_.weightCount / f)
                return fail("weight run is larger than the %d weights", model_.weightCount);
            count *= f;
        }
        if (!checkRun("weight", w.weightOffset, count)) return false;
        if (w.biasOffset == -1) return true;
        if (w.biasOffset < 0) return fail("bias offset %d is neither -1 nor a weight index", w.biasOffset);
        return checkRun("bias", w.biasOffset, cout);
    }

    // ---- quantisation tables ----------------------------------------------------

    static bool positiveFinite(float x) { return std::isfinite(x) && x > 0.0f; }

    bool checkQuantRun(const char* what, int64_t offset, int64_t count, int32_t size) {
        if (offset < 0 || offset > size || count > size - offset)
            return fail("quantised %s run at %lld of %lld values passes the end of its %d", what, (long long)offset,
                        (long long)count, size);
        return true;
    }

    bool checkQuant(const QuantTables& q) {
        if (!q.tensors || (model_.layerCount > 0 && !q.layers)) return fail("quantisation records are missing");
        if (q.weightCount < 0 || q.weightScaleCount < 0 || q.biasCount < 0 || (q.weightCount > 0 && !q.weights) ||
            (q.weightScaleCount > 0 && !q.weightScales) || (q.biasCount > 0 && !q.biases))
            return fail("quantised weight runs are missing");
        for (int32_t t = 0; t < model_.tensorCount; ++t) {
            const TensorQuant& tq = q.tensors[t];
            if (!positiveFinite(tq.scale) || tq.zeroPoint < 0 || tq.zeroPoint > 255)
                return fail("tensor %d has quantisation scale %g and zero point %d", t, double(tq.scale), tq.zeroPoint);
        }
        for (int32_t i = 0; i < model_.layerCount; ++i) {
            layer_ = i;
            const LayerDesc& row = model_.layers[i];
            if (!isWeightedKind(LayerKind(row.kind))) continue;
            const LayerQuant& lq = q.layers[i];
            const WindowParams w = windowParams(row);
            const int64_t cout = shape(row.output).c;
            const int64_t cin = LayerKind(row.kind) == LayerKind::DepthwiseConv2D ? 1 : shape(row.input).c;
            // The float run of the same weights was checked: this count does not overflow.
            const int64_t count = int64_t(w.kernelH) * w.kernelW * cout * cin;
            if (!checkQuantRun("weight", lq.weightOffset, count, q.weightCount) ||
                !checkQuantRun("weight scale", lq.scaleOffset, cout, q.weightScaleCount))
                return false;
            for (int64_t c = 0; c < cout; ++c)
                if (!positiveFinite(q.weightScales[lq.scaleOffset + c]))
                    return fail("weight scale %lld is %g", (long long)c, double(q.weightScales[lq.scaleOffset + c]));
            if (lq.biasOffset != -1 && !checkQuantRun("bias", lq.biasOffset, cout, q.biasCount)) return false;
        }
        layer_ = -1;
        return true;
    }

    bool checkBroadcast(const TensorShape& in, const TensorShape& out, const char* which) {
        if (elements(in) != elements(out) && elements(in) != out.c)
            return fail("%s input has %lld elements, expected %lld or %d", which, (long long)elements(in),
                        (long long)elements(out), out.c);
        return true;
    }

    // The kernels sample nearest neighbours from the top-left corner of each
    // pixel, and bilinearly with alignCorners or halfPixelCenters or neither;
    // any other combination would be computed as something else.
    bool checkResize(const LayerDesc& row) {
        if (row.params[2] != 0 && row.params[2] != 1)
            return fail("resize mode %d is neither bilinear (0) nor nearest (1)", row.params[2]);
        const ResizeParams r = resizeParams(row);
        if (r.nearest && r.alignCorners) return fail("nearest Resize with alignCorners is not supported");
        if (r.nearest && r.halfPixelCenters) return fail("nearest Resize with halfPixelCenters is not supported");
        if (r.alignCorners && r.halfPixelCenters)
            return fail("bilinear Resize with both alignCorners and halfPixelCenters is not supported");
        return true;
    }

    bool checkPad(const LayerDesc& row, const TensorShape& in, const TensorShape& out) {
        const PadParams pad = padParams(row);
        const int64_t top = pad.top, left = pad.left, before = pad.channelsBefore;
        if (top < 0 || left < 0 || before < 0)
            return fail("negative padding %lld, %lld, %lld", (long long)top, (long long)left, (long long)before);
        if (top + in.h > out.h || left + in.w > out.w || before + in.c > out.c)
            return fail("input %dx%dx%d at offset (%lld, %lld, %lld) does not fit the output %dx%dx%d", in.h, in.w,
                        in.c, (long long)top, (long long)left, (long long)before, out.h, out.w, out.c);
        return true;
    }

    bool checkDepthToSpace(const LayerDesc& row, const TensorShape& in, const TensorShape& out) {
        const int64_t block = depthToSpaceParams(row).block;
        if (block < 1 || block > 64) return fail("block size %lld is outside 1..64", (long long)block);
        if (int64_t(out.h) != in.h * block || int64_t(out.w) != in.w * block || int64_t(in.c) != out.c * block * block)
            return fail("%dx%dx%d in blocks of %lld does not give %dx%dx%d", in.h, in.w, in.c, (long long)block, out.h,
                        out.w, out.c);
        return true;
    }

    bool checkConcat(const LayerDesc& row, const TensorShape& a, const TensorShape& b, const TensorShape& out) {
        if (!concatParams(row).channels) {
            if (elements(out) != elements(a) + elements(b))
                return fail("output has %lld elements, inputs %lld + %lld", (long long)elements(out),
                            (long long)elements(a), (long long)elements(b));
            return true;
        }
        if (a.h != b.h || a.w != b.w || out.h != a.h || out.w != a.w || out.c != a.c + b.c)
            return fail("channel join of %dx%dx%d and %dx%dx%d does not give %dx%dx%d", a.h, a.w, a.c, b.h, b.w, b.c,
                        out.h, out.w, out.c);
        return true;
    }

    const ModelDesc& model_;
    std::string* why_;
    std::vector<bool> produced_;
    int32_t layer_ = -1;
};

}  // namespace

bool validateModel(const ModelDesc& model, std::string* why) { return Validator(model, why).validate(); }

}  // namespace fx
