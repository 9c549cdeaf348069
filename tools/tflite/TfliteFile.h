#pragma once
// The parts of a TFLite model file that the converter needs, read into plain
// records. Only the first subgraph is read; buffers are views into the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fxtool {

enum class TensorType : int8_t {
    Float32 = 0,
    Float16 = 1,
    Int32 = 2,
    UInt8 = 3,
    Int64 = 4,
    Int8 = 9,
};

struct Quantization {
    std::vector<float> scale;
    std::vector<int64_t> zeroPoint;
    int32_t dimension = 0;
};

// How a sparse constant stores its values: its dimensions (the shape's, then
// one per block dimension) in traversal order, the shape dimension each block
// dimension splits, and per traversed dimension either its dense size or, for
// a compressed one, each outer position's segment of its index list.
struct SparseDimension {
    bool compressed = false;
    int32_t denseSize = 0;
    std::vector<int32_t> segments, indices;
};

struct Sparsity {
    std::vector<int32_t> traversalOrder, blockMap;
    std::vector<SparseDimension> dimensions;
};

struct TfTensor {
    std::vector<int32_t> shape;
    TensorType type = TensorType::Float32;
    std::string name;
    Quantization quant;
    std::span<const uint8_t> data;  // empty unless the tensor is a constant
    std::optional<Sparsity> sparsity;  // a constant whose data holds only the stored values
};

// The option fields of the operators the converter maps, with the schema's
// defaults; an operator fills only the fields of its own options table.
struct OperatorOptions {
    int32_t padding = 0;  // 0 SAME, 1 VALID
    int32_t strideW = 0, strideH = 0;
    int32_t filterW = 0, filterH = 0;
    int32_t dilationW = 1, dilationH = 1;
    int32_t depthMultiplier = 0;
    int32_t activation = 0;  // the file's fused activation code
    int32_t axis = 0;
    int32_t blockSize = 0;
    bool alignCorners = false;
    bool halfPixelCenters = false;
    bool keepDims = false;
};

struct TfOperator {
    int32_t builtinCode = 0;
    std::string customCode;                // set for custom operators
    std::vector<int32_t> inputs, outputs;  // -1 marks an omitted optional input
    OperatorOptions options;
    std::vector<uint8_t> customOptions;
};

struct TfliteFile {
    std::vector<TfTensor> tensors;
    std::vector<TfOperator> operators;
    std::vector<int32_t> inputs, outputs;
};

// Builtin operator codes the converter handles.
namespace op {
constexpr int32_t Add = 0, AveragePool2D = 1, Concatenation = 2, Conv2D = 3, DepthwiseConv2D = 4, DepthToSpace = 5,
                  Dequantize = 6,
                  Logistic = 14, MaxPool2D = 17, Mul = 18, Relu = 19, Relu6 = 21, Reshape = 22, ResizeBilinear = 23,
                  Custom = 32, Pad = 34, Mean = 40, ResizeNearestNeighbor = 97, Quantize = 114, HardSwish = 117, Densify = 124;
}

// The file's fused activation codes.
namespace fused {
constexpr int32_t None = 0, Relu = 1, Relu6 = 3;
}

// Parses a whole model file. The returned records point into `file`, which must
// outlive them. Throws FormatError on anything malformed.
TfliteFile readTflite(std::span<const uint8_t> file);

// "CONV_2D", "MEAN", ... or "builtin operator N" for codes without a name here.
std::string operatorName(const TfOperator& op);
const char* tensorTypeName(TensorType type);
// Bytes per element of the types the converter reads as numbers; 0 for others.
size_t tensorTypeSize(TensorType type);

}  // namespace fxtool
