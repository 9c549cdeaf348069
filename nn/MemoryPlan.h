#pragma once
// Places every tensor in one arena. A tensor lives from the layer that writes it
// to the last layer that reads it (the input from the start, the outputs to the
// end); tensors whose lifetimes do not overlap may share space, and an
// element-wise layer writes over a full-size operand that nothing reads after
// it. Offsets and sizes are in bytes; offsets are multiples of kArenaAlignment.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nn/Layer.h"

namespace fx {

constexpr size_t kArenaAlignment = 64;

// The space `bytes` take in the arena: up to the next multiple of kArenaAlignment.
constexpr size_t arenaSpan(size_t bytes) { return (bytes + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment; }

// Bytes one element of the tensor takes in the arena: every tensor holds floats.
inline size_t elementBytes(const TensorShape&) { return sizeof(float); }

// The kinds whose kernels read each element before they write the same element
// of the output (the kernel table's activate may write over `in`, binary over
// `a` or `b`), so that the output may take the place of such an operand.
bool writesInPlace(LayerKind kind);

struct MemoryPlan {
    std::vector<size_t> offsets;  // per tensor
    std::vector<size_t> sizes;    // per tensor: the bytes its elements take
    size_t bytes = 0;             // arena size
};

// Tensors that no layer touches get no space unless `share` is false, in which
// case every tensor gets space of its own. Elements take `elementSize` bytes
// (elementBytes for the float executor, 1 for quantised tensors).
MemoryPlan planMemory(const std::vector<TensorShape>& shapes, const std::vector<Layer>& layers,
                      const std::vector<int32_t>& kept, bool share, size_t elementSize = sizeof(float));

}  // namespace fx
