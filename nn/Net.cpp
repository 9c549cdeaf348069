#include "nn/Net.h"

#include <algorithm>
#include <string>

#include "nn/Fusion.h"
#include "nn/MemoryPlan.h"
#include "nn/QuantisedProgram.h"
#include "nn/kernels/GemmConvolutions.h"
#include "nn/kernels/Kernels.h"
#include "nn/kernels/Window.h"

namespace fx {
namespace {

void widen(const uint16_t* bits, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i) out[i] = halfToFloat(bits[i]);
}

// Stored Cout x kernelH x kernelW x Cin becomes kernelH x kernelW x Cin x Cout, so
// that the output channels of one tap lie together.
std::vector<float> tapMajorConvWeights(const std::vector<float>& stored, size_t taps, size_t cin, size_t cout) {
    std::vector<float> rearranged(stored.size());
    for (size_t co = 0; co < cout; ++co)
        for (size_t tap = 0; tap < taps; ++tap)
            for (size_t ci = 0; ci < cin; ++ci)
                rearranged[(tap * cin + ci) * cout + co] = stored[(co * taps + tap) * cin + ci];
    return rearranged;
}

Layer loadLayer(const LayerDesc& row, const ModelDesc& model) {
    Layer layer;
    layer.kind = LayerKind(row.kind);
    layer.input = row.input;
    const bool twoInputs =
        layer.kind == LayerKind::Add || layer.kind == LayerKind::Mul || layer.kind == LayerKind::Concat;
    layer.input2 = twoInputs ? row.input2 : -1;  // the word is not read (nor checked) for other kinds
    layer.output = row.output;
    const TensorShape& in = model.tensors[row.input];
    const TensorShape& out = model.tensors[row.output];
    switch (layer.kind) {
    case LayerKind::Resize:
        layer.resize = resizeParams(row);
        break;
    case LayerKind::Pad:
        layer.pad = padParams(row);
        break;
    case LayerKind::Concat:
        layer.concat = concatParams(row);
        break;
    case LayerKind::DepthToSpace:
        layer.depthToSpace = depthToSpaceParams(row);
        break;
    case LayerKind::Add:
    case LayerKind::Mul:
        layer.epilogue.act = modelActivation(layerActivation(row));
        break;
    default:
        break;
    }
    if (!isWindowKind(layer.kind)) return layer;

    const WindowParams& w = layer.window = windowParams(row);
    if (layer.kind != LayerKind::TransposeConv2D) {
        layer.epilogue.act = modelActivation(w.activation);
        if (w.same) {
            layer.padTop = int32_t(samePadBefore(in.h, out.h, w.strideY, w.kernelH));
            layer.padLeft = int32_t(samePadBefore(in.w, out.w, w.strideX, w.kernelW));
        }
    }
    if (!isWeightedKind(layer.kind)) return layer;

    const size_t cout = size_t(out.c);
    const size_t cin = layer.kind == LayerKind::DepthwiseConv2D ? 1 : size_t(in.c);
    const size_t taps = size_t(w.kernelH) * size_t(w.kernelW);
    layer.weights.resize(taps * cout * cin);
    widen(model.weights + w.weightOffset, layer.weights.size(), layer.weights.data());
    if (layer.kind == LayerKind::Conv2D) layer.weights = tapMajorConvWeights(layer.weights, taps, cin, cout);
    layer.bias.assign(cout, 0.0f);
    if (w.biasOffset >= 0) widen(model.weights + w.biasOffset, cout, layer.bias.data());
    return layer;
}

// Tap-major rows (depth x cout) into panels of kPanelWidth output channels, the
// last panel and the bias filled up with zeros.
void packPanels(Layer& l, size_t depth, size_t cout) {
    const size_t panels = (cout + kPanelWidth - 1) / kPanelWidth;
    std::vector<float> packed(panels * depth * kPanelWidth, 0.0f);
    for (size_t k = 0; k < depth; ++k)
        for (size_t co = 0; co < cout; ++co)
            packed[((co / kPanelWidth) * depth + k) * kPanelWidth + co % kPanelWidth] = l.weights[k * cout + co];
    l.weights = std::move(packed);
    l.bias.resize(panels * kPanelWidth, 0.0f);
    l.panels = true;
}

// Stored Cout x kernelH x kernelW x Cin becomes, for each ky, panels of Cin
// rows and (kx, co) columns; the bias of column (kx, co) is the bias of co.
void packDepthToSpace(Layer& l, size_t cin, size_t cout) {
    const size_t kernelH = size_t(l.window.kernelH), kernelW = size_t(l.window.kernelW), columns = kernelW * cout;
    const size_t panelFloats = panelCount(columns) * kPanelWidth * cin;
    std::vector<float> packed(kernelH * panelFloats, 0.0f), bias(panelCount(columns) * kPanelWidth, 0.0f);
    for (size_t ky = 0; ky < kernelH; ++ky)
        for (size_t kx = 0; kx < kernelW; ++kx)
            for (size_t co = 0; co < cout; ++co) {
                const size_t column = kx * cout + co;
                bias[column] = l.bias[co];
                for (size_t ci = 0; ci < cin; ++ci)
                    packed[ky * panelFloats + ((column / kPanelWidth) * cin + ci) * kPanelWidth +
                           column % kPanelWidth] = l.weights[((co * kernelH + ky) * kernelW + kx) * cin + ci];
            }
    l.weights = std::move(packed);
    l.bias = std::move(bias);
    l.panels = true;
}

// Puts the weights of the convolutions that run through the level's GEMM into
// panels; returns the scratch floats they need.
size_t packForGemm(std::vector<Layer>& layers, const std::vector<TensorShape>& shapes) {
    size_t scratch = 0;
    for (Layer& l : layers) {
        const TensorShape& in = shapes[size_t(l.input)];
        const TensorShape& out = shapes[size_t(l.output)];
        const size_t taps = size_t(l.window.kernelH) * size_t(l.window.kernelW);
        if (l.kind == LayerKind::Conv2D) {
            packPanels(l, taps * size_t(in.c), size_t(out.c));
            setPatchOffsets(l, in);
            scratch = std::max(scratch, gemmScratchFloats(l, in));
        } else if (isDepthToSpace(l, in, out) && !isOneChannelDepthToSpace(l, in, out)) {
            packDepthToSpace(l, size_t(in.c), size_t(out.c));
        }
    }
    return scratch;
}

constexpr int32_t kMaxDepthwiseTaps = 25;  // the wide depthwise kernels' limit

}  // namespace

Net::Net() = default;
Net::~Net() = default;

size_t Net::arenaBytes() const { return arenaStorage_.size() + (quantised_ ? quantised_->arenaBytes() : 0); }

size_t Net::elementCount(int32_t t) const {
    const TensorShape& s = shapes_[size_t(t)];
    return size_t(s.h) * size_t(s.w) * size_t(s.c);
}

void Net::unload() {
    shapes_ = {};
    layers_ = {};
    kept_ = {};
    plan_ = {};
    arenaStorage_ = {};
    scratch_ = {};
    arena_ = nullptr;
    inputIndex_ = outputIndex_ = output2Index_ = -1;
    kernels_ = nullptr;
    quantised_.reset();
}

// Running in integers, the float arena holds only what the caller reads and writes.
void Net::placeFloatInputAndOutputs() {
    plan_ = {};
    plan_.offsets.assign(shapes_.size(), 0);
    plan_.sizes.assign(shapes_.size(), 0);
    std::vector<int32_t> placed = {inputIndex_, outputIndex_};
    if (output2Index_ != outputIndex_) placed.push_back(output2Index_);
    for (int32_t t : placed) {
        plan_.offsets[size_t(t)] = plan_.bytes;
        plan_.sizes[size_t(t)] = elementCount(t) * elementBytes(shapes_[size_t(t)]);
        plan_.bytes += arenaSpan(plan_.sizes[size_t(t)]);
    }
    allocateArena();
}

// The vector has room to move the arena's start up to the next aligned address.
void Net::allocateArena() {
    arenaStorage_.assign(plan_.bytes + kArenaAlignment, 0);
    const uintptr_t start = reinterpret_cast<uintptr_t>(arenaStorage_.data());
    arena_ = arenaStorage_.data() + (arenaSpan(start) - start);
}

bool Net::load(const ModelDesc& model, const NetOptions& options, std::string* why) {
    unload();
    if (!validateModel(model, why)) return false;
    try {
        isa_ = usableIsa(options.isa);
        kernels_ = &kernelTable(isa_);
        shapes_.assign(model.tensors, model.tensors + model.tensorCount);
        inputIndex_ = model.inputIndex;
        outputIndex_ = model.outputIndex;
        output2Index_ = model.outputCount >= 2 ? model.output2Index : model.outputIndex;
        if (options.quantised && model.quant && kernels_->quant && kernels_->quant->runsOnThisCpu())
            quantised_ = QuantisedProgram::build(model, *kernels_, options.shareMemory);
        if (quantised_) {
            placeFloatInputAndOutputs();
            return true;
        }
        layers_.reserve(size_t(model.layerCount));
        for (int32_t i = 0; i < model.layerCount; ++i) layers_.push_back(loadLayer(model.layers[i], model));
        kept_ = {inputIndex_, outputIndex_, output2Index_};
        if (options.fuse) fuseLayers(layers_, shapes_, kept_);
        if (kernels_->gemm) scratch_.assign(packForGemm(layers_, shapes_), 0.0f);
        plan_ = planMemory(shapes_, layers_, kept_, options.shareMemory);
        allocateArena();
#ifndef NDEBUG
        // The rules the kernels rely on without checking them: a plan that
        // breaks one would corrupt tensors or read past an allocation. The
        // model is refused, saying why, rather than the host's process ended.
        if (const std::string broken = checkPlan(plan()); !broken.empty()) {
            if (why) *why = "broken plan: " + broken;
            unload();
            return false;
        }
#endif
    } catch (...) {
        unload();
        throw;
    }
    return true;
}

bool Net::run(const std::atomic<bool>* stop) {
    if (quantised_) {
        for (size_t i = 0; i < quantised_->stepCount(); ++i) {
            if (stop && stop->load(std::memory_order_relaxed)) return false;
            quantised_->runStep(i, input(), tensor(outputIndex_), tensor(output2Index_));
        }
        return true;
    }
    for (const Layer& layer : layers_) {
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        runLayer(layer);
    }
    return true;
}

size_t Net::stepCount() const { return quantised_ ? quantised_->stepCount() : layers_.size(); }

const char* Net::stepName(size_t i) const {
    if (quantised_) return quantised_->stepName(i);
    return layerKindName(uint32_t(layers_[i].kind));
}

void Net::runStep(size_t i) {
    if (quantised_)
        quantised_->runStep(i, input(), tensor(outputIndex_), tensor(output2Index_));
    else
        runLayer(layers_[i]);
}

void Net::runLayer(const Layer& layer) {
    auto view = [this](int32_t t) {
        const TensorShape& s = shapes_[size_t(t)];
        return Tensor{tensor(t), s.h, s.w, s.c};
    };
    auto in = [&](int32_t t) {
        const Tensor v = view(t);
        return ConstTensor{v.data, v.h, v.w, v.c};
    };
    EpilogueArgs epilogue{layer.epilogue.act, nullptr, 0,
                          layer.epilogue.residual >= 0 ? layer.epilogue.residualAct : Act::None};
    if (layer.epilogue.residual >= 0) {
        epilogue.residual = tensor(layer.epilogue.residual);
        epilogue.residualChannels = size_t(shapes_[size_t(layer.epilogue.residual)].c);
    }
    const Tensor out = view(layer.output);
    switch (layer.kind) {
    case LayerKind::Conv2D:
        if (layer.panels && isPointwise(layer)) {
            const ConstTensor x = in(layer.input);
            kernels_->gemm({x.data, size_t(x.c), out.data, size_t(out.h) * size_t(out.w), size_t(x.c), size_t(out.c),
                            layer.weights.data(), layer.bias.data(), epilogue});
        } else if (layer.panels) {
            gatheredConv2D(*kernels_, layer, in(layer.input), out, epilogue, scratch_.data());
        } else {
            conv2D(layer, in(layer.input), out, epilogue);
        }
        break;
    case LayerKind::DepthwiseConv2D: {
        const ConstTensor x = in(layer.input);
        const WindowParams& w = layer.window;
        const DepthwiseArgs args{x.data,
                                 x.h,
                                 x.w,
                                 x.c,
                                 out.data,
                                 out.h,
                                 out.w,
                                 layer.weights.data(),
                                 layer.bias.data(),
                                 w.kernelH,
                                 w.kernelW,
                                 w.strideY,
                                 w.strideX,
                                 layer.padTop,
                                 layer.padLeft,
                                 epilogue};
        (w.kernelH * w.kernelW <= kMaxDepthwiseTaps ? kernels_->depthwise : kSse2Kernels.depthwise)(args);
        break;
    }
    case LayerKind::HardSwish:
    case LayerKind::Relu:
    case LayerKind::Relu6:
    case LayerKind::Sigmoid: {
        const Act act = layer.kind == LayerKind::HardSwish ? Act::HardSwish
                        : layer.kind == LayerKind::Relu    ? Act::Relu
                        : layer.kind == LayerKind::Relu6   ? Act::Relu6
                                                           : Act::Sigmoid;
        kernels_->activate(tensor(layer.input), out.data, out.size(), act);
        break;
    }
    case LayerKind::Add:
    case LayerKind::Mul:
        kernels_->binary(binaryArgs(layer, in(layer.input), in(layer.input2), epilogue.residual, out));
        break;
    case LayerKind::GlobalAveragePool:
        globalAveragePool(in(layer.input), layer.input2 >= 0 ? tensor(layer.input2) : nullptr, out);
        break;
    case LayerKind::AveragePool:
    case LayerKind::MaxPool:
        kernels_->pool(poolArgs(layer, in(layer.input), out));
        break;
    case LayerKind::Resize:
        if (layer.resize.nearest)
            resizeNearest(in(layer.input), out);
        else
            kernels_->resizeBilinear(
                resizeArgs(layer, in(layer.input), layer.input2 >= 0 ? tensor(layer.input2) : nullptr, out));
        break;
    case LayerKind::Pad:
        pad(layer, in(layer.input), out);
        break;
    case LayerKind::Copy:
        copy(in(layer.input), out);
        break;
    case LayerKind::Concat:
        concat(layer, in(layer.input), in(layer.input2), out);
        break;
    case LayerKind::DepthToSpace:
        depthToSpace(layer, in(layer.input), out);
        break;
    case LayerKind::TransposeConv2D:
        if (layer.panels) {
            depthToSpaceTransposeConv2D(*kernels_, layer, in(layer.input), out, epilogue);
        } else if (isOneChannelDepthToSpace(layer, shapes_[size_t(layer.input)], shapes_[size_t(layer.output)])) {
            const ConstTensor x = in(layer.input);
            kernels_->depthToSpaceOneChannel({x.data, x.h, x.w, x.c, out.data, layer.weights.data(), layer.bias[0],
                                              layer.window.kernelH, layer.window.kernelW, epilogue.act});
        } else {
            transposeConv2D(layer, in(layer.input), out);  // applies no activation of its own
            if (epilogue.act != Act::None) activateValues(out.data, out.data, out.size(), epilogue.act);
        }
        break;
    }
}

}  // namespace fx
