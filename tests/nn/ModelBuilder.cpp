/*
 * Assembles small models as flat tables, with layers referring to tensors by index and to a shared
 * array of binary16 weights by offset. Tensors have to be added first, because addWeightedLayer
 * sizes its weights from their channel counts. The descriptor comes last: it points into the
 * builder's vectors, and growing those can leave it dangling.
 */
#include "tests/nn/ModelBuilder.h"

#include <cmath>
#include <stdexcept>

namespace fxtest {

uint16_t exactHalf(float value) {
    for (uint32_t bits = 0; bits < 0x10000u; ++bits) {
        const float candidate = fx::halfToFloat(uint16_t(bits));
        // 0.0 and -0.0 compare equal, so the sign bit has to match too. A NaN equals nothing and
        // ends in the throw.
        if (candidate == value && std::signbit(candidate) == std::signbit(value)) return uint16_t(bits);
    }
    throw std::invalid_argument("value has no exact binary16 form");
}

std::vector<uint16_t> randomHalves(size_t count, std::mt19937& rng) {
    std::vector<uint16_t> out(count);
    for (uint16_t& h : out) {
        const uint32_t sign = rng() & 1u, mantissa = rng() & 0x3FFu;
        const uint32_t exponent = rng() % 16 == 0 ? 0u : 9u + rng() % 7u;  // 2^-6 .. 2^0 or subnormal
        // Sign in bit 15, exponent in bits 10 to 14, mantissa below: 0, 15 and 0 give 0x3C00,
        // which is 1.0.
        h = uint16_t(sign << 15 | exponent << 10 | mantissa);
    }
    return out;
}

std::vector<float> randomFloats(size_t count, std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> out(count);
    for (float& v : out) v = dist(rng);
    return out;
}

int32_t ModelBuilder::tensor(int32_t h, int32_t w, int32_t c) {
    tensors.push_back({1, h, w, c});
    return int32_t(tensors.size() - 1);
}

int32_t ModelBuilder::addWeights(const std::vector<uint16_t>& run) {
    const auto offset = int32_t(weights.size());
    weights.insert(weights.end(), run.begin(), run.end());
    return offset;
}

int32_t ModelBuilder::layer(fx::LayerKind kind, int32_t input, int32_t input2, int32_t output,
                            std::initializer_list<int32_t> params) {
    // Parameters the caller leaves out stay zero.
    fx::LayerDesc row{uint32_t(kind), input, input2, output, {}};
    int i = 0;
    for (int32_t p : params) row.params[i++] = p;
    layers.push_back(row);
    return int32_t(layers.size() - 1);
}

fx::ModelDesc ModelBuilder::desc() const {
    return {tensors.data(), int32_t(tensors.size()),
            layers.data(),  int32_t(layers.size()),
            weights.data(), int32_t(weights.size()),
            inputIndex,     outputIndex >= 0 ? outputIndex : int32_t(tensors.size() - 1),
            output2Index,   outputCount};
}

int32_t addWeightedLayer(ModelBuilder& model, fx::LayerKind kind, int32_t input, int32_t output, int32_t strideX,
                         int32_t strideY, int32_t padding, int32_t activation, int32_t kernelH, int32_t kernelW,
                         std::mt19937& rng) {
    const int32_t cout = model.tensors[size_t(output)].c;
    // A depthwise kernel has no input-channel dimension: 3x3 with 4 outputs takes 36 weights,
    // while a Conv2D reading 3 channels takes 108.
    const int32_t cin = kind == fx::LayerKind::DepthwiseConv2D ? 1 : model.tensors[size_t(input)].c;
    const int32_t weightOffset = model.addWeights(randomHalves(size_t(kernelH) * kernelW * cout * cin, rng));
    // One value per output channel, placed right behind the kernel.
    const int32_t biasOffset = model.addWeights(randomHalves(size_t(cout), rng));
    return model.layer(kind, input, -1, output,
                       {strideX, strideY, padding, activation, weightOffset, biasOffset, kernelH, kernelW});
}

}  // namespace fxtest
