#pragma once
// The four embedded architectures written out layer by layer from their block
// descriptions, to compare with what the converter makes of the model files.
#include <cstdint>
#include <vector>

#include "nn/Model.h"

namespace fxtest {

struct Architecture {
    std::vector<fx::TensorShape> tensors;
    std::vector<fx::LayerDesc> layers;
    int32_t weightCount = 0;
    int32_t outputIndex = 0;
    int32_t output2Index = -1;
};

// height x width input; `windowWords` stores the pooling window in the global
// average pool rows (the square model) instead of zeros (the wide one).
Architecture segmentationArchitecture(int32_t height, int32_t width, bool windowWords);
Architecture faceArchitecture();
Architecture depthArchitecture();

}  // namespace fxtest
