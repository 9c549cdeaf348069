#pragma once
// One network in the embedded format, owning its three tables.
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

    // A descriptor that points into this object's tables.
    fx::ModelDesc desc() const {
        return {tensors.data(), int32_t(tensors.size()),
                layers.data(),  int32_t(layers.size()),
                weights.data(), int32_t(weights.size()),
                inputIndex,     outputIndex,
                output2Index,   outputCount};
    }
};

}  // namespace fxtool
