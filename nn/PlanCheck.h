#pragma once
// Checks a loaded net against the rules its kernels rely on and never check
// themselves: tensors live at the same time get bytes of their own (a fused
// residual is read where its convolution runs; an element-wise layer may write
// over an operand it reads for the last time), every layer reads only tensors
// already written, and every read, the whole vectors that the GEMM loads of
// packed weights and biases included, lies inside its allocation.
// Net::load runs it in debug builds; the tests run it on the loads they make.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nn/Layer.h"
#include "nn/MemoryPlan.h"

namespace fx {

struct KernelTable;

// A loaded net as a run sees it: the layers as executed (folded, and packed for
// `kernels`), the shapes they use, the tensors kept for the caller (the input
// first, then the outputs), where the plan put each tensor, and the floats of
// scratch that the gathering convolutions share.
struct PlanView {
    const std::vector<TensorShape>& shapes;
    const std::vector<Layer>& layers;
    const std::vector<int32_t>& kept;
    const MemoryPlan& memory;
    const KernelTable& kernels;
    size_t scratchFloats;
};

// The first rule the plan breaks, naming the layer, the tensors and the bytes;
// empty when every rule holds.
std::string checkPlan(const PlanView& plan);

}  // namespace fx
