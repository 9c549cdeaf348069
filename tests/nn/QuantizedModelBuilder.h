#pragma once
// A ModelBuilder with quantisation tables: random int8 weights, per-channel
// scales and int32 biases beside the binary16 weights they stand for.
#include <random>

#include "tests/nn/ModelBuilder.h"

namespace fxtest {

struct QuantizedModelBuilder : ModelBuilder {
    std::vector<fx::TensorQuant> tensorQuant;
    std::vector<fx::LayerQuant> layerQuant;
    std::vector<int8_t> quantWeights;
    std::vector<float> weightScales;
    std::vector<int32_t> quantBiases;
    mutable fx::QuantTables tables{};

    int32_t quantTensor(int32_t h, int32_t w, int32_t c, float scale, int32_t zeroPoint);
    // A layer without weights.
    int32_t plainLayer(fx::LayerKind kind, int32_t input, int32_t input2, int32_t output,
                       std::initializer_list<int32_t> params = {});
    // Conv2D or DepthwiseConv2D with random int8 weights and biases.
    int32_t weightedLayer(fx::LayerKind kind, int32_t input, int32_t output, int32_t stride, bool same,
                          int32_t activation, int32_t kernel, std::mt19937& rng);
    fx::ModelDesc desc() const;
};

}  // namespace fxtest
