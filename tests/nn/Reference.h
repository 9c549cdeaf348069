#pragma once
// Plain scalar evaluation of a model straight from the layer rules: no SIMD, no
// weight rearrangement, every tap bounds-checked. The kernels are compared with it.
#include <vector>

#include "nn/Model.h"

namespace fxtest {

using Buffers = std::vector<std::vector<float>>;

// Output of one layer row given every tensor's current data.
std::vector<float> referenceLayer(const fx::ModelDesc& model, const fx::LayerDesc& row, const Buffers& buffers);

// All tensors after running every row in order on the given input data.
Buffers referenceRun(const fx::ModelDesc& model, const std::vector<float>& input);

}  // namespace fxtest
