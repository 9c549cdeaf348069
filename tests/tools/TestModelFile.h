#pragma once
// Small TFLite model files built in memory for the converter tests.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/FlatWriter.h"

namespace fxtest {

// TFLite tensor types and builtin operator codes used by the tests.
constexpr int8_t kFloat32 = 0, kFloat16 = 1, kInt32 = 2, kInt8 = 9;
constexpr int32_t kOpConcatenation = 2, kOpConv2D = 3, kOpDepthToSpace = 5, kOpDensify = 124, kOpDepthwise = 4, kOpDequantize = 6, kOpRelu = 19,
                  kOpReshape = 22, kOpResizeBilinear = 23, kOpPad = 34, kOpSub = 41, kOpResizeNearest = 97;
constexpr uint8_t kConv2DOptions = 1, kDepthwiseOptions = 2, kResizeBilinearOptions = 15, kResizeNearestOptions = 74;

// A traversed dimension of a sparse constant: dense, or compressed with its
// segments (written as int32) and indices (written as uint8).
struct TestSparseDimension {
    bool compressed = false;
    int32_t denseSize = 0;
    std::vector<int32_t> segments = {};
    std::vector<uint8_t> indices = {};
};

struct TestTensor {
    std::vector<int32_t> shape;
    int8_t type = kFloat32;
    uint32_t buffer = 0;  // 0: no data
    std::vector<float> scale = {};
    std::vector<int64_t> zeroPoint = {};
    int32_t quantizedDimension = 0;
    // Sparse when dimensions are given.
    std::vector<int32_t> traversalOrder = {}, blockMap = {};
    std::vector<TestSparseDimension> dimensions = {};
};

struct TestOperator {
    int32_t code = 0;
    std::vector<int32_t> inputs = {}, outputs = {};
    uint8_t optionsType = 0;
    FlatTableWriter options = {};
    bool hasOptions = false;
};

struct TestModel {
    std::vector<TestTensor> tensors;
    std::vector<std::vector<uint8_t>> buffers{{}};  // buffer 0 is the empty one
    std::vector<TestOperator> operators;
    std::vector<int32_t> inputs, outputs;

    // Adds a constant tensor with its own buffer; returns the tensor index.
    int32_t addConstant(std::vector<int32_t> shape, int8_t type, const void* data, size_t bytes);
    std::vector<uint8_t> serialize() const;
};

FlatTableWriter conv2DOptions(int8_t padding, int32_t stride, int8_t activation = 0, int32_t dilation = 1);
FlatTableWriter depthwiseOptions(int8_t padding, int32_t stride, int32_t depthMultiplier, int32_t dilation = 1);

// One float32 1x1 convolution (2 -> 3 channels, with bias) on a 1x4x4x2 input:
// the smallest model the converter accepts, for the tests to break.
TestModel pointwiseModel();

}  // namespace fxtest
