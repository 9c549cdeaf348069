#pragma once
// A network quantised at its source, run in 8-bit integers with the source's
// scales and zero points and TFLite's arithmetic. Tensors are unsigned bytes in
// one arena of their own; the first step quantises the float input, the last
// ones dequantise the outputs into floats. Built by the executor where the
// level has the quantised kernels; a network with a layer that has no integer
// form here is refused (and runs in float).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nn/Model.h"
#include "nn/kernels/KernelTable.h"

namespace fx {

class QuantisedProgram {
public:
    // Null when some layer has no integer form or quantisation the kernels take.
    static std::unique_ptr<QuantisedProgram> build(const ModelDesc& model, const KernelTable& kernels,
                                                   bool shareMemory);

    size_t stepCount() const { return steps_.size(); }
    const char* stepName(size_t i) const;
    // Step i; input is the float input, outputs the two float outputs (the same
    // pointer twice for a network with one output).
    void runStep(size_t i, const float* input, float* output, float* output2);

    // A tensor's bytes and quantisation; with shared memory only the input and
    // the outputs are sure to hold their own values after a run.
    const uint8_t* tensor(int32_t t) const { return arena_.data() + offsets_[size_t(t)]; }
    const TensorQuant& quant(int32_t t) const { return quant_[size_t(t)]; }
    const TensorShape& shape(int32_t t) const { return shapes_[size_t(t)]; }
    size_t arenaBytes() const { return arena_.size() + scratch_.size(); }

    enum class Kind { Quantize, Dequantize, Gemm, GatheredConv, Depthwise, Add, Resize, Pad, Copy };

    struct Step {
        Kind kind = Kind::Copy;
        int32_t input = -1, input2 = -1, output = -1;
        // Convolutions: the window over the input as the step reads it.
        int32_t kernelH = 1, kernelW = 1, strideY = 1, strideX = 1, padTop = 0, padLeft = 0;
        size_t depth = 0;                   // GEMM depth, a multiple of 4
        std::vector<int8_t> panels;         // weights as QuantGemmArgs or QuantDepthwiseArgs take them
        std::vector<RequantLanes> requant;  // per 16 output channels
        bool leftShifts = false;            // some channel's multiplier exceeds 1
        int32_t inZero = 0, outZero = 0, outMin = 0, outMax = 255;
        QuantAddArgs add{};                          // Add: all but the pointers
        int32_t padTopRows = 0, padLeftColumns = 0;  // Pad
    };

    const std::vector<Step>& steps() const { return steps_; }

private:
    QuantisedProgram() = default;
    RequantArgs requant(const Step& s) const;
    uint8_t* bytes(int32_t t) { return arena_.data() + offsets_[size_t(t)]; }

    std::vector<TensorShape> shapes_;
    std::vector<TensorQuant> quant_;
    std::vector<Step> steps_;
    std::vector<size_t> offsets_;
    std::vector<uint8_t> arena_;
    std::vector<uint8_t> scratch_;  // gathered windows, the depthwise kernel's rows, an upscaled Add operand
    const KernelTable* kernels_ = nullptr;
    void (*depthwise_)(const QuantDepthwiseArgs&) = nullptr;  // the form of the depthwise kernel this CPU runs
};

}  // namespace fx
