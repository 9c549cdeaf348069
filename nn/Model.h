#pragma once
// The embedded model format: three constant tables per network. The tables are
// generated data, so field order and widths are fixed.
#include <cstdint>
#include <string>

namespace fx {

struct TensorShape {
    int32_t n, h, w, c;
};

enum class LayerKind : uint32_t {
    Conv2D = 1,
    DepthwiseConv2D = 2,
    HardSwish = 3,
    Relu = 4,
    Relu6 = 5,
    Sigmoid = 6,
    Add = 7,
    Mul = 8,
    GlobalAveragePool = 9,
    AveragePool = 10,
    MaxPool = 11,
    Resize = 12,
    Pad = 13,
    Copy = 14,
    Concat = 15,
    TransposeConv2D = 16,
};

enum class Activation : int32_t { None = 0, Relu = 1, Relu6 = 2 };

struct LayerDesc {
    uint32_t kind;
    int32_t input;
    int32_t input2;  // -1 unless two-input kind
    int32_t output;
    int32_t params[8];
};

struct ModelDesc {
    const TensorShape* tensors;
    int32_t tensorCount;
    const LayerDesc* layers;
    int32_t layerCount;
    const uint16_t* weights;  // binary16 bit patterns
    int32_t weightCount;
    int32_t inputIndex;
    int32_t outputIndex;
    int32_t output2Index;  // -1 when there is one output
    int32_t outputCount;
};

// Exact IEEE 754 binary16 -> binary32 widening (NaNs become 0x7FC00000).
float halfToFloat(uint16_t bits);

// Checks every invariant the executor relies on. On a violation returns false and,
// when why is given, says which layer or tensor broke which rule.
bool validateModel(const ModelDesc& model, std::string* why = nullptr);

}  // namespace fx
