#include "tools/convert/ModelSummary.h"

#include <string>

#include "nn/LayerParams.h"

namespace fxtool {

namespace {

std::ostream& operator<<(std::ostream& out, const fx::TensorShape& s) {
    return out << s.n << "x" << s.h << "x" << s.w << "x" << s.c;
}

int64_t elements(const fx::TensorShape& s) { return int64_t(s.n) * s.h * s.w * s.c; }

// The name of a layer kind, or its number when it is none of the known kinds.
std::string kindName(uint32_t kind) {
    return fx::isKnownKind(kind) ? fx::layerKindName(kind) : "kind" + std::to_string(kind);
}

}  // namespace

int64_t multiplyAdds(const ConvertedModel& model) {
    int64_t total = 0;
    for (const fx::LayerDesc& l : model.layers) {
        const fx::TensorShape& in = model.tensors[size_t(l.input)];
        const fx::TensorShape& out = model.tensors[size_t(l.output)];
        const fx::WindowParams w = fx::windowParams(l);
        const int64_t taps = int64_t(w.kernelH) * w.kernelW;
        switch (fx::LayerKind(l.kind)) {
        case fx::LayerKind::Conv2D:
            total += elements(out) * taps * in.c;
            break;
        case fx::LayerKind::DepthwiseConv2D:
            total += elements(out) * taps;
            break;
        case fx::LayerKind::TransposeConv2D:
            total += elements(in) * taps * out.c;
            break;
        default:
            break;
        }
    }
    return total;
}

void printSummary(const ConvertedModel& model, std::ostream& out) {
    int64_t activations = 0;
    for (const fx::TensorShape& s : model.tensors) activations += elements(s);
    out << model.tensors.size() << " tensors, " << model.layers.size() << " layers, " << model.weights.size()
        << " binary16 weights\n"
        << "input  tensor " << model.inputIndex << ": " << model.tensors[size_t(model.inputIndex)] << "\n"
        << "output tensor " << model.outputIndex << ": " << model.tensors[size_t(model.outputIndex)] << "\n";
    if (model.outputCount > 1)
        out << "output tensor " << model.output2Index << ": " << model.tensors[size_t(model.output2Index)] << "\n";
    out << "float activations " << activations << ", multiply-adds per run " << multiplyAdds(model) << "\n"
        << "layer kind input input2 output [params] -> output shape\n";
    for (size_t i = 0; i < model.layers.size(); ++i) {
        const fx::LayerDesc& l = model.layers[i];
        out << i << " " << kindName(l.kind) << " " << l.input << " " << l.input2 << " " << l.output << " [";
        for (int p = 0; p < 8; ++p) out << (p ? " " : "") << l.params[p];
        out << "] -> " << model.tensors[size_t(l.output)] << "\n";
    }
}

}  // namespace fxtool
