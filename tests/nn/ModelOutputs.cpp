/*
 * Runs the embedded networks on a fixed sine pattern and saves or reloads the results as runs of
 * floats, each led by its count. Writer and reader have to agree on three runs per network: name,
 * first output, second output. Numbers are stored as raw memory, so both builds need the same byte
 * order.
 */
#include "tests/nn/ModelOutputs.h"

#include <cmath>
#include <cstdint>
#include <fstream>

#include "nn/Models.h"

namespace fxtest {
namespace {

std::vector<float> outputValues(const fx::Net& net, int i) {
    return {net.output(i), net.output(i) + net.outputSize(i)};
}

void writeFloats(std::ofstream& out, const std::vector<float>& values) {
    const uint32_t count = uint32_t(values.size());
    out.write(reinterpret_cast<const char*>(&count), sizeof count);
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

bool readFloats(std::ifstream& in, std::vector<float>& values) {
    uint32_t count = 0;
    // The count is checked before the resize, so a damaged one cannot ask for more than 2^26
    // floats, or 256 MiB.
    if (!in.read(reinterpret_cast<char*>(&count), sizeof count) || count > (1u << 26)) return false;
    values.resize(count);
    return bool(in.read(reinterpret_cast<char*>(values.data()), std::streamsize(count * sizeof(float))));
}

}  // namespace

std::vector<ModelOutputs> embeddedModelOutputs(const fx::NetOptions& options) {
    std::vector<ModelOutputs> outputs;
    for (const fx::NamedModel& m : fx::kEmbeddedModels) {
        ModelOutputs o{m.name, {}, {}};
        fx::Net net;
        // A network that has no layers or fails to load still gets its entry, with both outputs
        // empty.
        if (m.model->layerCount > 0 && net.load(*m.model, options)) {
            float* input = net.input();
            for (size_t i = 0; i < net.inputSize(); ++i) input[i] = 0.5f + 0.5f * std::sin(float(i % 9973) * 0.37f);
            net.run();
            o.first = outputValues(net, 0);
            // Equal indices mean there is no separate second output, so it stays empty.
            if (net.outputIndex(1) != net.outputIndex(0)) o.second = outputValues(net, 1);
        }
        outputs.push_back(std::move(o));
    }
    return outputs;
}

bool writeModelOutputs(const std::string& path, const std::vector<ModelOutputs>& outputs) {
    std::ofstream out(path, std::ios::binary);
    for (const ModelOutputs& o : outputs) {
        // One float per character lets the name use the same run format as the values.
        const std::vector<float> name(o.name.begin(), o.name.end());
        writeFloats(out, name);
        writeFloats(out, o.first);
        writeFloats(out, o.second);
    }
    return bool(out);
}

bool readModelOutputs(const std::string& path, std::vector<ModelOutputs>& outputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    outputs.clear();
    std::vector<float> name;
    // A failed read of a name ends the list, while a failure in either output run rejects the
    // file.
    while (readFloats(in, name)) {
        ModelOutputs o;
        o.name.assign(name.begin(), name.end());
        if (!readFloats(in, o.first) || !readFloats(in, o.second)) return false;
        outputs.push_back(std::move(o));
    }
    return !outputs.empty();
}

}  // namespace fxtest
