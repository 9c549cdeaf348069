// The embedded depth network's side of the comparison with ONNX Runtime
// (bench/nn/ort/README.md): `dump DIR` writes the model's rows, its weights
// widened to float, a fixed input and our fp32 output on the widest level, for
// export.js to build the same network in ONNX; `time RUNS` prints the median
// wall-clock ms of RUNS fp32 runs on the calling thread (the caller pins it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "nn/Models.h"
#include "nn/Net.h"

namespace {

const fx::ModelDesc& model() { return fx::kDepthModel; }

void writeFloats(const std::string& path, const float* data, size_t count) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(count * 4));
}

// Values in [0, 1), as the depth network's input normally holds.
std::vector<float> fixedInput(size_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values) v = unit(rng);
    return values;
}

bool loadFloatNet(fx::Net& net) {
    return net.load(model(), {fx::cpuIsa(), true, true, false});
}

int dump(const std::string& dir) {
    const fx::ModelDesc& m = model();
    std::ofstream json(dir + "/model.json");
    json << "{\"input\":" << m.inputIndex << ",\"output\":" << m.outputIndex << ",\"tensors\":[";
    for (int32_t i = 0; i < m.tensorCount; ++i) {
        const fx::TensorShape& s = m.tensors[i];
        json << (i ? "," : "") << "[" << s.n << "," << s.h << "," << s.w << "," << s.c << "]";
    }
    json << "],\"layers\":[";
    for (int32_t i = 0; i < m.layerCount; ++i) {
        const fx::LayerDesc& l = m.layers[i];
        json << (i ? "," : "") << "{\"kind\":" << l.kind << ",\"input\":" << l.input << ",\"input2\":" << l.input2
             << ",\"output\":" << l.output << ",\"params\":[";
        for (int p = 0; p < 8; ++p) json << (p ? "," : "") << l.params[p];
        json << "]}";
    }
    json << "]}\n";
    std::vector<float> weights(size_t(m.weightCount));
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = fx::halfToFloat(m.weights[i]);
    writeFloats(dir + "/weights.f32", weights.data(), weights.size());

    fx::Net net;
    if (!loadFloatNet(net)) return 1;
    const std::vector<float> input = fixedInput(net.inputSize());
    std::copy(input.begin(), input.end(), net.input());
    net.run();
    writeFloats(dir + "/input.f32", input.data(), input.size());
    writeFloats(dir + "/output.f32", net.output(), net.outputSize());
    std::printf("wrote %s/{model.json,weights.f32,input.f32,output.f32} (%s)\n", dir.c_str(), fx::isaName(net.isa()));
    return 0;
}

int time(int runs) {
    fx::Net net;
    if (!loadFloatNet(net)) return 1;
    const std::vector<float> input = fixedInput(net.inputSize());
    std::copy(input.begin(), input.end(), net.input());
    net.run();
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        net.run();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.4f\n", ms[ms.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (model().layerCount == 0) {
        std::fprintf(stderr, "built without the depth network\n");
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return dump(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "time") == 0) return time(std::max(1, std::atoi(argv[2])));
    std::fprintf(stderr, "usage: %s dump DIR | time RUNS\n", argv[0]);
    return 2;
}
