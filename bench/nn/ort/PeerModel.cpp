// Our side of the comparison with ONNX Runtime (bench/nn/ort/README.md): the
// embedded depth network, or a TFLite file converted on the spot (`--model
// FILE [--outputs a,b]`). `dump DIR` writes the model's rows, its weights
// widened to float, an input (fixed noise, or with `--picture FILE` that
// picture box-filtered to the input, 0 to 1) and our fp32 outputs on the
// widest level, for export.js to build the same network in ONNX; `time RUNS`
// prints the median wall-clock ms of RUNS fp32 runs on the calling thread (the
// caller pins it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "nn/Models.h"
#include "nn/Net.h"
#include "tools/ConverterCommands.h"
#include "tools/convert/ModelConverter.h"
#include "tools/run/NetworkInput.h"

namespace {

void writeFloats(const std::string& path, const float* data, size_t count) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(count * 4));
}

// Values in [0, 1), as the networks' inputs normally hold (the detector's
// -1..1 range included).
std::vector<float> fixedInput(size_t count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values) v = unit(rng);
    return values;
}

bool loadFloatNet(fx::Net& net, const fx::ModelDesc& model) {
    return net.load(model, {fx::cpuIsa(), true, true, false});
}

int dump(const fx::ModelDesc& m, const std::string& dir, const std::string& picture) {
    std::ofstream json(dir + "/model.json");
    json << "{\"input\":" << m.inputIndex << ",\"output\":" << m.outputIndex
         << ",\"output2\":" << (m.outputCount >= 2 ? m.output2Index : -1) << ",\"tensors\":[";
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
    if (!loadFloatNet(net, m)) return 1;
    std::vector<float> input = fixedInput(net.inputSize());
    const fx::TensorShape& in = net.shape(net.inputIndex());
    if (!picture.empty()) fxtool::fillNetworkInput(fxtool::loadPicture(picture), in.w, in.h, fxtool::InputRange::Unit, input);
    std::copy(input.begin(), input.end(), net.input());
    net.run();
    writeFloats(dir + "/input.f32", input.data(), input.size());
    writeFloats(dir + "/output.f32", net.output(), net.outputSize());
    if (m.outputCount >= 2) writeFloats(dir + "/output2.f32", net.output(1), net.outputSize(1));
    std::printf("wrote %s/{model.json,weights.f32,input.f32,output*.f32} (%s)\n", dir.c_str(), fx::isaName(net.isa()));
    return 0;
}

int time(const fx::ModelDesc& m, int runs) {
    fx::Net net;
    if (!loadFloatNet(net, m)) return 1;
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
    std::vector<std::string> args(argv + 1, argv + argc);
    fxtool::ConvertedModel converted;
    std::string picture;
    try {
        if (args.size() >= 2 && args[0] == "--picture") {
            picture = args[1];
            args.erase(args.begin(), args.begin() + 2);
        }
        if (args.size() >= 2 && args[0] == "--model") {
            fxtool::ConvertOptions options;
            size_t used = 2;
            if (args.size() >= 4 && args[2] == "--outputs") {
                options.outputs = fxtool::outputNames(args[3]);
                used = 4;
            }
            std::ifstream in(args[1], std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            converted = fxtool::convertModelFile(bytes, options);
            args.erase(args.begin(), args.begin() + long(used));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", args[1].c_str(), e.what());
        return 1;
    }
    const fx::ModelDesc& model = converted.layers.empty() ? fx::kDepthModel : converted.desc();
    if (model.layerCount == 0) {
        std::fprintf(stderr, "built without the depth network\n");
        return 1;
    }
    if (args.size() == 2 && args[0] == "dump") return dump(model, args[1], picture);
    if (args.size() == 2 && args[0] == "time") return time(model, std::max(1, std::atoi(args[1].c_str())));
    std::fprintf(stderr, "usage: %s [--picture FILE] [--model FILE.tflite [--outputs a,b]] dump DIR | time RUNS\n",
                 argv[0]);
    return 2;
}
