#pragma once
// The embedded model format: three constant tables per network, and for a
// network quantised at its source the optional quantisation tables. The tables
// are generated data, so field order and widths are fixed.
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
    DepthToSpace = 17,
};

enum class Activation : int32_t { None = 0, Relu = 1, Relu6 = 2 };

struct LayerDesc {
    uint32_t kind;
    int32_t input;
    int32_t input2;  // -1 unless two-input kind
    int32_t output;
    int32_t params[8];
};

// Real value = scale * (q - zeroPoint) for a stored 8-bit q. Tensors are
// recorded as unsigned: an int8 tensor of the source with zero point z is the
// same numbers as uint8 ones with zero point z + 128.
struct TensorQuant {
    float scale;
    int32_t zeroPoint;
};

// A weighted layer's int8 weights (in the order of the binary16 run), one
// weight scale per output channel and int32 biases in units of input scale x
// weight scale; offsets are -1 for a layer without them.
struct LayerQuant {
    int32_t weightOffset, scaleOffset, biasOffset;
};

// What a quantised network's source stores, to run it in integers: a record
// per tensor and per layer, and the runs they point into.
struct QuantTables {
    const TensorQuant* tensors;  // tensorCount records
    const LayerQuant* layers;    // layerCount records
    const int8_t* weights;
    int32_t weightCount;
    const float* weightScales;
    int32_t weightScaleCount;
    const int32_t* biases;
    int32_t biasCount;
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
    const QuantTables* quant = nullptr;  // null for a float network (and in tables made before it)
};

// Exact IEEE 754 binary16 -> binary32 widening (NaNs become 0x7FC00000).
float halfToFloat(uint16_t bits);

// Checks every invariant the executor relies on. On a violation returns false and,
// when why is given, says which layer or tensor broke which rule.
bool validateModel(const ModelDesc& model, std::string* why = nullptr);

}  // namespace fx
