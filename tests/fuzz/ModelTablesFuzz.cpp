// The embedded-table validator, then the executor on what it accepts: a model
// that passes validateModel must load and run without a stray access. Tables are
// decoded from the input (mostly small numbers, now and then a raw 32-bit one);
// the remaining bytes are the binary16 weight block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nn/LayerParams.h"
#include "nn/Model.h"
#include "nn/Net.h"
#include "tests/fuzz/FuzzInput.h"

namespace {

constexpr int kMaxTensors = 12;
constexpr int kMaxLayers = 12;
// Models the validator accepts may still be large; the run is skipped above
// these so that every input finishes in milliseconds.
constexpr double kMaxRunElements = 1 << 20;
constexpr double kMaxRunMultiplyAdds = 2e7;

struct DecodedModel {
    std::vector<fx::TensorShape> tensors;
    std::vector<fx::LayerDesc> layers;
    std::vector<uint16_t> weights;
    fx::ModelDesc desc{};
};

DecodedModel decode(fxfuzz::FuzzInput& in) {
    DecodedModel m;
    const int tensorCount = 1 + int(in.below(kMaxTensors));
    const int layerCount = int(in.below(kMaxLayers + 1));
    auto index = [&] { return in.smallOrRaw(0) % (tensorCount + 2) - 1; };  // -1 .. tensorCount
    for (int t = 0; t < tensorCount; ++t) {
        const int32_t n = in.oneIn(16) ? in.smallOrRaw(-1) : 1;
        m.tensors.push_back({n, in.smallOrRaw(0), in.smallOrRaw(0), in.smallOrRaw(0)});
    }
    for (int l = 0; l < layerCount; ++l) {
        fx::LayerDesc row{};
        row.kind = in.below(19);  // 0 and 18 are no-operations
        row.input = index();
        row.input2 = index();
        row.output = index();
        for (int32_t& p : row.params) p = in.smallOrRaw(-8);
        m.layers.push_back(row);
    }
    const int32_t inputIndex = index();
    const int32_t outputIndex = index();
    const int32_t output2Index = index();
    const int32_t outputCount = in.smallOrRaw(0) % 4;
    m.weights.resize(in.remaining() / 2);
    for (uint16_t& w : m.weights) w = in.take<uint16_t>();
    m.desc = {m.tensors.data(), int32_t(m.tensors.size()),
              m.layers.data(),  int32_t(m.layers.size()),
              m.weights.data(), int32_t(m.weights.size()),
              inputIndex,       outputIndex,
              output2Index,     outputCount};
    return m;
}

double elements(const fx::TensorShape& s) { return double(s.n) * s.h * s.w * s.c; }

bool cheapToRun(const DecodedModel& m) {
    double total = 0, multiplyAdds = 0;
    for (const fx::TensorShape& s : m.tensors) total += elements(s);
    for (const fx::LayerDesc& l : m.layers) {
        if (!fx::isKnownKind(l.kind)) continue;
        const double taps = double(l.params[6]) * l.params[7];
        const double out = elements(m.tensors[size_t(l.output)]);
        const double inChannels = m.tensors[size_t(l.input)].c;
        multiplyAdds += out * (taps > 1 ? taps : 1) * inChannels;
        if (l.kind == uint32_t(fx::LayerKind::TransposeConv2D))
            multiplyAdds += elements(m.tensors[size_t(l.input)]) * taps * m.tensors[size_t(l.output)].c;
    }
    return total <= kMaxRunElements && multiplyAdds <= kMaxRunMultiplyAdds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fxfuzz::FuzzInput in(data, size);
    const DecodedModel model = decode(in);
    std::string why;
    if (!fx::validateModel(model.desc, &why)) {
        if (why.empty()) std::abort();  // a rejection always says why
        return 0;
    }
    if (!cheapToRun(model)) return 0;

    fx::Net net;
    if (!net.load(model.desc)) std::abort();  // load applies the same validation
    float* input = net.input();
    for (size_t i = 0; i < net.inputSize(); ++i) input[i] = float(int(i % 17) - 8) * 0.25f;
    if (!net.run() || net.output() == nullptr || net.outputSize() == 0) std::abort();
    return 0;
}
