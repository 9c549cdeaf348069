#pragma once
// One network in the embedded format, owning its three tables and, for a
// network quantised at its source, its quantisation tables.
#include <cstdint>
#include <vector>

#include "nn/Model.h"

namespace fxtool {

struct ConvertedModel {
    std::vector<fx::TensorShape> tensors;
    std::vector<fx::LayerDesc> layers;
    std::vector<uint16_t> weights;
    int32_t inputIndex = 0;
    int32_t outputIndex = 0;
    int32_t output2Index = -1;
    int32_t outputCount = 1;

    // Empty for a float network; otherwise a record per tensor and per layer.
    std::vector<fx::TensorQuant> tensorQuant;
    std::vector<fx::LayerQuant> layerQuant;
    std::vector<int8_t> quantWeights;
    std::vector<float> weightScales;
    std::vector<int32_t> quantBiases;

    bool quantised() const { return !tensorQuant.empty(); }

    // A descriptor that points into this object's tables (valid until the
    // object changes or desc() is called again).
    fx::ModelDesc desc() const {
        quantTables_ = {tensorQuant.data(),  layerQuant.data(),          quantWeights.data(),
                        int32_t(quantWeights.size()), weightScales.data(), int32_t(weightScales.size()),
                        quantBiases.data(),  int32_t(quantBiases.size())};
        return {tensors.data(), int32_t(tensors.size()),
                layers.data(),  int32_t(layers.size()),
                weights.data(), int32_t(weights.size()),
                inputIndex,     outputIndex,
                output2Index,   outputCount,
                quantised() ? &quantTables_ : nullptr};
    }

private:
    mutable fx::QuantTables quantTables_{};
};

}  // namespace fxtool
