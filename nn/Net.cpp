#include "nn/Net.h"

#include <algorithm>

#include "nn/kernels/Kernels.h"

namespace fx {
namespace {

bool isWeighted(uint32_t kind) {
    return kind == uint32_t(LayerKind::Conv2D) || kind == uint32_t(LayerKind::DepthwiseConv2D) ||
           kind == uint32_t(LayerKind::TransposeConv2D);
}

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
    layer.kind = row.kind;
    layer.input = row.input;
    layer.input2 = row.input2;
    layer.output = row.output;
    std::copy(row.params, row.params + 8, layer.params);
    if (!isWeighted(row.kind)) return layer;

    const bool depthwise = row.kind == uint32_t(LayerKind::DepthwiseConv2D);
    const size_t cout = size_t(model.tensors[row.output].c);
    const size_t cin = depthwise ? 1 : size_t(model.tensors[row.input].c);
    const size_t taps = size_t(row.params[6]) * size_t(row.params[7]);
    layer.weights.resize(taps * cout * cin);
    widen(model.weights + row.params[4], layer.weights.size(), layer.weights.data());
    if (row.kind == uint32_t(LayerKind::Conv2D)) layer.weights = tapMajorConvWeights(layer.weights, taps, cin, cout);
    layer.bias.assign(cout, 0.0f);
    if (row.params[5] >= 0) widen(model.weights + row.params[5], cout, layer.bias.data());
    return layer;
}

}  // namespace

void Net::clear() {
    shapes = {};
    buffers = {};
    layers = {};
    inputIndex = outputIndex = output2Index = -1;
}

bool Net::load(const ModelDesc& model) {
    clear();
    if (!validateModel(model)) return false;
    try {
        shapes.assign(model.tensors, model.tensors + model.tensorCount);
        buffers.resize(shapes.size());
        for (size_t t = 0; t < shapes.size(); ++t) {
            const TensorShape& s = shapes[t];
            buffers[t].assign(size_t(s.n) * size_t(s.h) * size_t(s.w) * size_t(s.c), 0.0f);
        }
        inputIndex = model.inputIndex;
        outputIndex = model.outputIndex;
        output2Index = model.outputCount >= 2 ? model.output2Index : model.outputIndex;
        layers.reserve(size_t(model.layerCount));
        for (int32_t i = 0; i < model.layerCount; ++i) layers.push_back(loadLayer(model.layers[i], model));
    } catch (...) {
        clear();
        throw;
    }
    return true;
}

bool Net::run(const std::atomic<bool>* stop) {
    auto in = [this](int32_t t) {
        const TensorShape& s = shapes[size_t(t)];
        return ConstTensor{buffers[size_t(t)].data(), s.h, s.w, s.c};
    };
    auto out = [this](int32_t t) {
        const TensorShape& s = shapes[size_t(t)];
        return Tensor{buffers[size_t(t)].data(), s.h, s.w, s.c};
    };
    for (const Layer& layer : layers) {
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        switch (LayerKind(layer.kind)) {
        case LayerKind::Conv2D:
            conv2D(layer, in(layer.input), out(layer.output));
            break;
        case LayerKind::DepthwiseConv2D:
            depthwiseConv2D(layer, in(layer.input), out(layer.output));
            break;
        case LayerKind::HardSwish:
            hardSwish(in(layer.input), out(layer.output));
            break;
        case LayerKind::Relu:
            relu(in(layer.input), out(layer.output));
            break;
        case LayerKind::Relu6:
            relu6(in(layer.input), out(layer.output));
            break;
        case LayerKind::Sigmoid:
            sigmoid(in(layer.input), out(layer.output));
            break;
        case LayerKind::Add:
            add(layer, in(layer.input), in(layer.input2), out(layer.output));
            break;
        case LayerKind::Mul:
            mul(layer, in(layer.input), in(layer.input2), out(layer.output));
            break;
        case LayerKind::GlobalAveragePool:
            globalAveragePool(in(layer.input), out(layer.output));
            break;
        case LayerKind::AveragePool:
            averagePool(layer, in(layer.input), out(layer.output));
            break;
        case LayerKind::MaxPool:
            maxPool(layer, in(layer.input), out(layer.output));
            break;
        case LayerKind::Resize:
            resize(layer, in(layer.input), out(layer.output));
            break;
        case LayerKind::Pad:
            pad(layer, in(layer.input), out(layer.output));
            break;
        case LayerKind::Copy:
            copy(in(layer.input), out(layer.output));
            break;
        case LayerKind::Concat:
            concat(layer, in(layer.input), in(layer.input2), out(layer.output));
            break;
        case LayerKind::TransposeConv2D:
            transposeConv2D(layer, in(layer.input), out(layer.output));
            break;
        default:
            break;  // kind 0 and unknown kinds are no-ops
        }
    }
    return true;
}

}  // namespace fx
