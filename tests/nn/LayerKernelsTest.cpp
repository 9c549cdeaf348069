// Every layer kind against the scalar reference on awkward shapes, plus the
// hand-worked cases that pin down padding placement, resize rows and scatter
// coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nn/kernels/Kernels.h"
#include "nn/kernels/Window.h"
#include "tests/nn/NetHarness.h"
#include "tests/nn/RequestedIsa.h"

namespace {

using fx::LayerKind;
using fxtest::ModelBuilder;

constexpr int32_t kSame = 0, kValid = 1;

int32_t windowOut(int32_t in, int32_t kernel, int32_t stride, int32_t padding) {
    return padding == kSame ? (in + stride - 1) / stride : (in - kernel) / stride + 1;
}

// ---- convolutions and pools ----------------------------------------------

struct WindowCase {
    const char* name;
    LayerKind kind;
    int32_t inH, inW, cin, cout, kernelH, kernelW, strideY, strideX, padding, activation;
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowLayer : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowLayer, MatchesReference) {
    const WindowCase& c = GetParam();
    std::mt19937 rng(7);
    ModelBuilder m;
    const int32_t in = m.tensor(c.inH, c.inW, c.cin);
    const int32_t out = m.tensor(windowOut(c.inH, c.kernelH, c.strideY, c.padding),
                                 windowOut(c.inW, c.kernelW, c.strideX, c.padding), c.cout);
    if (c.kind == LayerKind::Conv2D || c.kind == LayerKind::DepthwiseConv2D)
        fxtest::addWeightedLayer(m, c.kind, in, out, c.strideX, c.strideY, c.padding, c.activation, c.kernelH,
                                 c.kernelW, rng);
    else
        m.layer(c.kind, in, -1, out, {c.strideX, c.strideY, c.padding, c.activation, 0, 0, c.kernelH, c.kernelW});
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
}

const WindowCase kWindowCases[] = {
    // name, kind, inH, inW, cin, cout, kH, kW, sY, sX, padding, activation
    {"Pointwise_6ch_35px", LayerKind::Conv2D, 7, 5, 5, 6, 1, 1, 1, 1, kSame, 0},
    {"Pointwise_13ch_Relu", LayerKind::Conv2D, 3, 3, 3, 13, 1, 1, 1, 1, kSame, 1},
    {"Pointwise_Valid_Relu6", LayerKind::Conv2D, 6, 2, 17, 24, 1, 1, 1, 1, kValid, 2},
    {"Pointwise_1ch", LayerKind::Conv2D, 4, 4, 16, 1, 1, 1, 1, 1, kSame, 1},
    {"Conv3x3_S2_Even", LayerKind::Conv2D, 8, 8, 3, 16, 3, 3, 2, 2, kSame, 2},
    {"Conv3x3_S2_Odd", LayerKind::Conv2D, 7, 9, 5, 7, 3, 3, 2, 2, kSame, 0},
    {"Conv5x5_S2_Same", LayerKind::Conv2D, 8, 8, 3, 5, 5, 5, 2, 2, kSame, 1},
    {"Conv5x5_Valid", LayerKind::Conv2D, 6, 7, 2, 3, 5, 5, 1, 1, kValid, 1},
    {"Conv3x3_Valid_UnknownActivation", LayerKind::Conv2D, 5, 5, 4, 9, 3, 3, 1, 1, kValid, 7},
    {"Conv3x2_MixedStride", LayerKind::Conv2D, 6, 9, 3, 5, 3, 2, 1, 2, kSame, 0},
    {"Conv1x1_Stride2", LayerKind::Conv2D, 5, 6, 6, 5, 1, 1, 2, 2, kSame, 0},
    {"Depthwise3x3_S1_5ch", LayerKind::DepthwiseConv2D, 6, 5, 5, 5, 3, 3, 1, 1, kSame, 1},
    {"Depthwise3x3_S2_Even_20ch", LayerKind::DepthwiseConv2D, 8, 8, 20, 20, 3, 3, 2, 2, kSame, 1},
    {"Depthwise3x3_S2_Odd_17ch", LayerKind::DepthwiseConv2D, 7, 9, 17, 17, 3, 3, 2, 2, kSame, 2},
    {"Depthwise5x5_S2_Same_3ch", LayerKind::DepthwiseConv2D, 9, 8, 3, 3, 5, 5, 2, 2, kSame, 0},
    {"Depthwise5x5_S1_36ch", LayerKind::DepthwiseConv2D, 6, 6, 36, 36, 5, 5, 1, 1, kSame, 2},
    {"Depthwise3x3_S2_Valid", LayerKind::DepthwiseConv2D, 9, 9, 6, 6, 3, 3, 2, 2, kValid, 2},
    {"Depthwise1x1", LayerKind::DepthwiseConv2D, 3, 3, 7, 7, 1, 1, 1, 1, kSame, 0},
    {"AveragePool3x3_Same", LayerKind::AveragePool, 5, 6, 5, 5, 3, 3, 1, 1, kSame, 0},
    {"AveragePool2x2_S2_Relu", LayerKind::AveragePool, 7, 6, 3, 3, 2, 2, 2, 2, kSame, 1},
    {"MaxPool2x2_S2_Valid", LayerKind::MaxPool, 6, 6, 5, 5, 2, 2, 2, 2, kValid, 0},
    {"MaxPool3x3_S2_Same", LayerKind::MaxPool, 7, 7, 9, 9, 3, 3, 2, 2, kSame, 2},
    // Shapes that cross several of the wide levels' steps at once: tiles, blocks,
    // depthwise steps and masked channel tails (TileEdgesTest sweeps each edge
    // on its own, from the kernel tables' steps).
    {"Pointwise_1to1_17px", LayerKind::Conv2D, 1, 17, 1, 1, 1, 1, 1, 1, kSame, 0},
    {"Pointwise_3to16_35px", LayerKind::Conv2D, 5, 7, 3, 16, 1, 1, 1, 1, kSame, 1},
    {"Pointwise_16to17_33px", LayerKind::Conv2D, 3, 11, 16, 17, 1, 1, 1, 1, kSame, 2},
    {"Pointwise_17to31_97px", LayerKind::Conv2D, 1, 97, 17, 31, 1, 1, 1, 1, kSame, 1},
    {"Pointwise_31to33_63px", LayerKind::Conv2D, 7, 9, 31, 33, 1, 1, 1, 1, kValid, 0},
    {"Pointwise_33to96_13px", LayerKind::Conv2D, 13, 1, 33, 96, 1, 1, 1, 1, kSame, 2},
    {"Pointwise_96to5_117px", LayerKind::Conv2D, 9, 13, 96, 5, 1, 1, 1, 1, kSame, 0},
    {"Pointwise_40to3_37px", LayerKind::Conv2D, 1, 37, 40, 3, 1, 1, 1, 1, kSame, 2},
    {"Pointwise_64to4_19px", LayerKind::Conv2D, 19, 1, 64, 4, 1, 1, 1, 1, kSame, 1},
    {"Pointwise_64to48_200px", LayerKind::Conv2D, 10, 20, 64, 48, 1, 1, 1, 1, kSame, 1},
    {"Pointwise_24to40_50px", LayerKind::Conv2D, 5, 10, 24, 40, 1, 1, 1, 1, kSame, 2},
    {"Conv3x3_S1_3to17", LayerKind::Conv2D, 7, 9, 3, 17, 3, 3, 1, 1, kSame, 0},
    {"Conv5x5_S2_3to24", LayerKind::Conv2D, 13, 11, 3, 24, 5, 5, 2, 2, kSame, 1},
    {"Conv3x3_S2_Valid_5to33", LayerKind::Conv2D, 9, 9, 5, 33, 3, 3, 2, 2, kValid, 2},
    {"Conv3x3_S2_70px_Gathered", LayerKind::Conv2D, 14, 20, 3, 16, 3, 3, 2, 2, kSame, 2},
    {"Depthwise3x3_S1_1ch", LayerKind::DepthwiseConv2D, 5, 11, 1, 1, 3, 3, 1, 1, kSame, 0},
    {"Depthwise3x3_S1_17ch_3wide", LayerKind::DepthwiseConv2D, 4, 3, 17, 17, 3, 3, 1, 1, kSame, 2},
    {"Depthwise3x3_S2_16ch_17wide", LayerKind::DepthwiseConv2D, 5, 17, 16, 16, 3, 3, 2, 2, kSame, 1},
    {"MaxPool2x2_S2_33ch", LayerKind::MaxPool, 6, 9, 33, 33, 2, 2, 2, 2, kSame, 0},
    {"MaxPool3x3_S1_16ch_Relu", LayerKind::MaxPool, 5, 7, 16, 16, 3, 3, 1, 1, kSame, 1},
    {"AveragePool3x3_S2_17ch_Relu6", LayerKind::AveragePool, 7, 8, 17, 17, 3, 3, 2, 2, kSame, 2},
    {"AveragePool2x2_Valid_31ch", LayerKind::AveragePool, 5, 5, 31, 31, 2, 2, 1, 1, kValid, 0},
    {"Depthwise3x3_S1_16ch_21wide", LayerKind::DepthwiseConv2D, 4, 21, 16, 16, 3, 3, 1, 1, kSame, 1},
    {"Depthwise3x3_S2_31ch_23wide", LayerKind::DepthwiseConv2D, 9, 23, 31, 31, 3, 3, 2, 2, kSame, 2},
    {"Depthwise3x3_S2_Valid_13ch", LayerKind::DepthwiseConv2D, 11, 25, 13, 13, 3, 3, 2, 2, kValid, 0},
    {"Depthwise5x5_S1_33ch_19wide", LayerKind::DepthwiseConv2D, 7, 19, 33, 33, 5, 5, 1, 1, kSame, 1},
    {"Depthwise5x5_S2_96ch_21wide", LayerKind::DepthwiseConv2D, 11, 21, 96, 96, 5, 5, 2, 2, kSame, 2},
    {"Depthwise5x5_S1_KernelOverhangs", LayerKind::DepthwiseConv2D, 3, 4, 17, 17, 5, 5, 1, 1, kSame, 0},
    {"Depthwise7x7_S1_PastTheWideLimit", LayerKind::DepthwiseConv2D, 8, 9, 13, 13, 7, 7, 1, 1, kSame, 1},
    {"Depthwise3x5_S1_NonSquare", LayerKind::DepthwiseConv2D, 6, 13, 17, 17, 3, 5, 1, 1, kSame, 2},
};

INSTANTIATE_TEST_SUITE_P(Kernels, WindowLayer, testing::ValuesIn(kWindowCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct TransposeCase {
    const char* name;
    int32_t inH, inW, cin, outH, outW, cout, kernelH, kernelW, strideY, strideX;
};

void PrintTo(const TransposeCase& c, std::ostream* os) { *os << c.name; }

class TransposeLayer : public testing::TestWithParam<TransposeCase> {};

TEST_P(TransposeLayer, MatchesReference) {
    const TransposeCase& c = GetParam();
    std::mt19937 rng(11);
    ModelBuilder m;
    const int32_t in = m.tensor(c.inH, c.inW, c.cin);
    const int32_t out = m.tensor(c.outH, c.outW, c.cout);
    fxtest::addWeightedLayer(m, LayerKind::TransposeConv2D, in, out, c.strideX, c.strideY, 1, 0, c.kernelH, c.kernelW,
                             rng);
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
}

const TransposeCase kTransposeCases[] = {
    {"2x2_S2_16to1", 4, 5, 16, 8, 10, 1, 2, 2, 2, 2},   {"2x2_S2_3to17", 3, 7, 3, 6, 14, 17, 2, 2, 2, 2},
    {"3x2_S3x2_33to5", 2, 9, 33, 6, 18, 5, 3, 2, 3, 2}, {"3x3_S2_NoCrop", 5, 5, 3, 10, 10, 5, 3, 3, 2, 2},
    {"3x3_S1_CropOne", 5, 4, 3, 5, 4, 5, 3, 3, 1, 1},   {"4x3_MixedStride_Crop", 3, 4, 2, 6, 4, 3, 4, 3, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Kernels, TransposeLayer, testing::ValuesIn(kTransposeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Weights of one and an input of ones make each output the count of taps that
// land inside the input, which shows where SAME padding went.
TEST(SamePadding, PutsTheExtraRowAfterTheDataForEvenInputs) {
    struct Case {
        int32_t in, out, kernel, padBefore, firstCount, lastCount;
    };
    const Case cases[] = {
        {256, 128, 3, 0, 9, 4},  // total 1: nothing before
        {32, 16, 5, 1, 16, 9},   // total 3: one before, two after
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::samePadBefore(c.in, c.out, 2, c.kernel), c.padBefore);
        ModelBuilder m;
        const int32_t in = m.tensor(c.in, c.in, 1), out = m.tensor(c.out, c.out, 1);
        const int32_t weights =
            m.addWeights(std::vector<uint16_t>(size_t(c.kernel * c.kernel), fxtest::exactHalf(1.0f)));
        m.layer(LayerKind::DepthwiseConv2D, in, -1, out, {2, 2, kSame, 0, weights, -1, c.kernel, c.kernel});
        fx::Net net;
        ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa()}));
        std::fill_n(net.input(), net.inputSize(), 1.0f);
        net.run();
        EXPECT_EQ(net.output()[0], float(c.firstCount)) << c.in;
        EXPECT_EQ(net.output()[net.outputSize() - 1], float(c.lastCount)) << c.in;
    }
}

TEST(Conv2DKernel, PointwiseFastPathEqualsGeneralPathExactly) {
    std::mt19937 rng(3);
    ModelBuilder m;
    const int32_t in = m.tensor(9, 7, 19), out = m.tensor(9, 7, 29);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, in, out, 1, 1, kSame, 2, 1, 1, rng);
    fx::Net net;
    ASSERT_TRUE(net.load(m.desc(), fxtest::inspectable(fx::Isa::Sse2)));  // tap-major weights
    const std::vector<float> input = fxtest::randomFloats(net.inputSize(), rng, -3.0f, 3.0f);
    const fx::ConstTensor view{input.data(), 9, 7, 19};
    std::vector<float> fast(9 * 7 * 29), general(fast.size());
    fx::pointwiseConv2D(net.layers()[0], view, {fast.data(), 9, 7, 29});
    fx::directConv2D(net.layers()[0], view, {general.data(), 9, 7, 29});
    EXPECT_EQ(0, std::memcmp(fast.data(), general.data(), fast.size() * sizeof(float)));
}

// ---- element-wise kinds ----------------------------------------------------

class UnaryLayer : public testing::TestWithParam<LayerKind> {};

TEST_P(UnaryLayer, MatchesReference) {
    ModelBuilder m;
    const int32_t in = m.tensor(5, 3, 7);
    const int32_t out = GetParam() == LayerKind::Copy ? m.tensor(1, 105, 1) : m.tensor(5, 3, 7);
    m.layer(GetParam(), in, -1, out);
    fx::Net net;
    fxtest::expectMatchesReference(m, net, 5, -8.0f, 8.0f);
}

INSTANTIATE_TEST_SUITE_P(Kernels, UnaryLayer,
                         testing::Values(LayerKind::HardSwish, LayerKind::Relu, LayerKind::Relu6, LayerKind::Sigmoid,
                                         LayerKind::Copy));

// Runs a single element-wise layer on the given values.
std::vector<float> runUnary(LayerKind kind, const std::vector<float>& values, fx::Isa isa) {
    ModelBuilder m;
    m.tensor(1, 1, int32_t(values.size()));
    m.tensor(1, 1, int32_t(values.size()));
    m.layer(kind, 0, -1, 1);
    fx::Net net;
    EXPECT_TRUE(net.load(m.desc(), {isa}));
    fxtest::setInput(net, values);
    net.run();
    return fxtest::values(net, 1);
}

TEST(ActivationKernels, HardSwishValues) {
    const std::vector<float> in = {-3.0f, -1.0f, 0.0f, 1.0f, 3.0f, 4.0f, -3.5f, -100.0f, 2.5f};
    const std::vector<float> expected = {-0.0f, -0.33333334f, 0.0f, 0.6666667f,        3.0f,
                                         4.0f,  0.0f,         0.0f, 2.5f * 5.5f / 6.0f};
    for (fx::Isa isa : fxtest::runnableIsas()) {
        SCOPED_TRACE(fx::isaName(isa));
        const std::vector<float> out = runUnary(LayerKind::HardSwish, in, isa);
        for (size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << in[i];
        EXPECT_TRUE(std::signbit(out[0]));
        EXPECT_EQ(out[1], -0.33333334f);
        EXPECT_EQ(out[3], 0.6666667f);
    }
}

TEST(ActivationKernels, ClampsAndSigmoidMidpoint) {
    const std::vector<float> in = {-2.0f, -0.0f, 0.5f, 6.0f, 7.5f};
    for (fx::Isa isa : fxtest::runnableIsas()) {
        SCOPED_TRACE(fx::isaName(isa));
        EXPECT_EQ(runUnary(LayerKind::Relu, in, isa), (std::vector<float>{0.0f, 0.0f, 0.5f, 6.0f, 7.5f}));
        EXPECT_EQ(runUnary(LayerKind::Relu6, in, isa), (std::vector<float>{0.0f, -0.0f, 0.5f, 6.0f, 6.0f}));
        EXPECT_EQ(runUnary(LayerKind::Sigmoid, {0.0f}, isa)[0], 0.5f);
        // Far out (a segmenter's background reaches -1000): 0 or all but 0, and 1.
        const std::vector<float> far = runUnary(LayerKind::Sigmoid, {-1000.0f, -90.0f, -87.5f, 90.0f, 1000.0f}, isa);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_GE(far[i], 0.0f) << i;
            EXPECT_LT(far[i], 2e-38f) << i;
        }
        EXPECT_EQ(far[3], 1.0f);
        EXPECT_EQ(far[4], 1.0f);
    }
}

// ---- two-input kinds -------------------------------------------------------

// Add / Mul of a full tensor, a per-channel vector (its global average) or a
// second full tensor (a pointwise convolution of the input), in either order.
struct BinaryCase {
    LayerKind kind;
    int32_t channels;
    bool firstIsVector, secondIsVector;
    int32_t activation;
};

class BinaryLayer : public testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryLayer, MatchesReference) {
    const BinaryCase& c = GetParam();
    std::mt19937 rng(13);
    ModelBuilder m;
    const int32_t x = m.tensor(5, 3, c.channels);
    const int32_t vector = m.tensor(1, 1, c.channels);
    const int32_t full = m.tensor(5, 3, c.channels);
    const int32_t out = m.tensor(5, 3, c.channels);
    m.layer(LayerKind::GlobalAveragePool, x, -1, vector);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, full, 1, 1, kSame, 0, 1, 1, rng);
    m.layer(c.kind, c.firstIsVector ? vector : x, c.secondIsVector ? vector : full, out, {0, 0, 0, c.activation});
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, BinaryLayer,
    testing::Values(BinaryCase{LayerKind::Add, 7, false, false, 0}, BinaryCase{LayerKind::Add, 8, false, true, 1},
                    BinaryCase{LayerKind::Add, 5, true, false, 2}, BinaryCase{LayerKind::Mul, 7, false, true, 0},
                    BinaryCase{LayerKind::Mul, 1, false, false, 1}, BinaryCase{LayerKind::Mul, 16, true, false, 2},
                    BinaryCase{LayerKind::Add, 33, false, true, 2}, BinaryCase{LayerKind::Mul, 17, true, false, 1},
                    BinaryCase{LayerKind::Add, 31, false, false, 0}));

TEST(BinaryKernels, PerChannelMulScalesEachChannel) {
    ModelBuilder m;
    m.tensor(2, 2, 3);
    m.tensor(1, 1, 3);
    m.tensor(2, 2, 3);
    m.layer(LayerKind::GlobalAveragePool, 0, -1, 1);
    m.layer(LayerKind::Mul, 0, 1, 2);
    fx::Net net;
    ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa()}));
    fxtest::setInput(net, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3});
    net.run();
    EXPECT_EQ(fxtest::values(net, 2), (std::vector<float>{1, 4, 9, 1, 4, 9, 1, 4, 9, 1, 4, 9}));
}

TEST(ConcatKernel, BothForms) {
    std::mt19937 rng(17);
    {
        SCOPED_TRACE("channels");
        ModelBuilder m;
        m.tensor(16, 16, 2);
        m.tensor(16, 16, 3);
        m.tensor(16, 16, 5);
        fxtest::addWeightedLayer(m, LayerKind::Conv2D, 0, 1, 1, 1, kSame, 0, 1, 1, rng);
        m.layer(LayerKind::Concat, 0, 1, 2, {3});
        fx::Net net;
        fxtest::expectMatchesReference(m, net);
        for (size_t p : {size_t(0), size_t(255)}) {
            EXPECT_EQ(net.tensor(2)[p * 5 + 1], net.tensor(0)[p * 2 + 1]);
            EXPECT_EQ(net.tensor(2)[p * 5 + 2], net.tensor(1)[p * 3]);
        }
    }
    {
        SCOPED_TRACE("append");
        ModelBuilder m;
        m.tensor(1, 512, 1);
        m.tensor(1, 384, 1);
        m.tensor(1, 896, 1);
        m.layer(LayerKind::Resize, 0, -1, 1, {0, 0, 1});
        m.layer(LayerKind::Concat, 0, 1, 2, {1});
        fx::Net net;
        fxtest::expectMatchesReference(m, net);
        EXPECT_EQ(net.tensor(2)[511], net.tensor(0)[511]);
        EXPECT_EQ(net.tensor(2)[512], net.tensor(1)[0]);
    }
}

// DepthToSpace over shapes of the detector's heads (a 7x7x1152 block of 2, one
// output channel, odd sizes, a block of 3); a value is also checked by hand.
struct DepthToSpaceCase {
    int32_t h, w, outChannels, block;
};

class DepthToSpaceLayer : public testing::TestWithParam<DepthToSpaceCase> {};

TEST_P(DepthToSpaceLayer, MatchesReference) {
    const DepthToSpaceCase& c = GetParam();
    ModelBuilder m;
    const int32_t in = m.tensor(c.h, c.w, c.outChannels * c.block * c.block);
    const int32_t out = m.tensor(c.h * c.block, c.w * c.block, c.outChannels);
    m.layer(LayerKind::DepthToSpace, in, -1, out, {c.block});
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
    // The last tile's bottom-left pixel holds the input's run (block - 1) * block.
    const int32_t y = c.h * c.block - 1, x = (c.w - 1) * c.block;
    const float* source = net.tensor(in) + (size_t(c.h - 1) * c.w + c.w - 1) * size_t(c.outChannels * c.block * c.block);
    EXPECT_EQ(net.tensor(out)[(size_t(y) * c.w * c.block + x) * c.outChannels],
              source[size_t((c.block - 1) * c.block * c.outChannels)]);
}

INSTANTIATE_TEST_SUITE_P(Kernels, DepthToSpaceLayer,
                         testing::Values(DepthToSpaceCase{7, 7, 288, 2}, DepthToSpaceCase{14, 14, 48, 2},
                                         DepthToSpaceCase{3, 5, 1, 2}, DepthToSpaceCase{4, 3, 5, 3},
                                         DepthToSpaceCase{2, 2, 7, 1}));

// ---- pools -----------------------------------------------------------------

TEST(PoolKernels, GlobalAverageDividesBy256AndAverageCountsOnlyInsideTaps) {
    ModelBuilder m;
    m.tensor(16, 16, 5);
    m.tensor(1, 1, 5);
    m.tensor(16, 16, 5);
    m.layer(LayerKind::GlobalAveragePool, 0, -1, 1);
    m.layer(LayerKind::AveragePool, 0, -1, 2, {1, 1, kSame, 0, 0, 0, 3, 3});
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
    for (size_t p = 0; p < 256; ++p)
        for (size_t c = 0; c < 5; ++c) net.input()[p * 5 + c] = float(p);
    net.run();
    EXPECT_EQ(fxtest::values(net, 1), std::vector<float>(5, 127.5f));  // 32640 / 256
    EXPECT_EQ(net.tensor(2)[0], (0.0f + 1 + 16 + 17) / 4);             // corner: four taps inside
}

// ---- resize ----------------------------------------------------------------

struct ResizeCase {
    const char* name;
    int32_t inH, inW, outH, outW, c, alignCorners, halfPixelCenters, nearest;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeLayer : public testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeLayer, MatchesReference) {
    const ResizeCase& c = GetParam();
    ModelBuilder m;
    m.tensor(c.inH, c.inW, c.c);
    m.tensor(c.outH, c.outW, c.c);
    m.layer(LayerKind::Resize, 0, -1, 1, {c.alignCorners, c.halfPixelCenters, c.nearest});
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
}

const ResizeCase kResizeCases[] = {
    {"Bilinear_HalfPixel_Up2", 4, 5, 8, 10, 7, 0, 1, 0},
    {"Bilinear_Plain_Up", 3, 3, 8, 7, 5, 0, 0, 0},
    {"Bilinear_AlignCorners_Down", 9, 7, 4, 3, 3, 1, 0, 0},
    {"Bilinear_AlignCorners_UpAndDown", 5, 6, 9, 4, 6, 1, 0, 0},
    {"Bilinear_AlignCorners_OneRow", 4, 4, 1, 5, 4, 1, 0, 0},
    {"Bilinear_HalfPixel_Up2_16ch", 3, 4, 6, 8, 16, 0, 1, 0},
    {"Bilinear_HalfPixel_Up2_33ch", 3, 3, 6, 6, 33, 0, 1, 0},
    {"Bilinear_Plain_Down_17ch", 7, 6, 3, 4, 17, 0, 0, 0},
    {"Nearest_Up2", 7, 7, 14, 14, 9, 0, 0, 1},
    {"Nearest_Down", 10, 9, 3, 4, 2, 0, 0, 1},
    {"Nearest_Up2_1ch", 5, 6, 10, 12, 1, 0, 0, 1},
    {"Nearest_Up2_1ch_11Wide", 3, 11, 6, 22, 1, 0, 0, 1},
    {"Nearest_Up3_1ch", 4, 5, 12, 15, 1, 0, 0, 1},
    {"Nearest_Up3x2_5ch", 4, 7, 12, 14, 5, 0, 0, 1},
    {"Nearest_Fractional_6ch", 6, 7, 9, 11, 6, 0, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Kernels, ResizeLayer, testing::ValuesIn(kResizeCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ResizeKernel, HalfPixelBilinearRowsOf16To32) {
    ModelBuilder m;
    m.tensor(16, 16, 1);
    m.tensor(32, 32, 1);
    m.layer(LayerKind::Resize, 0, -1, 1, {0, 1, 0});
    fx::Net net;
    ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa()}));
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 16; ++x) net.input()[y * 16 + x] = float(y);  // each row holds its index
    net.run();
    const struct {
        size_t row;
        float value;
    } rows[] = {{0, 0.0f}, {1, 0.25f}, {30, 14.75f}, {31, 15.0f}};
    for (const auto& r : rows)
        for (size_t x = 0; x < 32; ++x) EXPECT_FLOAT_EQ(net.output()[r.row * 32 + x], r.value) << r.row << "," << x;
}

TEST(ResizeKernel, Nearest7To14TakesRowHalf) {
    ModelBuilder m;
    m.tensor(7, 7, 1);
    m.tensor(14, 14, 1);
    m.layer(LayerKind::Resize, 0, -1, 1, {0, 0, 1});
    fx::Net net;
    ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa()}));
    for (size_t i = 0; i < 49; ++i) net.input()[i] = float(i);
    net.run();
    for (size_t oy = 0; oy < 14; ++oy)
        for (size_t ox = 0; ox < 14; ++ox) EXPECT_EQ(net.output()[oy * 14 + ox], float((oy / 2) * 7 + ox / 2));
}

// ---- pad and transposed convolution -----------------------------------------

TEST(PadKernel, BorderRingIsZeroAndInteriorIsInput) {
    ModelBuilder m;
    m.tensor(224, 224, 3);
    m.tensor(226, 226, 3);
    m.tensor(3, 2, 3);
    m.tensor(5, 6, 7);
    m.layer(LayerKind::Pad, 0, -1, 1, {1, 1, 1, 1, 0, 0});
    m.layer(LayerKind::MaxPool, 0, -1, 2, {112, 75, kValid, 0, 0, 0, 1, 1});
    m.layer(LayerKind::Pad, 2, -1, 3, {1, 1, 3, 1, 1, 3});  // rows, columns and channels around
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
    const std::vector<float> in = fxtest::values(net, 0);
    const std::vector<float> out = fxtest::values(net, 1);
    for (size_t y = 0; y < 226; ++y)
        for (size_t x = 0; x < 226; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const bool ring = y == 0 || x == 0 || y == 225 || x == 225;
                const float expected = ring ? 0.0f : in[((y - 1) * 224 + x - 1) * 3 + c];
                ASSERT_EQ(out[(y * 226 + x) * 3 + c], expected) << y << "," << x;
            }
}

TEST(TransposeConv2DKernel, TwoByTwoStrideTwoHitsEveryOutputOnce) {
    ModelBuilder m;
    m.tensor(128, 128, 1);
    m.tensor(256, 256, 1);
    const int32_t weights = m.addWeights(
        {fxtest::exactHalf(1.0f), fxtest::exactHalf(2.0f), fxtest::exactHalf(4.0f), fxtest::exactHalf(8.0f)});
    const int32_t bias = m.addWeights({fxtest::exactHalf(0.5f)});
    m.layer(LayerKind::TransposeConv2D, 0, -1, 1, {2, 2, 1, 0, weights, bias, 2, 2});
    fx::Net net;
    ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa()}));
    std::fill_n(net.input(), net.inputSize(), 1.0f);
    net.run();
    const float tap[2][2] = {{1.0f, 2.0f}, {4.0f, 8.0f}};
    for (size_t y = 0; y < 256; ++y)
        for (size_t x = 0; x < 256; ++x)
            ASSERT_EQ(net.output()[y * 256 + x], 0.5f + tap[y % 2][x % 2]) << y << "," << x;
}

// ---- whole blocks ----------------------------------------------------------

// A squeeze-excitation residual block as the segmentation encoder uses it.
TEST(LayerChain, InvertedResidualBlockWithGateMatchesReference) {
    std::mt19937 rng(23);
    ModelBuilder m;
    const int32_t x = m.tensor(9, 11, 6);
    const int32_t expand = m.tensor(9, 11, 22), expandAct = m.tensor(9, 11, 22);
    const int32_t dw = m.tensor(9, 11, 22), dwAct = m.tensor(9, 11, 22);
    const int32_t pooled = m.tensor(1, 1, 22), squeeze = m.tensor(1, 1, 5), squeezeAct = m.tensor(1, 1, 5);
    const int32_t excite = m.tensor(1, 1, 22), gate = m.tensor(1, 1, 22), gated = m.tensor(9, 11, 22);
    const int32_t project = m.tensor(9, 11, 6), sum = m.tensor(9, 11, 6);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, expand, 1, 1, kSame, 0, 1, 1, rng);
    m.layer(LayerKind::HardSwish, expand, -1, expandAct);
    fxtest::addWeightedLayer(m, LayerKind::DepthwiseConv2D, expandAct, dw, 1, 1, kSame, 0, 5, 5, rng);
    m.layer(LayerKind::HardSwish, dw, -1, dwAct);
    m.layer(LayerKind::GlobalAveragePool, dwAct, -1, pooled);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, pooled, squeeze, 1, 1, kValid, 0, 1, 1, rng);
    m.layer(LayerKind::Relu, squeeze, -1, squeezeAct);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, squeezeAct, excite, 1, 1, kValid, 0, 1, 1, rng);
    m.layer(LayerKind::Sigmoid, excite, -1, gate);
    m.layer(LayerKind::Mul, dwAct, gate, gated);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, gated, project, 1, 1, kSame, 0, 1, 1, rng);
    m.layer(LayerKind::Add, project, x, sum);
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
}

}  // namespace
