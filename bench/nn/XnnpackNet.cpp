#include "bench/nn/XnnpackNet.h"

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "nn/LayerParams.h"
#include "nn/kernels/Window.h"

namespace fxbench {
namespace {

using fx::LayerKind;

constexpr size_t kNotExternal = std::numeric_limits<size_t>::max();

struct Clamp {
    float min = -std::numeric_limits<float>::infinity(), max = std::numeric_limits<float>::infinity();
};

Clamp clampOf(int32_t activation) {
    switch (fx::Activation(activation)) {
    case fx::Activation::Relu:
        return {0.0f, std::numeric_limits<float>::infinity()};
    case fx::Activation::Relu6:
        return {0.0f, 6.0f};
    default:
        return {};
    }
}

size_t elements(const fx::TensorShape& s) { return size_t(s.n) * size_t(s.h) * size_t(s.w) * size_t(s.c); }

// SAME padding on one axis: the smaller half before, as the engine does.
struct AxisPad {
    uint32_t before = 0, after = 0;
};

AxisPad samePad(int32_t in, int32_t out, int32_t stride, int32_t kernel) {
    const int64_t total = std::max<int64_t>(0, int64_t(out - 1) * stride + kernel - in);
    const int64_t before = fx::samePadBefore(in, out, stride, kernel);
    return {uint32_t(before), uint32_t(total - before)};
}

// The row's second input; the word is not meaningful for one-input kinds.
int32_t secondInput(const fx::LayerDesc& row) {
    const LayerKind kind = LayerKind(row.kind);
    return kind == LayerKind::Add || kind == LayerKind::Mul || kind == LayerKind::Concat ? row.input2 : -1;
}

bool isNearestResize(const fx::LayerDesc& row) {
    return LayerKind(row.kind) == LayerKind::Resize && fx::resizeParams(row).nearest;
}

}  // namespace

XnnpackNet::~XnnpackNet() {
    for (Step& step : steps_)
        if (step.runtime) xnn_delete_runtime(step.runtime);
    if (subgraph_) xnn_delete_subgraph(subgraph_);
}

float* XnnpackNet::buffer(int32_t tensor) {
    const size_t at = externalOffsets_.empty() ? kNotExternal : externalOffsets_[size_t(tensor)];
    return at == kNotExternal ? nullptr : storage_.data() + at;
}

bool XnnpackNet::build(const fx::ModelDesc& model, std::string* why) {
    model_ = model;
    if (xnn_initialize(nullptr) != xnn_status_success) {
        *why = "xnn_initialize failed (the CPU lacks what XNNPACK needs)";
        return false;
    }
    for (int32_t i = 0; i < model.layerCount; ++i) {
        const bool copy = isNearestResize(model.layers[i]);
        if (copy || steps_.empty() || steps_.back().copy) steps_.push_back({i, i, copy, nullptr});
        steps_.back().endLayer = i + 1;
    }
    if (!placeTensors(why)) return false;
    for (Step& step : steps_)
        if (!step.copy && !buildRuntime(step, why)) return false;
    return true;
}

bool XnnpackNet::run() {
    for (const Step& step : steps_) {
        if (step.copy)
            resizeNearest(model_.layers[step.firstLayer]);
        else if (xnn_invoke_runtime(step.runtime) != xnn_status_success)
            return false;
    }
    return true;
}

// Each output pixel a copy of the input pixel it repeats.
void XnnpackNet::resizeNearest(const fx::LayerDesc& row) {
    const fx::TensorShape& in = model_.tensors[row.input];
    const fx::TensorShape& out = model_.tensors[row.output];
    const float* x = buffer(row.input);
    float* y = buffer(row.output);
    const size_t c = size_t(in.c);
    for (int32_t oy = 0; oy < out.h; ++oy)
        for (int32_t ox = 0; ox < out.w; ++ox) {
            const size_t iy = size_t(oy) * size_t(in.h) / size_t(out.h), ix = size_t(ox) * size_t(in.w) / size_t(out.w);
            std::copy_n(x + (iy * size_t(in.w) + ix) * c, c, y + (size_t(oy) * size_t(out.w) + size_t(ox)) * c);
        }
}

// External, with storage here: the input, the outputs, tensors that more than
// one step reads or writes, and an appending Concat's operands, which lie back
// to back in the Concat's storage so that the Concat itself costs nothing.
bool XnnpackNet::placeTensors(std::string* why) {
    const size_t count = size_t(model_.tensorCount);
    externalOffsets_.assign(count, kNotExternal);
    std::vector<int32_t> lastStep(count, -1), steps(count, 0);
    for (size_t s = 0; s < steps_.size(); ++s)
        for (int32_t i = steps_[s].firstLayer; i < steps_[s].endLayer; ++i) {
            const fx::LayerDesc& row = model_.layers[i];
            for (int32_t t : {row.input, secondInput(row), row.output})
                if (t >= 0 && lastStep[size_t(t)] != int32_t(s)) {
                    lastStep[size_t(t)] = int32_t(s);
                    ++steps[size_t(t)];
                }
        }
    size_t floats = 0;
    auto place = [&](int32_t t) {
        if (externalOffsets_[size_t(t)] != kNotExternal) return;
        externalOffsets_[size_t(t)] = floats;
        floats += elements(model_.tensors[t]);
    };
    for (int32_t i = 0; i < model_.layerCount; ++i) {
        const fx::LayerDesc& row = model_.layers[i];
        if (LayerKind(row.kind) != LayerKind::Concat) continue;
        if (fx::concatParams(row).channels) {
            *why = "layer " + std::to_string(i) + ": a channel Concat is not translated";
            return false;
        }
        place(row.output);
        const size_t at = externalOffsets_[size_t(row.output)];
        externalOffsets_[size_t(row.input)] = at;
        externalOffsets_[size_t(row.input2)] = at + elements(model_.tensors[row.input]);
    }
    place(model_.inputIndex);
    place(model_.outputIndex);
    place(outputIndex2());
    for (size_t t = 0; t < count; ++t)
        if (steps[t] > 1) place(int32_t(t));
    storage_.assign(floats, 0.0f);
    return true;
}

bool XnnpackNet::buildRuntime(Step& step, std::string* why) {
    const size_t count = size_t(model_.tensorCount);
    if (xnn_create_subgraph(uint32_t(count), 0, &subgraph_) != xnn_status_success) {
        *why = "xnn_create_subgraph failed";
        return false;
    }
    // The step's tensors; an external one is the step's output where a layer of
    // the step writes it, its input otherwise.
    std::vector<bool> used(count, false), written(count, false);
    for (int32_t i = step.firstLayer; i < step.endLayer; ++i) {
        const fx::LayerDesc& row = model_.layers[i];
        if (LayerKind(row.kind) == LayerKind::Concat) continue;
        used[size_t(row.input)] = used[size_t(row.output)] = written[size_t(row.output)] = true;
        if (secondInput(row) >= 0) used[size_t(row.input2)] = true;
    }
    valueIds_.assign(count, XNN_INVALID_VALUE_ID);
    std::vector<xnn_external_value> externals;
    for (size_t t = 0; t < count; ++t) {
        if (!used[t]) continue;
        const fx::TensorShape& s = model_.tensors[t];
        const size_t dims[4] = {size_t(s.n), size_t(s.h), size_t(s.w), size_t(s.c)};
        float* data = buffer(int32_t(t));
        const uint32_t flags = !data ? 0 : written[t] ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : XNN_VALUE_FLAG_EXTERNAL_INPUT;
        if (xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, 4, dims, nullptr,
                                    data ? uint32_t(t) : XNN_INVALID_VALUE_ID, flags,
                                    &valueIds_[t]) != xnn_status_success) {
            *why = "tensor " + std::to_string(t) + " rejected";
            return false;
        }
        if (data) externals.push_back({uint32_t(t), data});
    }
    for (int32_t i = step.firstLayer; i < step.endLayer; ++i)
        if (!defineLayer(model_.layers[i], why)) {
            *why = "layer " + std::to_string(i) + ": " + *why;
            return false;
        }
    // No thread pool: XNNPACK runs every operator on the calling thread.
    const bool created = xnn_create_runtime_v2(subgraph_, nullptr, 0, &step.runtime) == xnn_status_success;
    xnn_delete_subgraph(subgraph_);
    subgraph_ = nullptr;
    if (!created || xnn_setup_runtime(step.runtime, externals.size(), externals.data()) != xnn_status_success) {
        *why = "XNNPACK could not set up a runtime";
        return false;
    }
    return true;
}

uint32_t XnnpackNet::constant(const std::vector<size_t>& dims, std::vector<float> values, std::string* why) {
    constants_.push_back(std::move(values));
    uint32_t id = XNN_INVALID_VALUE_ID;
    if (xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, dims.size(), dims.data(), constants_.back().data(),
                                XNN_INVALID_VALUE_ID, 0, &id) != xnn_status_success)
        *why = "constant rejected";
    return id;
}

bool XnnpackNet::defineLayer(const fx::LayerDesc& row, std::string* why) {
    const fx::TensorShape& in = model_.tensors[row.input];
    const fx::TensorShape& out = model_.tensors[row.output];
    const uint32_t x = valueIds_[size_t(row.input)], y = valueIds_[size_t(row.output)];
    auto widened = [&](int32_t offset, size_t count) {
        std::vector<float> values(count, 0.0f);
        if (offset >= 0)
            for (size_t i = 0; i < count; ++i) values[i] = fx::halfToFloat(model_.weights[size_t(offset) + i]);
        return values;
    };
    auto ok = [&](xnn_status status) {
        if (status != xnn_status_success && why->empty()) *why = "XNNPACK rejected the node";
        return status == xnn_status_success && why->empty();
    };
    why->clear();
    const LayerKind kind = LayerKind(row.kind);
    switch (kind) {
    case LayerKind::Conv2D:
    case LayerKind::DepthwiseConv2D:
    case LayerKind::MaxPool: {
        const fx::WindowParams w = fx::windowParams(row);
        const AxisPad py = w.same ? samePad(in.h, out.h, w.strideY, w.kernelH) : AxisPad{};
        const AxisPad px = w.same ? samePad(in.w, out.w, w.strideX, w.kernelW) : AxisPad{};
        const Clamp c = clampOf(w.activation);
        const size_t kh = size_t(w.kernelH), kw = size_t(w.kernelW);
        if (kind == LayerKind::MaxPool)
            return ok(xnn_define_max_pooling_2d(subgraph_, py.before, px.after, py.after, px.before, w.kernelH,
                                                w.kernelW, w.strideY, w.strideX, 1, 1, c.min, c.max, x, y, 0));
        const uint32_t bias = constant({size_t(out.c)}, widened(w.biasOffset, size_t(out.c)), why);
        if (kind == LayerKind::DepthwiseConv2D) {
            const uint32_t filter =
                constant({1, kh, kw, size_t(out.c)}, widened(w.weightOffset, kh * kw * size_t(out.c)), why);
            return ok(xnn_define_depthwise_convolution_2d(subgraph_, py.before, px.after, py.after, px.before,
                                                          w.kernelH, w.kernelW, w.strideY, w.strideX, 1, 1, 1,
                                                          size_t(in.c), c.min, c.max, x, filter, bias, y, 0));
        }
        const uint32_t filter = constant({size_t(out.c), kh, kw, size_t(in.c)},
                                         widened(w.weightOffset, size_t(out.c) * kh * kw * size_t(in.c)), why);
        return ok(xnn_define_convolution_2d(subgraph_, py.before, px.after, py.after, px.before, w.kernelH, w.kernelW,
                                            w.strideY, w.strideX, 1, 1, 1, size_t(in.c), size_t(out.c), c.min, c.max, x,
                                            filter, bias, y, 0));
    }
    case LayerKind::TransposeConv2D: {
        // The engine's transposed convolution crops the padding it needs from
        // the full output, the smaller half before; it applies no activation.
        const fx::WindowParams w = fx::windowParams(row);
        const size_t kh = size_t(w.kernelH), kw = size_t(w.kernelW);
        const int64_t fullH = int64_t(in.h - 1) * w.strideY + w.kernelH,
                      fullW = int64_t(in.w - 1) * w.strideX + w.kernelW;
        if (fullH < out.h || fullW < out.w) {
            *why = "a transposed convolution whose output is larger than its full output is not translated";
            return false;
        }
        const uint32_t top = uint32_t((fullH - out.h) / 2), left = uint32_t((fullW - out.w) / 2);
        const uint32_t bottom = uint32_t(fullH - out.h) - top, right = uint32_t(fullW - out.w) - left;
        const uint32_t bias = constant({size_t(out.c)}, widened(w.biasOffset, size_t(out.c)), why);
        const uint32_t filter = constant({size_t(out.c), kh, kw, size_t(in.c)},
                                         widened(w.weightOffset, size_t(out.c) * kh * kw * size_t(in.c)), why);
        return ok(xnn_define_deconvolution_2d(subgraph_, top, right, bottom, left, 0, 0, w.kernelH, w.kernelW,
                                              w.strideY, w.strideX, 1, 1, 1, size_t(in.c), size_t(out.c), -INFINITY,
                                              INFINITY, x, filter, bias, y, 0));
    }
    case LayerKind::HardSwish:
        return ok(xnn_define_hardswish(subgraph_, x, y, 0));
    case LayerKind::Sigmoid:
        return ok(xnn_define_sigmoid(subgraph_, x, y, 0));
    case LayerKind::Relu:
        return ok(xnn_define_clamp(subgraph_, 0.0f, INFINITY, x, y, 0));
    case LayerKind::Relu6:
        return ok(xnn_define_clamp(subgraph_, 0.0f, 6.0f, x, y, 0));
    case LayerKind::Add:
    case LayerKind::Mul: {
        const Clamp c = clampOf(fx::layerActivation(row));
        const uint32_t x2 = valueIds_[size_t(row.input2)];
        return ok(kind == LayerKind::Add ? xnn_define_add2(subgraph_, c.min, c.max, x, x2, y, 0)
                                         : xnn_define_multiply2(subgraph_, c.min, c.max, x, x2, y, 0));
    }
    case LayerKind::GlobalAveragePool:
        return ok(xnn_define_global_average_pooling_2d(subgraph_, -INFINITY, INFINITY, x, y, 0));
    case LayerKind::Resize: {
        const fx::ResizeParams r = fx::resizeParams(row);
        if (!r.nearest) {
            const uint32_t flags = (r.alignCorners ? XNN_FLAG_ALIGN_CORNERS : 0) |
                                   (r.halfPixelCenters ? 0 : XNN_FLAG_TENSORFLOW_LEGACY_MODE);
            return ok(xnn_define_static_resize_bilinear_2d(subgraph_, size_t(out.h), size_t(out.w), x, y, flags));
        }
        *why = "a nearest resize runs between subgraphs, not in one";
        return false;
    }
    case LayerKind::Pad: {
        const fx::PadParams p = fx::padParams(row);
        const size_t before[4] = {0, size_t(p.top), size_t(p.left), size_t(p.channelsBefore)};
        const size_t after[4] = {0, size_t(p.bottom), size_t(p.right), size_t(p.channelsAfter)};
        return ok(xnn_define_static_constant_pad(subgraph_, before, after, 0.0f, x, y, 0));
    }
    case LayerKind::Copy: {
        const size_t dims[4] = {size_t(out.n), size_t(out.h), size_t(out.w), size_t(out.c)};
        return ok(xnn_define_static_reshape(subgraph_, 4, dims, x, y, 0));
    }
    case LayerKind::Concat:
        return true;  // its inputs already lie in its storage (placeTensors)
    case LayerKind::AveragePool:
    case LayerKind::DepthToSpace:
        break;
    }
    *why = "layer kind " + std::to_string(row.kind) + " is not translated";
    return false;
}

}  // namespace fxbench
