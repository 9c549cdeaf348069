#include "tools/convert/ModelConverter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include "nn/LayerParams.h"
#include "tools/convert/ConvertError.h"
#include "tools/convert/Densify.h"
#include "tools/convert/WeightDecoding.h"

namespace fxtool {

namespace {

using fx::LayerKind;
using PadTable = std::array<std::array<int64_t, 2>, 4>;  // before/after for n, h, w, c

constexpr const char* kTransposeConvOperator = "Convolution2DTransposeBias";
constexpr int64_t kMaxElements = INT32_MAX;  // per tensor; the executor allows far fewer

class Converter {
public:
    Converter(const TfliteFile& file, const ConvertOptions& options)
        : file_(file),
          options_(options),
          tensors_(file.tensors),
          alias_(file.tensors.size()),
          produced_(file.tensors.size(), -1),
          foldedPad_(file.operators.size(), false),
          sameConv_(file.operators.size(), false) {
        for (size_t t = 0; t < alias_.size(); ++t) alias_[t] = int32_t(t);
        for (const TfTensor& t : file.tensors)
            if (t.type == TensorType::Int8 && !t.data.empty()) quantisedFile_ = true;
    }

    ConvertedModel run() {
        addInput();
        outputs_ = chooseOutputs(file_, options_);
        live_ = liveOperators(file_, outputs_);
        planPadFolding();
        for (size_t i = 0; i < file_.operators.size(); ++i)
            if (live_[i]) convertOperator(i);
        current_ = SIZE_MAX;
        addOutputs();
        if (!quantOk_ || !quantisedFile_) {
            model_.tensorQuant.clear();
            model_.layerQuant.clear();
            model_.quantWeights.clear();
            model_.weightScales.clear();
            model_.quantBiases.clear();
        }
        return std::move(model_);
    }

private:
    // ---- errors and tensor lookup -------------------------------------------------

    [[noreturn]] void fail(const std::string& what) const {
        if (current_ >= file_.operators.size()) throw ConvertError(what);
        throw ConvertError("operator " + std::to_string(current_) + " (" + operatorName(file_.operators[current_]) +
                           "): " + what);
    }

    const TfTensor& tensor(int32_t t) const { return tensors_[size_t(t)]; }
    std::string tensorLabel(int32_t t) const { return "tensor '" + tensor(t).name + "'"; }

    // The tensor that `t` stands for once dropped operators are skipped.
    int32_t resolve(int32_t t) const { return alias_[size_t(t)]; }

    bool isConstant(int32_t t) const { return !tensor(t).data.empty(); }

    int32_t input(size_t position) const {
        const TfOperator& op = file_.operators[current_];
        if (position >= op.inputs.size() || op.inputs[position] < 0)
            fail("input " + std::to_string(position) + " is missing");
        return op.inputs[position];
    }

    bool hasInput(size_t position) const {
        const TfOperator& op = file_.operators[current_];
        return position < op.inputs.size() && op.inputs[position] >= 0;
    }

    // Index in the converted tensor table of a computed operand.
    int32_t value(size_t position) const {
        int32_t t = resolve(input(position));
        if (produced_[size_t(t)] >= 0) return produced_[size_t(t)];
        if (isConstant(t)) fail("constant operand " + tensorLabel(t) + " is not supported");
        fail("reads " + tensorLabel(t) + " before any operator writes it");
    }

    const TfTensor& constant(size_t position) const {
        int32_t t = resolve(input(position));
        if (!isConstant(t)) fail("needs constant data in " + tensorLabel(t));
        if (tensor(t).sparsity) fail("reads the sparse " + tensorLabel(t) + " without a DENSIFY");
        return tensor(t);
    }

    // The tensor's shape right-aligned to n, h, w, c. Its element count is
    // checked as the dimensions are multiplied, so no later product overflows.
    fx::TensorShape shape4(int32_t t) const {
        const std::vector<int32_t>& dims = tensor(t).shape;
        if (dims.size() > 4)
            fail(tensorLabel(t) + " has rank " + std::to_string(dims.size()) + ", at most 4 is supported");
        int32_t d[4] = {1, 1, 1, 1};
        int64_t count = 1;
        for (size_t i = 0; i < dims.size(); ++i) {
            if (dims[i] <= 0) fail(tensorLabel(t) + " has a dimension of " + std::to_string(dims[i]));
            if (count > kMaxElements / dims[i])
                fail(tensorLabel(t) + " has more than " + std::to_string(kMaxElements) + " elements");
            count *= dims[i];
            d[4 - dims.size() + i] = dims[i];
        }
        if (d[0] != 1) fail(tensorLabel(t) + " has batch " + std::to_string(d[0]) + ", only batch 1 is supported");
        return {d[0], d[1], d[2], d[3]};
    }

    const fx::TensorShape& valueShape(int32_t index) const { return model_.tensors[size_t(index)]; }

    // ---- graph input and output ---------------------------------------------------

    bool activationTypeAllowed(TensorType type) const {
        return type == TensorType::Float32 ||
               (quantisedFile_ && (type == TensorType::Int8 || type == TensorType::UInt8));
    }

    void addInput() {
        if (file_.inputs.size() != 1)
            throw ConvertError("the model has " + std::to_string(file_.inputs.size()) +
                               " inputs, exactly one is supported");
        int32_t t = file_.inputs[0];
        if (!activationTypeAllowed(tensor(t).type))
            throw ConvertError("input tensor '" + tensor(t).name + "' has type " + tensorTypeName(tensor(t).type));
        if (tensor(t).shape.size() != 4) throw ConvertError("input tensor '" + tensor(t).name + "' is not a 4-D image");
        model_.tensors.push_back(shape4(t));
        recordTensorQuant(t);
        produced_[size_t(t)] = 0;
        model_.inputIndex = 0;
    }

    // The file's outputs, or those named in the options, at most two.
    static std::vector<int32_t> chooseOutputs(const TfliteFile& file, const ConvertOptions& options) {
        auto described = [&](int32_t t) {
            std::string text = "'" + file.tensors[size_t(t)].name + "' (";
            for (size_t d = 0; d < file.tensors[size_t(t)].shape.size(); ++d)
                text += (d ? "x" : "") + std::to_string(file.tensors[size_t(t)].shape[d]);
            return text + ")";
        };
        auto list = [&] {
            std::string text;
            for (int32_t t : file.outputs) text += (text.empty() ? "" : ", ") + described(t);
            return text;
        };
        if (options.outputs.empty()) {
            if (file.outputs.empty() || file.outputs.size() > 2)
                throw ConvertError("the model has " + std::to_string(file.outputs.size()) + " outputs" +
                                   (file.outputs.empty() ? "" : " (" + list() + ")") +
                                   ", one or two are supported: choose them by name");
            return file.outputs;
        }
        if (options.outputs.size() > 2)
            throw ConvertError(std::to_string(options.outputs.size()) + " outputs chosen, one or two are supported");
        std::vector<int32_t> chosen;
        for (const std::string& name : options.outputs) {
            auto it = std::find_if(file.outputs.begin(), file.outputs.end(),
                                   [&](int32_t t) { return file.tensors[size_t(t)].name == name; });
            if (it == file.outputs.end())
                throw ConvertError("the model has no output '" + name + "'; its outputs are " + list());
            if (std::find(chosen.begin(), chosen.end(), *it) != chosen.end())
                throw ConvertError("output '" + name + "' is chosen twice");
            chosen.push_back(*it);
        }
        return chosen;
    }

    // The operators the kept outputs depend on, found from the outputs back.
    static std::vector<bool> liveOperators(const TfliteFile& file, const std::vector<int32_t>& outputs) {
        std::vector<int32_t> producer(file.tensors.size(), -1);
        for (size_t i = 0; i < file.operators.size(); ++i)
            for (int32_t t : file.operators[i].outputs) producer[size_t(t)] = int32_t(i);
        std::vector<bool> live(file.operators.size(), false), needed(file.tensors.size(), false);
        std::vector<int32_t> pending = outputs;
        while (!pending.empty()) {
            const int32_t t = pending.back();
            pending.pop_back();
            if (t < 0 || needed[size_t(t)]) continue;
            needed[size_t(t)] = true;
            const int32_t op = producer[size_t(t)];
            if (op < 0 || live[size_t(op)]) continue;
            live[size_t(op)] = true;
            pending.insert(pending.end(), file.operators[size_t(op)].inputs.begin(),
                           file.operators[size_t(op)].inputs.end());
        }
        return live;
    }

    void addOutputs() {
        const std::vector<int32_t>& outs = outputs_;
        int32_t index[2] = {-1, -1};
        for (size_t i = 0; i < outs.size(); ++i) {
            index[i] = produced_[size_t(resolve(outs[i]))];
            if (index[i] < 1)
                throw ConvertError("output tensor '" + tensor(outs[i]).name + "' is not computed by any layer");
        }
        model_.outputIndex = index[0];
        model_.output2Index = index[1];
        model_.outputCount = int32_t(outs.size());
    }

    // ---- layers ---------------------------------------------------------------------

    fx::LayerDesc& addLayer(LayerKind kind, int32_t in, int32_t in2 = -1) {
        const TfOperator& op = file_.operators[current_];
        if (op.outputs.size() != 1) fail("has " + std::to_string(op.outputs.size()) + " outputs, one is supported");
        int32_t out = op.outputs[0];
        if (produced_[size_t(out)] >= 0 || resolve(out) != out || isConstant(out))
            fail(tensorLabel(out) + " is written more than once");
        if (!activationTypeAllowed(tensor(out).type))
            fail(tensorLabel(out) + " has type " + tensorTypeName(tensor(out).type) +
                 (tensor(out).quant.scale.empty() ? "" : " (quantised)") + ", which is not supported here");
        fx::LayerDesc& layer = appendLayer(kind, in, in2, shape4(out), out);
        produced_[size_t(out)] = layer.output;
        return layer;
    }

    // A layer writing a new tensor of `shape`, quantised as the file's tensor
    // `quantOf`: the operator's output, or a step on the way to it.
    fx::LayerDesc& appendLayer(LayerKind kind, int32_t in, int32_t in2, const fx::TensorShape& shape, int32_t quantOf) {
        int32_t index = int32_t(model_.layers.size()) + 1;
        model_.tensors.push_back(shape);
        recordTensorQuant(quantOf);
        model_.layerQuant.push_back({-1, -1, -1});
        fx::LayerDesc layer{};
        layer.kind = uint32_t(kind);
        layer.input = in;
        layer.input2 = in2;
        layer.output = index;
        model_.layers.push_back(layer);
        return model_.layers.back();
    }

    // Drops the operator: its output stands for its first input from now on.
    void dropOperator() {
        const TfOperator& op = file_.operators[current_];
        if (op.outputs.size() != 1) fail("has " + std::to_string(op.outputs.size()) + " outputs, one is supported");
        int32_t in = resolve(input(0));
        int32_t out = op.outputs[0];
        if (produced_[size_t(in)] < 0 && !isConstant(in))
            fail("reads " + tensorLabel(in) + " before any operator writes it");
        if (produced_[size_t(out)] >= 0 || resolve(out) != out || isConstant(out))
            fail(tensorLabel(out) + " is written more than once");
        // A dropped QUANTIZE that changes the numbers (not only int8 to uint8)
        // would need a layer of its own in integers: such a network runs in float.
        if (!isConstant(in)) {
            const fx::TensorQuant a = unsignedQuant(tensor(in)), b = unsignedQuant(tensor(out));
            if (a.scale != b.scale || a.zeroPoint != b.zeroPoint) quantOk_ = false;
        }
        alias_[size_t(out)] = in;
    }

    // ---- quantisation -------------------------------------------------------------

    // The tensor's scale and zero point as unsigned 8-bit numbers; a zero scale
    // when it has no single pair of them.
    static fx::TensorQuant unsignedQuant(const TfTensor& t) {
        const bool eightBit = t.type == TensorType::Int8 || t.type == TensorType::UInt8;
        if (!eightBit || t.quant.scale.size() != 1 || t.quant.zeroPoint.size() != 1) return {0.0f, 0};
        // int8 zero points move up by 128 to their unsigned place; compared before
        // the sum, which a corrupt file's zero point could overflow.
        const int64_t offset = t.type == TensorType::Int8 ? 128 : 0;
        const int64_t raw = t.quant.zeroPoint[0];
        if (raw < -offset || raw > 255 - offset || !(t.quant.scale[0] > 0.0f)) return {0.0f, 0};
        return {t.quant.scale[0], int32_t(raw + offset)};
    }

    void recordTensorQuant(int32_t t) {
        if (!quantisedFile_) return;
        const fx::TensorQuant q = unsignedQuant(tensor(t));
        if (q.scale == 0.0f) quantOk_ = false;
        model_.tensorQuant.push_back(q);
    }

    // The int8 weights, their per-output-channel scales and the int32 biases of
    // the layer just added, when the file stores them so (symmetric weights).
    void recordWeightQuant(const TfTensor& weights, const TfTensor* bias, int channelAxis, int32_t cout) {
        if (!quantisedFile_) return;
        const Quantization& wq = weights.quant;
        const bool perChannel = wq.scale.size() == size_t(cout) && wq.dimension == channelAxis;
        bool usable = weights.type == TensorType::Int8 && (perChannel || wq.scale.size() == 1) &&
                      wq.zeroPoint.size() == wq.scale.size() &&
                      (!bias || (bias->type == TensorType::Int32 && bias->data.size() >= 4 * size_t(cout)));
        for (int64_t z : wq.zeroPoint) usable &= z == 0;
        if (!usable) {
            quantOk_ = false;
            return;
        }
        fx::LayerQuant& q = model_.layerQuant.back();
        q.weightOffset = int32_t(model_.quantWeights.size());
        const auto* w = reinterpret_cast<const int8_t*>(weights.data.data());
        model_.quantWeights.insert(model_.quantWeights.end(), w, w + weights.data.size());
        q.scaleOffset = int32_t(model_.weightScales.size());
        for (int32_t c = 0; c < cout; ++c) model_.weightScales.push_back(wq.scale[perChannel ? size_t(c) : 0]);
        if (bias) {
            q.biasOffset = int32_t(model_.quantBiases.size());
            for (int32_t c = 0; c < cout; ++c) {
                int32_t v;
                std::memcpy(&v, bias->data.data() + 4 * size_t(c), 4);
                model_.quantBiases.push_back(v);
            }
        }
        if (model_.quantWeights.size() > size_t(INT32_MAX)) fail("the int8 weights do not fit 32-bit offsets");
    }

    int32_t activation(int32_t fusedCode) const {
        switch (fusedCode) {
        case fused::None:
            return int32_t(fx::Activation::None);
        case fused::Relu:
            return int32_t(fx::Activation::Relu);
        case fused::Relu6:
            return int32_t(fx::Activation::Relu6);
        default:
            fail("fused activation " + std::to_string(fusedCode) + " is not supported");
        }
    }

    void checkStrides(int32_t strideW, int32_t strideH) const {
        if (strideW < 1 || strideH < 1)
            fail("stride " + std::to_string(strideW) + " x " + std::to_string(strideH) + " is not supported");
    }

    int32_t appendRun(const TfTensor& t, int channelAxis) {
        size_t offset = model_.weights.size();
        appendHalfValues(t, channelAxis, model_.weights);
        if (model_.weights.size() > size_t(INT32_MAX)) fail("the weights do not fit 32-bit offsets");
        return int32_t(offset);
    }

    // Weight then bias run of a weighted layer; weights are Cout x kh x kw x Cin
    // (depthwise: 1 x kh x kw x C) in the file as in the embedded format.
    void addWeighted(LayerKind kind, int32_t strideW, int32_t strideH, bool same, int32_t act) {
        checkStrides(strideW, strideH);
        int32_t in = value(0);
        const TfTensor& weights = constant(1);
        if (weights.shape.size() != 4) fail("weights " + tensorLabel(resolve(input(1))) + " are not 4-D");
        fx::LayerDesc& layer = addLayer(kind, in);
        const fx::TensorShape& inShape = valueShape(in);
        const fx::TensorShape& outShape = valueShape(layer.output);
        bool depthwise = kind == LayerKind::DepthwiseConv2D;
        int32_t cout = depthwise ? weights.shape[3] : weights.shape[0];
        int32_t cin = depthwise ? 1 : weights.shape[3];
        if (depthwise && (weights.shape[0] != 1 || cout != inShape.c))
            fail("depthwise weights with a depth multiplier other than 1 are not supported");
        if (cout != outShape.c || (!depthwise && cin != inShape.c))
            fail("weights of shape " + std::to_string(weights.shape[0]) + "x" + std::to_string(weights.shape[1]) + "x" +
                 std::to_string(weights.shape[2]) + "x" + std::to_string(weights.shape[3]) +
                 " do not match the input and output channels");

        fx::WindowParams window;
        window.strideX = strideW;
        window.strideY = strideH;
        window.same = same;
        window.activation = act;
        window.weightOffset = appendRun(weights, depthwise ? 3 : 0);
        window.kernelH = weights.shape[1];
        window.kernelW = weights.shape[2];
        const TfTensor* quantBias = nullptr;
        if (hasInput(2)) {
            const TfTensor& bias = constant(2);
            int64_t count = 1;
            for (int32_t d : bias.shape)
                if ((count *= std::max(d, 0)) > cout) break;  // stays far from overflow
            if (count != cout)
                fail("bias " + tensorLabel(resolve(input(2))) + " does not hold one value per output channel");
            window.biasOffset = appendRun(bias, 0);
            quantBias = &bias;
        }
        if (kind == LayerKind::TransposeConv2D) quantOk_ = false;  // no integer kernel for it
        recordWeightQuant(weights, quantBias, depthwise ? 3 : 0, cout);
        fx::storeWindowParams(layer, window);
    }

    // A sparse constant becomes a dense one now: its reader finds plain data.
    void convertDensify() {
        const TfOperator& op = file_.operators[current_];
        const int32_t in = resolve(input(0));
        if (!isConstant(in) || !tensor(in).sparsity) fail(tensorLabel(in) + " is no sparse constant");
        if (op.outputs.size() != 1) fail("has " + std::to_string(op.outputs.size()) + " outputs, one is supported");
        const int32_t out = op.outputs[0];
        if (produced_[size_t(out)] >= 0 || resolve(out) != out || isConstant(out))
            fail(tensorLabel(out) + " is written more than once");
        if (tensor(out).type != tensor(in).type || tensor(out).shape != tensor(in).shape)
            fail(tensorLabel(out) + " differs from its sparse input in type or shape");
        dense_.push_back(densify(tensor(in)));
        tensors_[size_t(out)].data = dense_.back();
        tensors_[size_t(out)].quant = tensor(in).quant;
    }

    void convertConvolution(const TfOperator& op) {
        const OperatorOptions& o = op.options;
        if (o.dilationW != 1 || o.dilationH != 1)
            fail("dilation " + std::to_string(o.dilationW) + " x " + std::to_string(o.dilationH) + " is not supported");
        bool depthwise = op.builtinCode == op::DepthwiseConv2D;
        if (depthwise && o.depthMultiplier != 1)
            fail("depth multiplier " + std::to_string(o.depthMultiplier) + " is not supported");
        const bool same = sameConv_[current_] || o.padding == 0 || explicitlyPadded(op);
        addWeighted(depthwise ? LayerKind::DepthwiseConv2D : LayerKind::Conv2D, o.strideW, o.strideH, same,
                    activation(o.activation));
    }

    // An int8 file pads explicitly and marks every convolution VALID. Its 1 x 1
    // stride-1 convolutions need no padding either way and are stored SAME, like
    // the stride-1 convolutions whose PAD was folded.
    bool explicitlyPadded(const TfOperator& op) const {
        const std::vector<int32_t>& kernel = tensor(resolve(input(1))).shape;
        return quantisedFile_ && op.options.strideW == 1 && op.options.strideH == 1 && kernel.size() == 4 &&
               kernel[1] == 1 && kernel[2] == 1;
    }

    void convertTransposeConvolution(const TfOperator& op) {
        if (op.customOptions.size() < 12)
            fail("custom options hold " + std::to_string(op.customOptions.size()) + " bytes, 12 expected");
        int32_t words[3];  // padding, stride w, stride h
        std::memcpy(words, op.customOptions.data(), sizeof words);
        addWeighted(LayerKind::TransposeConv2D, words[1], words[2], false, 0);
    }

    void convertPool(const TfOperator& op) {
        const OperatorOptions& o = op.options;
        checkStrides(o.strideW, o.strideH);
        if (o.filterW < 1 || o.filterH < 1)
            fail("window " + std::to_string(o.filterW) + " x " + std::to_string(o.filterH) + " is not supported");
        int32_t in = value(0);
        const fx::TensorShape inShape = valueShape(in);
        int32_t act = activation(o.activation);
        bool fullWindow = o.padding != 0 && o.filterH == inShape.h && o.filterW == inShape.w;
        LayerKind kind = op.builtinCode == op::MaxPool2D ? LayerKind::MaxPool
                         : (fullWindow && act == 0)      ? LayerKind::GlobalAveragePool
                                                         : LayerKind::AveragePool;
        fx::LayerDesc& layer = addLayer(kind, in);
        fx::WindowParams window;
        window.strideX = o.strideW;
        window.strideY = o.strideH;
        window.same = o.padding == 0;
        window.activation = act;
        window.kernelH = o.filterH;
        window.kernelW = o.filterW;
        fx::storeWindowParams(layer, window);
    }

    std::vector<int64_t> integers(const TfTensor& t) const {
        size_t size = t.type == TensorType::Int32 ? 4 : t.type == TensorType::Int64 ? 8 : 0;
        if (size == 0 || t.data.size() % size != 0) fail("tensor '" + t.name + "' is not an integer list");
        std::vector<int64_t> values(t.data.size() / size);
        for (size_t i = 0; i < values.size(); ++i) {
            if (size == 4) {
                int32_t v;
                std::memcpy(&v, t.data.data() + 4 * i, 4);
                values[i] = v;
            } else {
                std::memcpy(&values[i], t.data.data() + 8 * i, 8);
            }
        }
        return values;
    }

    void convertMean(const TfOperator& op) {
        std::vector<int64_t> axes = integers(constant(1));
        bool heightAndWidth = axes.size() == 2 && ((axes[0] == 1 && axes[1] == 2) || (axes[0] == 2 && axes[1] == 1));
        if (!heightAndWidth || !op.options.keepDims || tensor(resolve(input(0))).shape.size() != 4)
            fail("only a mean over height and width with kept dimensions is supported");
        addLayer(LayerKind::GlobalAveragePool, value(0));
    }

    // The operator's 4 x 2 pad table, rows right-aligned to n, h, w, c.
    PadTable padTable() const {
        std::vector<int64_t> values = integers(constant(1));
        size_t rank = tensor(resolve(input(0))).shape.size();
        if (values.size() != 2 * rank || rank > 4) fail("the pad table does not have two entries per dimension");
        PadTable table{};
        for (size_t d = 0; d < rank; ++d) {
            for (size_t side = 0; side < 2; ++side) {
                int64_t v = values[2 * d + side];
                if (v < 0 || v > INT32_MAX) fail("pad amount " + std::to_string(v) + " is not supported");
                table[4 - rank + d][side] = v;
            }
        }
        if (table[0][0] != 0 || table[0][1] != 0) fail("padding the batch dimension is not supported");
        return table;
    }

    void convertPad() {
        PadTable table = padTable();
        fx::LayerDesc& layer = addLayer(LayerKind::Pad, value(0));
        fx::storePadParams(layer, {int32_t(table[1][0]), int32_t(table[1][1]), int32_t(table[2][0]),
                                   int32_t(table[2][1]), int32_t(table[3][0]), int32_t(table[3][1])});
    }

    // The executor samples nearest neighbours from each pixel's top-left corner
    // only, and bilinearly with at most one of the two flags.
    void convertResize(const TfOperator& op) {
        const bool nearest = op.builtinCode == op::ResizeNearestNeighbor;
        const bool alignCorners = op.options.alignCorners, halfPixelCenters = op.options.halfPixelCenters;
        if (nearest && alignCorners) fail("align_corners is not supported");
        if (nearest && halfPixelCenters) fail("half_pixel_centers is not supported");
        if (alignCorners && halfPixelCenters) fail("align_corners together with half_pixel_centers is not supported");
        fx::LayerDesc& layer = addLayer(LayerKind::Resize, value(0));
        fx::storeResizeParams(layer, {alignCorners, halfPixelCenters, nearest});
    }

    static int64_t elements(const fx::TensorShape& s) { return int64_t(s.n) * s.h * s.w * s.c; }

    void convertReshape() {
        fx::LayerDesc& layer = addLayer(LayerKind::Copy, value(0));
        if (elements(valueShape(layer.input)) != elements(valueShape(layer.output)))
            fail("input and output hold different numbers of elements");
    }

    // A join of n tensors becomes n - 1 joins of two, each adding the next input
    // to the ones before it.
    void convertConcatenation(const TfOperator& op) {
        if (op.inputs.size() < 2) fail("joins " + std::to_string(op.inputs.size()) + " tensors, at least two are needed");
        if (activation(op.options.activation) != 0) fail("a fused activation is not supported");
        if (op.outputs.size() != 1) fail("has " + std::to_string(op.outputs.size()) + " outputs, one is supported");
        const int32_t out = op.outputs[0];
        const int32_t rank = int32_t(tensor(out).shape.size());
        // The axis is counted in the output's dimensions, so the inputs must have as many.
        for (size_t i = 0; i < op.inputs.size(); ++i) {
            size_t inputRank = tensor(resolve(input(i))).shape.size();
            if (inputRank != size_t(rank))
                fail("input " + std::to_string(i) + " has rank " + std::to_string(inputRank) + ", the output rank " +
                     std::to_string(rank));
        }
        int32_t axis = op.options.axis < 0 ? op.options.axis + rank : op.options.axis;
        if (axis < 0 || axis >= rank) fail("axis " + std::to_string(op.options.axis) + " is out of range");
        // The innermost axis is the channel axis of the 4-D view.
        const bool channels = axis == rank - 1;
        if (!channels) {
            // Any other axis appends the data, which is right only when every
            // dimension in front of the axis is 1.
            for (size_t i = 0; i < op.inputs.size(); ++i)
                for (int32_t d = 0; d < axis; ++d)
                    if (tensor(resolve(input(i))).shape[size_t(d)] != 1)
                        fail("joining along axis " + std::to_string(axis) +
                             " of data with leading dimensions other than 1 is not supported");
        }
        // The joined part so far: the output's shape with the axis as long as the inputs joined.
        fx::TensorShape joined = shape4(out);
        int32_t* length = &joined.n + (4 - rank + axis);
        *length = tensor(resolve(input(0))).shape[size_t(axis)];
        int32_t sum = value(0);
        for (size_t i = 1; i < op.inputs.size(); ++i) {
            const bool last = i + 1 == op.inputs.size();
            *length += tensor(resolve(input(i))).shape[size_t(axis)];
            fx::LayerDesc& layer = last ? addLayer(LayerKind::Concat, sum, value(i))
                                        : appendLayer(LayerKind::Concat, sum, value(i), joined, out);
            fx::storeConcatParams(layer, {channels});
            sum = layer.output;
        }
    }

    void convertDepthToSpace(const TfOperator& op) {
        if (op.options.blockSize < 1) fail("block size " + std::to_string(op.options.blockSize) + " is not supported");
        fx::LayerDesc& layer = addLayer(LayerKind::DepthToSpace, value(0));
        fx::storeDepthToSpaceParams(layer, {op.options.blockSize});
    }

    void convertOperator(size_t index) {
        current_ = index;
        const TfOperator& op = file_.operators[index];
        switch (op.builtinCode) {
        case op::Dequantize:
        case op::Quantize:
            return dropOperator();
        case op::Densify:
            return convertDensify();
        case op::Conv2D:
        case op::DepthwiseConv2D:
            return convertConvolution(op);
        case op::HardSwish:
            addLayer(LayerKind::HardSwish, value(0));
            return;
        case op::Relu:
            addLayer(LayerKind::Relu, value(0));
            return;
        case op::Relu6:
            addLayer(LayerKind::Relu6, value(0));
            return;
        case op::Logistic:
            addLayer(LayerKind::Sigmoid, value(0));
            return;
        case op::Add:
        case op::Mul: {
            int32_t act = activation(op.options.activation);
            fx::LayerDesc& layer =
                addLayer(op.builtinCode == op::Add ? LayerKind::Add : LayerKind::Mul, value(0), value(1));
            fx::storeLayerActivation(layer, act);
            return;
        }
        case op::AveragePool2D:
        case op::MaxPool2D:
            return convertPool(op);
        case op::Mean:
            return convertMean(op);
        case op::ResizeBilinear:
        case op::ResizeNearestNeighbor:
            return convertResize(op);
        case op::Pad:
            return foldedPad_[index] ? dropOperator() : convertPad();
        case op::Reshape:
            return convertReshape();
        case op::Concatenation:
            return convertConcatenation(op);
        case op::DepthToSpace:
            return convertDepthToSpace(op);
        case op::Custom:
            if (op.customCode == kTransposeConvOperator) return convertTransposeConvolution(op);
            break;
        default:
            break;
        }
        fail("unsupported operator");
    }

    // ---- PAD folding ----------------------------------------------------------------

    // A PAD whose only reader is a stride-1 VALID convolution and which pads
    // (k - 1) / 2 on each side of height and width, and nothing else, is the
    // same as running that convolution with SAME padding.
    void planPadFolding() {
        const auto& ops = file_.operators;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (!live_[i] || ops[i].builtinCode != op::Pad || ops[i].outputs.size() != 1) continue;
            int32_t padded = ops[i].outputs[0];
            std::optional<size_t> reader;
            bool foldable = true;
            for (int32_t out : outputs_) foldable &= out != padded;
            for (size_t j = 0; j < ops.size() && foldable; ++j)
                if (live_[j])
                    for (int32_t in : ops[j].inputs)
                        if (in == padded) {
                            foldable = !reader && j > i;
                            reader = j;
                        }
            if (!foldable || !reader) continue;
            const TfOperator& conv = ops[*reader];
            bool convolution = conv.builtinCode == op::Conv2D || conv.builtinCode == op::DepthwiseConv2D;
            const OperatorOptions& o = conv.options;
            if (!convolution || conv.inputs.size() < 2 || conv.inputs[0] != padded || conv.inputs[1] < 0 ||
                o.padding == 0 || o.strideW != 1 || o.strideH != 1)
                continue;
            const std::vector<int32_t>& kernel = tensor(conv.inputs[1]).shape;
            if (kernel.size() != 4) continue;
            current_ = i;
            PadTable table;
            try {
                table = padTable();
            } catch (const ConvertError&) {
                continue;  // reported when the PAD itself is converted
            }
            int64_t padH = (int64_t(kernel[1]) - 1) / 2, padW = (int64_t(kernel[2]) - 1) / 2;
            PadTable same{{{0, 0}, {padH, padH}, {padW, padW}, {0, 0}}};
            if (kernel[1] % 2 == 1 && kernel[2] % 2 == 1 && table == same) {
                foldedPad_[i] = true;
                sameConv_[*reader] = true;
            }
        }
    }

    const TfliteFile& file_;
    const ConvertOptions& options_;
    std::vector<int32_t> outputs_;  // the kept graph outputs
    std::vector<bool> live_;        // per operator: a kept output depends on it
    std::vector<TfTensor> tensors_;          // the file's, with densified constants' data
    std::deque<std::vector<uint8_t>> dense_;  // that data
    ConvertedModel model_;
    std::vector<int32_t> alias_;     // per file tensor: the tensor it stands for
    std::vector<int32_t> produced_;  // per file tensor: index in the converted table, or -1
    std::vector<bool> foldedPad_;    // per operator
    std::vector<bool> sameConv_;     // per operator
    bool quantisedFile_ = false;
    bool quantOk_ = true;  // every tensor and weight of a quantised file has what the integer path needs
    size_t current_ = SIZE_MAX;  // the operator being converted; none while the graph input is read
};

}  // namespace

ConvertedModel convertModel(const TfliteFile& file, const ConvertOptions& options) {
    return Converter(file, options).run();
}

ConvertedModel convertModelFile(std::span<const uint8_t> bytes, const ConvertOptions& options) {
    ConvertedModel model = convertModel(readTflite(bytes), options);
    std::string why;
    if (!fx::validateModel(model.desc(), &why)) throw ConvertError("the converted model is invalid: " + why);
    return model;
}

}  // namespace fxtool
