// The converter on small model files built in the test: what it maps, and the
// clear errors it gives for what it cannot map or read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "nn/LayerParams.h"
#include "nn/Net.h"
#include "tests/tools/TestModelFile.h"
#include "tools/convert/ModelConverter.h"

namespace {

using fxtest::FlatTableWriter;
using fxtest::TestModel;

std::string conversionError(const std::vector<uint8_t>& bytes) {
    try {
        fxtool::convertModelFile(bytes);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::vector<int32_t> words(const fx::LayerDesc& l) {
    std::vector<int32_t> w = {int32_t(l.kind), l.input, l.input2, l.output};
    w.insert(w.end(), l.params, l.params + 8);
    return w;
}

TEST(Converter, MapsAPointwiseConvolutionWithFloatWeightsRoundedToHalf) {
    fxtool::ConvertedModel model = fxtool::convertModelFile(fxtest::pointwiseModel().serialize());
    ASSERT_EQ(model.tensors.size(), 2u);
    ASSERT_EQ(model.layers.size(), 1u);
    EXPECT_EQ(words(model.layers[0]), (std::vector<int32_t>{1, 0, -1, 1, 1, 1, 1, 0, 0, 6, 1, 1}));
    EXPECT_EQ(model.tensors[1].c, 3);
    // 1, -2, 0.5, 0.25, 3, -1 then the bias 0.125, 0, -4.
    EXPECT_EQ(model.weights,
              (std::vector<uint16_t>{0x3C00, 0xC000, 0x3800, 0x3400, 0x4200, 0xBC00, 0x3000, 0x0000, 0xC400}));
    EXPECT_EQ(model.outputIndex, 1);
    EXPECT_EQ(model.outputCount, 1);
}

// A resize of the model's 4x4x2 input into its output tensor.
fxtest::TestOperator resizeOperator(int32_t code, bool alignCorners, bool halfPixelCenters) {
    const bool nearest = code == fxtest::kOpResizeNearest;
    FlatTableWriter options;  // the flags' fields: 0 and 1 for nearest, 2 and 3 for bilinear
    options.scalar<uint8_t>(nearest ? 0 : 2, alignCorners).scalar<uint8_t>(nearest ? 1 : 3, halfPixelCenters);
    return {code, {0}, {3}, nearest ? fxtest::kResizeNearestOptions : fxtest::kResizeBilinearOptions, options, true};
}

TEST(Converter, MapsTheResizeFlagsTheExecutorImplements) {
    const struct {
        int32_t code;
        bool alignCorners, halfPixelCenters;
    } cases[] = {{fxtest::kOpResizeNearest, false, false},
                 {fxtest::kOpResizeBilinear, true, false},
                 {fxtest::kOpResizeBilinear, false, true}};
    for (const auto& c : cases) {
        TestModel m = fxtest::pointwiseModel();
        m.tensors[3].shape = {1, 8, 8, 2};
        m.operators[0] = resizeOperator(c.code, c.alignCorners, c.halfPixelCenters);
        const fxtool::ConvertedModel model = fxtool::convertModelFile(m.serialize());
        ASSERT_EQ(model.layers.size(), 1u);
        const fx::ResizeParams p = fx::resizeParams(model.layers[0]);
        EXPECT_EQ(p.nearest, c.code == fxtest::kOpResizeNearest);
        EXPECT_EQ(p.alignCorners, c.alignCorners);
        EXPECT_EQ(p.halfPixelCenters, c.halfPixelCenters);
    }
}

// Joins of three and four tensors become chains of joins of two, whose
// intermediate tensors have the output's shape short of the inputs still to
// come; run, they give each input's values in order. The inputs are the graph
// input and its ReLU, so the values tell the inputs apart.
TEST(Converter, JoinsOfMoreThanTwoTensorsBecomeChainsOfTwo) {
    const struct {
        const char* name;
        std::vector<int32_t> inputShape, outputShape;
        int32_t axis;
        std::vector<int32_t> inputs;  // 0 the graph input, 1 its ReLU
        std::vector<fx::TensorShape> joined;
    } cases[] = {
        {"channels", {1, 2, 3, 2}, {1, 2, 3, 6}, 3, {0, 1, 0}, {{1, 2, 3, 4}, {1, 2, 3, 6}}},
        {"anchors", {1, 5, 1, 2}, {1, 20, 1, 2}, 1, {1, 0, 1, 1}, {{1, 10, 1, 2}, {1, 15, 1, 2}, {1, 20, 1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel m;
        m.tensors.push_back({c.inputShape});
        m.tensors.push_back({c.inputShape});
        m.tensors.push_back({c.outputShape});
        m.operators.push_back({fxtest::kOpRelu, {0}, {1}});
        FlatTableWriter axis;
        axis.scalar<int32_t>(0, c.axis);
        m.operators.push_back({fxtest::kOpConcatenation, c.inputs, {2}, 10, axis, true});
        m.inputs = {0};
        m.outputs = {2};
        const fxtool::ConvertedModel model = fxtool::convertModelFile(m.serialize());
        ASSERT_EQ(model.layers.size(), c.inputs.size());
        for (size_t j = 0; j < c.joined.size(); ++j) {
            const fx::LayerDesc& join = model.layers[j + 1];
            EXPECT_EQ(join.kind, uint32_t(fx::LayerKind::Concat));
            EXPECT_EQ(join.input, j == 0 ? c.inputs[0] : int32_t(j + 1));
            EXPECT_EQ(join.input2, c.inputs[j + 1]);
            const fx::TensorShape& s = model.tensors[size_t(join.output)];
            EXPECT_EQ(std::vector<int32_t>({s.n, s.h, s.w, s.c}),
                      std::vector<int32_t>({c.joined[j].n, c.joined[j].h, c.joined[j].w, c.joined[j].c}));
        }
        fx::Net net;
        ASSERT_TRUE(net.load(model.desc()));
        for (size_t i = 0; i < net.inputSize(); ++i) net.input()[i] = i % 2 ? -float(i) : float(i);
        net.run();
        const size_t inner = c.axis == 3 ? 2 : net.inputSize();  // values per input in one step
        for (size_t i = 0; i < net.outputSize(); ++i) {
            const size_t step = i / (inner * c.inputs.size()), which = i / inner % c.inputs.size();
            const size_t source = step * inner + i % inner;
            const float x = source % 2 ? -float(source) : float(source);
            ASSERT_EQ(net.output()[i], c.inputs[which] == 1 ? std::max(x, 0.0f) : x) << i;
        }
    }
}

// Three graph outputs: t1 = ReLU(input), t2 = SUB(input, input), which the
// converter cannot map, and t3 = a reshape of the input.
TestModel threeOutputModel() {
    TestModel m;
    m.tensors.push_back({{1, 2, 2, 3}});
    m.tensors.push_back({{1, 2, 2, 3}});
    m.tensors.push_back({{1, 2, 2, 3}});
    m.tensors.push_back({{1, 1, 1, 12}});
    m.operators.push_back({fxtest::kOpRelu, {0}, {1}});
    m.operators.push_back({fxtest::kOpSub, {0, 0}, {2}});
    m.operators.push_back({fxtest::kOpReshape, {0}, {3}});
    m.inputs = {0};
    m.outputs = {1, 2, 3};
    return m;
}

TEST(Converter, KeepsTheChosenOutputsInTheirOrderAndOnlyWhatTheyNeed) {
    const fxtool::ConvertedModel model = fxtool::convertModelFile(threeOutputModel().serialize(), {{"t3", "t1"}});
    ASSERT_EQ(model.layers.size(), 2u);  // the SUB is never read
    EXPECT_EQ(model.layers[0].kind, uint32_t(fx::LayerKind::Relu));
    EXPECT_EQ(model.layers[1].kind, uint32_t(fx::LayerKind::Copy));
    EXPECT_EQ(model.outputCount, 2);
    EXPECT_EQ(model.outputIndex, 2);
    EXPECT_EQ(model.output2Index, 1);
    const fxtool::ConvertedModel one = fxtool::convertModelFile(threeOutputModel().serialize(), {{"t1"}});
    EXPECT_EQ(one.layers.size(), 1u);
    EXPECT_EQ(one.outputCount, 1);
}

TEST(Converter, RefusesOutputChoicesItCannotKeep) {
    const std::vector<uint8_t> bytes = threeOutputModel().serialize();
    auto error = [&](std::vector<std::string> outputs) {
        try {
            fxtool::convertModelFile(bytes, {std::move(outputs)});
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(error({}),
              "the model has 3 outputs ('t1' (1x2x2x3), 't2' (1x2x2x3), 't3' (1x1x1x12)), one or two are supported: "
              "choose them by name");
    EXPECT_NE(error({"t0"}).find("the model has no output 't0'; its outputs are 't1'"), std::string::npos);
    EXPECT_EQ(error({"t1", "t1"}), "output 't1' is chosen twice");
    EXPECT_EQ(error({"t1", "t2", "t3"}), "3 outputs chosen, one or two are supported");
    EXPECT_NE(error({"t2"}).find("(SUB): unsupported operator"), std::string::npos);
}

TEST(Converter, MapsDepthToSpaceWithItsBlock) {
    TestModel m = fxtest::pointwiseModel();
    m.tensors[0].shape = {1, 3, 2, 12};
    m.tensors[3].shape = {1, 6, 4, 3};
    FlatTableWriter block;
    block.scalar<int32_t>(0, 2);
    m.operators[0] = {fxtest::kOpDepthToSpace, {0}, {3}, 7, block, true};
    const fxtool::ConvertedModel model = fxtool::convertModelFile(m.serialize());
    ASSERT_EQ(model.layers.size(), 1u);
    EXPECT_EQ(words(model.layers[0]), (std::vector<int32_t>{17, 0, -1, 1, 2, 0, 0, 0, 0, 0, 0, 0}));
    m.tensors[3].shape = {1, 6, 4, 2};
    EXPECT_NE(conversionError(m.serialize()).find("3x2x12 in blocks of 2 does not give 6x4x2"), std::string::npos);
}

struct BrokenModel {
    const char* name;
    std::function<void(TestModel&)> breakIt;
    const char* message;  // part of the expected error
};

class ConverterRejects : public ::testing::TestWithParam<BrokenModel> {};

TEST_P(ConverterRejects, WithAMessageNamingTheProblem) {
    TestModel model = fxtest::pointwiseModel();
    GetParam().breakIt(model);
    std::string error = conversionError(model.serialize());
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << "error: '" << error << "'";
}

INSTANTIATE_TEST_SUITE_P(
    BrokenModels, ConverterRejects,
    ::testing::Values(
        BrokenModel{"UnknownOperator", [](TestModel& m) { m.operators[0].code = fxtest::kOpSub; },
                    "(SUB): unsupported operator"},
        BrokenModel{"Dilation", [](TestModel& m) { m.operators[0].options = fxtest::conv2DOptions(1, 1, 0, 2); },
                    "dilation 2 x 2 is not supported"},
        BrokenModel{"DepthMultiplier",
                    [](TestModel& m) {
                        const float w[4] = {1, 2, 3, 4};
                        int32_t weights = m.addConstant({1, 1, 1, 4}, fxtest::kFloat32, w, sizeof w);
                        m.tensors[3].shape = {1, 4, 4, 4};
                        m.operators[0] = {fxtest::kOpDepthwise,
                                          {0, weights},
                                          {3},
                                          fxtest::kDepthwiseOptions,
                                          fxtest::depthwiseOptions(1, 1, 2),
                                          true};
                    },
                    "depth multiplier 2 is not supported"},
        BrokenModel{"FusedTanh", [](TestModel& m) { m.operators[0].options = fxtest::conv2DOptions(1, 1, 4); },
                    "fused activation 4 is not supported"},
        BrokenModel{"BufferIndexOutOfRange", [](TestModel& m) { m.tensors[1].buffer = 99; }, "names buffer 99 of 3"},
        BrokenModel{"TensorIndexOutOfRange", [](TestModel& m) { m.operators[0].inputs[1] = 7; }, "names tensor 7 of 4"},
        BrokenModel{"WeightsWithoutData", [](TestModel& m) { m.tensors[1].buffer = 0; },
                    "needs constant data in tensor 't1'"},
        BrokenModel{"WeightsTooShort", [](TestModel& m) { m.buffers[1].resize(20); },
                    "holds 20 bytes, its shape needs 24"},
        BrokenModel{"QuantisedActivationInAFloatModel",
                    [](TestModel& m) {
                        m.tensors[3].type = fxtest::kInt8;
                        m.tensors[3].scale = {0.1f};
                        m.tensors[3].zeroPoint = {0};
                    },
                    "tensor 't3' has type int8 (quantised)"},
        BrokenModel{"QuantisedFloat16Weights",
                    [](TestModel& m) {
                        const uint16_t w[6] = {};
                        m.tensors[1] = {{3, 1, 1, 2}, fxtest::kFloat16, 1, {0.5f}, {0}};
                        m.buffers[1].assign(reinterpret_cast<const uint8_t*>(w),
                                            reinterpret_cast<const uint8_t*>(w + 6));
                    },
                    "is quantised float16"},
        BrokenModel{"Batch2", [](TestModel& m) { m.tensors[0].shape[0] = 2; }, "has batch 2"},
        // Shapes whose products overflow 64 bits: the error names them instead of a wrapped count.
        BrokenModel{"HugeReshape",
                    [](TestModel& m) {
                        m.tensors[3].shape = {1, INT32_MAX, INT32_MAX, 4};
                        m.operators[0] = {fxtest::kOpReshape, {0}, {3}};
                    },
                    "tensor 't3' has more than 2147483647 elements"},
        BrokenModel{"HugeWeightShape",
                    [](TestModel& m) {
                        m.tensors[1].shape = {3, INT32_MAX, INT32_MAX, 2};
                    },
                    "tensor 't1' holds 24 bytes, far too few for its shape 3x2147483647x2147483647x2"},
        // A join whose inputs have fewer dimensions than the output it is counted in.
        BrokenModel{"ConcatOfLowerRank",
                    [](TestModel& m) {
                        FlatTableWriter axis1;
                        axis1.scalar<int32_t>(0, 1);
                        m.tensors[3].shape = {};
                        m.tensors.push_back({{1, 2, 1, 1}});
                        m.operators[0] = {fxtest::kOpRelu, {0}, {3}};
                        m.operators.push_back({fxtest::kOpConcatenation, {3, 3}, {4}, 10, axis1, true});
                        m.outputs = {4};
                    },
                    "(CONCATENATION): input 0 has rank 0, the output rank 4"},
        // Resize flags the executor does not implement: nearest neighbour takes
        // neither, bilinear one at most.
        BrokenModel{"NearestResizeWithAlignCorners",
                    [](TestModel& m) { m.operators[0] = resizeOperator(fxtest::kOpResizeNearest, true, false); },
                    "operator 0 (RESIZE_NEAREST_NEIGHBOR): align_corners is not supported"},
        BrokenModel{"NearestResizeWithHalfPixelCenters",
                    [](TestModel& m) { m.operators[0] = resizeOperator(fxtest::kOpResizeNearest, false, true); },
                    "operator 0 (RESIZE_NEAREST_NEIGHBOR): half_pixel_centers is not supported"},
        BrokenModel{"BilinearResizeWithBothFlags",
                    [](TestModel& m) { m.operators[0] = resizeOperator(fxtest::kOpResizeBilinear, true, true); },
                    "operator 0 (RESIZE_BILINEAR): align_corners together with half_pixel_centers is not supported"},
        BrokenModel{"OutputNotComputed", [](TestModel& m) { m.outputs = {1}; }, "output tensor 't1' is not computed"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Converter, RejectsAWrongIdentifier) {
    std::vector<uint8_t> bytes = fxtest::pointwiseModel().serialize();
    std::memcpy(bytes.data() + 4, "TFL2", 4);
    EXPECT_EQ(conversionError(bytes), "not a model file: identifier is not 'TFL3'");
}

TEST(Converter, RejectsEveryTruncationOfAModel) {
    std::vector<uint8_t> bytes = fxtest::pointwiseModel().serialize();
    for (size_t size = 0; size < bytes.size(); ++size) {
        std::string error = conversionError(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(size)));
        EXPECT_FALSE(error.empty()) << "a file cut to " << size << " of " << bytes.size() << " bytes was accepted";
    }
}

// A well-formed flatbuffer whose one subgraph lists `slots` tensors that all point
// at one tensor table, whose shape vector has `dims` entries: a small file that
// names slots x dims shape entries. Written by hand, since no writer shares
// tables; every offset points forward, as the format requires.
std::vector<uint8_t> sharedShapeFile(uint32_t slots, uint32_t dims) {
    std::vector<uint8_t> b;
    auto u16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    auto patch = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    u32(0);
    b.insert(b.end(), {'T', 'F', 'L', '3'});
    // Model: field 2 (subgraphs) only.
    const size_t modelVtable = b.size();
    u16(10), u16(8), u16(0), u16(0), u16(4);
    const size_t model = b.size();
    patch(0, uint32_t(model));
    u32(uint32_t(model - modelVtable)), u32(0);
    patch(model + 4, uint32_t(b.size() - (model + 4)));
    u32(1);  // one subgraph
    const size_t graphSlot = b.size();
    u32(0);
    // Subgraph: field 0 (tensors) only.
    const size_t graphVtable = b.size();
    u16(6), u16(8), u16(4);
    const size_t graph = b.size();
    patch(graphSlot, uint32_t(graph - graphSlot));
    u32(uint32_t(graph - graphVtable)), u32(4);  // the tensor vector follows
    u32(slots);
    const size_t slotsBegin = b.size();
    for (uint32_t i = 0; i < slots; ++i) u32(0);
    // The one tensor table every slot names: field 0 (shape) only.
    const size_t tensorVtable = b.size();
    u16(6), u16(8), u16(4);
    const size_t tensor = b.size();
    for (uint32_t i = 0; i < slots; ++i) patch(slotsBegin + 4 * i, uint32_t(tensor - (slotsBegin + 4 * i)));
    u32(uint32_t(tensor - tensorVtable)), u32(4);
    u32(dims);
    for (uint32_t i = 0; i < dims; ++i) u32(1);
    return b;
}

TEST(Converter, ReadingWorkIsBoundedByTheFileSize) {
    // Read without a bound, this 33 kB file would copy 16.7 million shape entries.
    const std::vector<uint8_t> bytes = sharedShapeFile(4096, 4096);
    EXPECT_EQ(conversionError(bytes), "malformed file: its tables repeat more data than the file holds");
    // The same layout with little sharing is read, then refused for what it lacks.
    EXPECT_EQ(conversionError(sharedShapeFile(4, 4)), "the model has 0 inputs, exactly one is supported");
}

// Random byte changes must end in an error or a model that passes validation,
// never in a crash or an out-of-bounds read (run under AddressSanitizer in CI).
size_t convertCorruptedCopies(const std::vector<uint8_t>& original, int trials, size_t first, size_t end) {
    std::mt19937 random(1234);
    size_t rejected = 0;
    for (int trial = 0; trial < trials; ++trial) {
        std::vector<uint8_t> bytes = original;
        for (int change = 0; change < 3; ++change) bytes[first + random() % (end - first)] = uint8_t(random());
        try {
            fxtool::ConvertedModel model = fxtool::convertModelFile(bytes);
            EXPECT_TRUE(fx::validateModel(model.desc()));
        } catch (const std::exception& e) {
            ++rejected;
            EXPECT_GT(std::strlen(e.what()), 10u);
        }
    }
    return rejected;
}

TEST(Converter, SurvivesCorruptedBytes) {
    std::vector<uint8_t> bytes = fxtest::pointwiseModel().serialize();
    EXPECT_GT(convertCorruptedCopies(bytes, 3000, 0, bytes.size()), 100u);
}

TEST(Converter, SurvivesCorruptedTablesOfARealModel) {
    std::ifstream in(FX_MODELS_DIR "/face_detection_short_range.tflite", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 200000u);
    // This file keeps its weight buffers first and the flatbuffer tables in the
    // last 23 kB, where the changes go.
    EXPECT_GT(convertCorruptedCopies(bytes, 300, bytes.size() - 20000, bytes.size()), 100u);
}

// PAD in front of a convolution: folded into SAME only when it is exactly the
// padding SAME would apply at stride 1.
struct PadCase {
    const char* name;
    std::vector<int32_t> pads;  // 4 x 2
    int32_t stride;
    size_t layers;
    int32_t convPadding;  // padding word of the convolution row
};

class PadFolding : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadFolding, FoldsOnlyTheSamePaddingOfAStride1Convolution) {
    const PadCase& c = GetParam();
    TestModel m;
    m.tensors.push_back({{1, 6, 6, 2}});
    int32_t table = m.addConstant({4, 2}, fxtest::kInt32, c.pads.data(), c.pads.size() * 4);
    m.tensors.push_back({{1, 6 + c.pads[2] + c.pads[3], 6 + c.pads[4] + c.pads[5], 2}});
    const float w[18] = {};
    int32_t weights = m.addConstant({1, 3, 3, 2}, fxtest::kFloat32, w, sizeof w);
    int32_t outSide = (m.tensors[2].shape[1] - 3) / c.stride + 1;
    m.tensors.push_back({{1, outSide, outSide, 2}});
    m.operators.push_back({fxtest::kOpPad, {0, table}, {2}});
    m.operators.push_back({fxtest::kOpDepthwise,
                           {2, weights},
                           {4},
                           fxtest::kDepthwiseOptions,
                           fxtest::depthwiseOptions(1, c.stride, 1),
                           true});
    m.inputs = {0};
    m.outputs = {4};
    fxtool::ConvertedModel model = fxtool::convertModelFile(m.serialize());
    ASSERT_EQ(model.layers.size(), c.layers);
    EXPECT_EQ(model.layers.back().params[2], c.convPadding);
    EXPECT_EQ(model.layers.back().params[5], -1);  // no bias input
    if (c.layers == 2) {
        EXPECT_EQ(words(model.layers[0]),
                  (std::vector<int32_t>{13, 0, -1, 1, c.pads[2], c.pads[3], c.pads[4], c.pads[5], 0, 0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PadFolding,
                         ::testing::Values(PadCase{"SymmetricStride1", {0, 0, 1, 1, 1, 1, 0, 0}, 1, 1, 0},
                                           PadCase{"SymmetricStride2", {0, 0, 1, 1, 1, 1, 0, 0}, 2, 2, 1},
                                           PadCase{"AfterOnly", {0, 0, 0, 2, 0, 2, 0, 0}, 1, 2, 1},
                                           PadCase{"TooMuch", {0, 0, 2, 2, 2, 2, 0, 0}, 1, 2, 1}),
                         [](const auto& test) { return std::string(test.param.name); });

// An int8 model: weights scaled per output channel (axis 0 for convolutions),
// int32 biases by their own scales, activations' quantisation ignored.
TEST(Converter, WidensInt8WeightsPerChannel) {
    TestModel m;
    m.tensors.push_back({{1, 2, 2, 2}, fxtest::kInt8, 0, {0.02f}, {-128}});
    const int8_t w[4] = {2, -4, 127, -128};
    const int32_t b[2] = {3, -1000};
    int32_t weights = m.addConstant({2, 1, 1, 2}, fxtest::kInt8, w, sizeof w);
    m.tensors[size_t(weights)].scale = {0.5f, 0.25f};
    m.tensors[size_t(weights)].zeroPoint = {0, 0};
    int32_t bias = m.addConstant({2}, fxtest::kInt32, b, sizeof b);
    m.tensors[size_t(bias)].scale = {0.125f, 0.001f};
    m.tensors[size_t(bias)].zeroPoint = {0, 0};
    m.tensors.push_back({{1, 2, 2, 2}, fxtest::kInt8, 0, {0.1f}, {0}});
    m.operators.push_back(
        {fxtest::kOpConv2D, {0, weights, bias}, {3}, fxtest::kConv2DOptions, fxtest::conv2DOptions(1, 1), true});
    m.inputs = {0};
    m.outputs = {3};

    fxtool::ConvertedModel model = fxtool::convertModelFile(m.serialize());
    // 1, -2 (scale 0.5), 31.75, -32 (scale 0.25), then the biases 0.375 and -1.
    EXPECT_EQ(model.weights, (std::vector<uint16_t>{0x3C00, 0xC000, 0x4FF0, 0xD000, 0x3600, 0xBC00}));
    // An int8 file's stride-1 1x1 convolution is stored SAME.
    EXPECT_EQ(model.layers[0].params[2], 0);

    m.tensors[size_t(weights)].zeroPoint = {0, 3};
    EXPECT_NE(conversionError(m.serialize()).find("has a non-zero zero point"), std::string::npos);
    m.tensors[size_t(weights)].zeroPoint = {0, 0};
    m.tensors[size_t(weights)].quantizedDimension = 3;
    EXPECT_NE(conversionError(m.serialize()).find("expected one per channel of axis 0"), std::string::npos);
}

}  // namespace
