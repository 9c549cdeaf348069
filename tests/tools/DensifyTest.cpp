// Sparse constants: densified by the converter into the weights the engine
// reads, in every layout the file format describes, and refused with a reason
// when an index, a segment or a count does not fit the shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/tools/TestModelFile.h"
#include "tools/convert/ConvertError.h"
#include "tools/convert/Densify.h"
#include "tools/convert/HalfRounding.h"
#include "tools/convert/ModelConverter.h"

namespace {

using fxtest::TestModel;
using fxtest::TestSparseDimension;
using fxtool::SparseDimension;
using fxtool::Sparsity;
using fxtool::TfTensor;

// A 1x1 convolution 4 -> 3 whose float16 weights are stored with their input
// channels compressed, densified and widened before the convolution reads them:
//   1  0  0  -2
//   0  0  0   0
//   0 .5  3   0
TestModel sparsePointwiseModel() {
    TestModel m;
    m.tensors.push_back({{1, 4, 4, 4}});
    const uint16_t values[4] = {fxtool::floatToHalf(1.0f), fxtool::floatToHalf(-2.0f), fxtool::floatToHalf(0.5f),
                                fxtool::floatToHalf(3.0f)};
    const int32_t sparse = m.addConstant({3, 1, 1, 4}, fxtest::kFloat16, values, sizeof values);
    m.tensors[size_t(sparse)].traversalOrder = {0, 1, 2, 3};
    m.tensors[size_t(sparse)].dimensions = {{false, 3}, {false, 1}, {false, 1}, {true, 0, {0, 2, 2, 4}, {0, 3, 1, 2}}};
    m.tensors.push_back({{3, 1, 1, 4}, fxtest::kFloat16});  // 2: dense float16
    m.tensors.push_back({{3, 1, 1, 4}});                    // 3: widened
    m.tensors.push_back({{1, 4, 4, 3}});                    // 4: output
    m.operators.push_back({fxtest::kOpDensify, {sparse}, {2}});
    m.operators.push_back({fxtest::kOpDequantize, {2}, {3}});
    m.operators.push_back(
        {fxtest::kOpConv2D, {0, 3, -1}, {4}, fxtest::kConv2DOptions, fxtest::conv2DOptions(1, 1), true});
    m.inputs = {0};
    m.outputs = {4};
    return m;
}

TEST(Densify, TheConverterWidensTheDenseWeightsOfASparseConstant) {
    const fxtool::ConvertedModel model = fxtool::convertModelFile(sparsePointwiseModel().serialize());
    ASSERT_EQ(model.layers.size(), 1u);
    std::vector<uint16_t> expected;
    for (float v : {1.0f, 0.0f, 0.0f, -2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 3.0f, 0.0f})
        expected.push_back(fxtool::floatToHalf(v));
    EXPECT_EQ(model.weights, expected);
}

TEST(Densify, AConvolutionReadingSparseWeightsDirectlyIsRefused) {
    TestModel m = sparsePointwiseModel();
    m.operators = {m.operators[2]};
    m.operators[0].inputs = {0, 1, -1};
    try {
        fxtool::convertModelFile(m.serialize());
        FAIL() << "converted";
    } catch (const fxtool::ConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("reads the sparse tensor 't1' without a DENSIFY"), std::string::npos)
            << e.what();
    }
}

// A float32 sparse tensor over `values`.
struct SparseFloats {
    std::vector<float> values;
    TfTensor tensor;

    SparseFloats(std::vector<int32_t> shape, std::vector<float> stored, Sparsity sparsity) : values(std::move(stored)) {
        tensor.shape = std::move(shape);
        tensor.name = "w";
        tensor.data = {reinterpret_cast<const uint8_t*>(values.data()), values.size() * sizeof(float)};
        tensor.sparsity = std::move(sparsity);
    }
};

std::vector<float> dense(const SparseFloats& s) {
    const std::vector<uint8_t> bytes = fxtool::densify(s.tensor);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

SparseDimension denseDim(int32_t size) { return {false, size, {}, {}}; }
SparseDimension compressedDim(std::vector<int32_t> segments, std::vector<int32_t> indices) {
    return {true, 0, std::move(segments), std::move(indices)};
}

TEST(Densify, PlacesValuesOfEveryLayout) {
    {
        SCOPED_TRACE("2x2 blocks of a 4x4 matrix, the blocks' columns compressed");
        const SparseFloats s(
            {4, 4}, {1, 2, 3, 4, 5, 6, 7, 8},
            {{0, 1, 2, 3}, {0, 1}, {denseDim(2), compressedDim({0, 1, 2}, {1, 0}), denseDim(2), denseDim(2)}});
        EXPECT_EQ(dense(s), (std::vector<float>{0, 0, 1, 2, 0, 0, 3, 4, 5, 6, 0, 0, 7, 8, 0, 0}));
    }
    {
        SCOPED_TRACE("column-major: columns dense, rows compressed");
        const SparseFloats s({2, 3}, {1, 2, 3}, {{1, 0}, {}, {denseDim(3), compressedDim({0, 1, 1, 3}, {1, 0, 1})}});
        EXPECT_EQ(dense(s), (std::vector<float>{0, 0, 2, 1, 0, 3}));
    }
    {
        SCOPED_TRACE("all dense");
        const SparseFloats s({2, 2}, {1, 2, 3, 4}, {{0, 1}, {}, {denseDim(2), denseDim(2)}});
        EXPECT_EQ(dense(s), (std::vector<float>{1, 2, 3, 4}));
    }
}

// One stored value may stand for 256 x 4096 zeros, no more: a small file
// cannot ask for a huge dense tensor.
TEST(Densify, RefusesToGrowASmallFileIntoAHugeTensor) {
    for (const int32_t rows : {1024, 2048}) {
        SCOPED_TRACE(rows);
        std::vector<int32_t> segments(size_t(rows) + 1, 1);
        segments[0] = 0;
        const SparseFloats s({rows, 1024}, {5}, {{0, 1}, {}, {denseDim(rows), compressedDim(segments, {7})}});
        if (rows == 1024) {
            const std::vector<float> out = dense(s);
            EXPECT_EQ(out[7], 5.0f);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 1024 * 1024 - 1);
        } else {
            try {
                fxtool::densify(s.tensor);
                FAIL() << "densified";
            } catch (const fxtool::ConvertError& e) {
                EXPECT_NE(std::string(e.what()).find("stores 1 of 2097152 values"), std::string::npos) << e.what();
            }
        }
    }
}

struct BrokenSparsity {
    const char* name;
    std::function<void(Sparsity&, std::vector<float>&)> breakIt;
    const char* message;
};

void PrintTo(const BrokenSparsity& c, std::ostream* os) { *os << c.name; }

class DensifyRejects : public testing::TestWithParam<BrokenSparsity> {};

// Each case breaks a 3x4 matrix stored as rows dense, columns compressed.
TEST_P(DensifyRejects, WithAReason) {
    Sparsity sparsity{{0, 1}, {}, {denseDim(3), compressedDim({0, 2, 2, 4}, {0, 3, 1, 2})}};
    std::vector<float> values = {1, 2, 3, 4};
    GetParam().breakIt(sparsity, values);
    const SparseFloats s({3, 4}, values, sparsity);
    try {
        fxtool::densify(s.tensor);
        FAIL() << "densified";
    } catch (const fxtool::ConvertError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DensifyRejects,
    testing::Values(BrokenSparsity{"IndexOutsideItsDimension",
                                   [](Sparsity& s, auto&) { s.dimensions[1].indices[1] = 4; },
                                   "sparse tensor 'w' level 1 has index 4 outside its dimension"},
                    BrokenSparsity{"SegmentsFallBack",
                                   [](Sparsity& s, auto&) {
                                       s.dimensions[1].segments = {0, 3, 2, 4};
                                   },
                                   "level 1 has segments that do not cover its 4 indices in order"},
                    BrokenSparsity{"SegmentMissing", [](Sparsity& s, auto&) { s.dimensions[1].segments.pop_back(); },
                                   "level 1 has segments that do not cover"},
                    BrokenSparsity{"TooFewValues", [](Sparsity&, auto& v) { v.pop_back(); },
                                   "holds 12 bytes, its index lists 4 values"},
                    BrokenSparsity{"DenseSizeOfAnotherShape", [](Sparsity& s, auto&) { s.dimensions[0].denseSize = 4; },
                                   "level 0 is dense over 4, its dimension is 3"},
                    BrokenSparsity{"TraversalRepeatsADimension",
                                   [](Sparsity& s, auto&) {
                                       s.traversalOrder = {0, 0};
                                   },
                                   "traversal order that is no permutation"},
                    BrokenSparsity{"DescriptionsMissing", [](Sparsity& s, auto&) { s.dimensions.pop_back(); },
                                   "has 2 traversed and 1 described dimensions"},
                    BrokenSparsity{"TooManyLevels",
                                   [](Sparsity& s, auto&) {
                                       s.blockMap.assign(15, 0);
                                       s.traversalOrder.resize(17);
                                   },
                                   "has 17 dimensions with its blocks, at most 16 are read"},
                    BrokenSparsity{"BlockNotDividing",
                                   [](Sparsity& s, auto&) {
                                       s.traversalOrder = {0, 1, 2};
                                       s.blockMap = {0};
                                       s.dimensions.push_back(denseDim(2));
                                   },
                                   "has a block of 2 that does not divide dimension 0"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
