#pragma once
// Places every tensor in one arena. A tensor lives from the layer that writes it
// to the last layer that reads it (the input from the start, the outputs to the
// end); tensors whose lifetimes do not overlap may share space, and an
// element-wise layer writes over a full-size operand that nothing reads after
// it. Offsets are in floats and multiples of 16 (64 bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nn/Layer.h"

namespace fx {

struct MemoryPlan {
    std::vector<size_t> offsets;  // per tensor
    size_t floats = 0;            // arena size
};

// Tensors that no layer touches get no space unless `share` is false, in which
// case every tensor gets space of its own.
MemoryPlan planMemory(const std::vector<TensorShape>& shapes, const std::vector<Layer>& layers,
                      const std::vector<int32_t>& kept, bool share);

}  // namespace fx
