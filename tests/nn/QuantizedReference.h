#pragma once
// Plain integer evaluation of a quantised model by TFLite's rules, written from
// them and not from the kernels: 64-bit products, scalar loops, every tap
// bounds-checked. Tensors are unsigned bytes (an int8 tensor with zero point z
// is stored as uint8 with z + 128, as the model tables record it).
#include <cstdint>
#include <vector>

#include "nn/Model.h"

namespace fxtest {

using ByteBuffers = std::vector<std::vector<uint8_t>>;

// All tensors after quantising the float input and running every row in order.
// Handles Pad, Conv2D, DepthwiseConv2D, Add, nearest Resize and Copy.
ByteBuffers quantizedReferenceRun(const fx::ModelDesc& model, const std::vector<float>& input);

}  // namespace fxtest
