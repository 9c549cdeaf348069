#pragma once
#include <cstdint>

#include "nn/Model.h"

namespace fx {

// Activations a kernel applies to its result. None, Relu and Relu6 are the
// model's own fused activations; HardSwish and Sigmoid come from activation rows
// folded into the layer that produces their input.
enum class Act : int32_t { None, Relu, Relu6, HardSwish, Sigmoid };

// The model's activation word: 1 Relu, 2 Relu6, anything else none.
inline Act modelActivation(int32_t word) {
    return word == int32_t(Activation::Relu) ? Act::Relu : word == int32_t(Activation::Relu6) ? Act::Relu6 : Act::None;
}

}  // namespace fx
