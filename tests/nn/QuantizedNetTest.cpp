// Quantised networks in integers against the integer reference, the float
// fallbacks, and the validation of the quantisation tables.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

#include "nn/Net.h"
#include "nn/QuantisedProgram.h"
#include "nn/Requantization.h"
#include "tests/nn/QuantizedModelBuilder.h"
#include "tests/nn/QuantizedReference.h"
#include "tests/nn/RequestedIsa.h"

namespace {

using fx::LayerKind;
using fxtest::QuantizedModelBuilder;

// Where the CPU takes the byte-permute form of the depthwise kernel, the other
// form run on each depthwise step's input must give the bytes the program wrote.
void expectBothDepthwiseFormsAgree(const fx::QuantisedProgram& program, fx::Isa isa) {
    const fx::QuantKernels& k = *fx::kernelTable(isa).quant;
    if (!fx::cpuHasVbmi() || !k.depthwiseBytePermute) return;
    for (const fx::QuantisedProgram::Step& s : program.steps()) {
        if (s.kind != fx::QuantisedProgram::Kind::Depthwise) continue;
        const fx::TensorShape &in = program.shape(s.input), &out = program.shape(s.output);
        std::vector<uint8_t> bytes(size_t(out.h) * size_t(out.w) * size_t(out.c));
        std::vector<uint8_t> scratch(fx::depthwiseScratchBytes(s.kernelH, s.kernelW, s.strideX, out.w, out.c));
        k.depthwise({.in = program.tensor(s.input),
                     .inH = in.h,
                     .inW = in.w,
                     .channels = in.c,
                     .out = bytes.data(),
                     .outH = out.h,
                     .outW = out.w,
                     .weights = s.panels.data(),
                     .kernelH = s.kernelH,
                     .kernelW = s.kernelW,
                     .strideY = s.strideY,
                     .strideX = s.strideX,
                     .padTop = s.padTop,
                     .padLeft = s.padLeft,
                     .inZero = s.inZero,
                     .scratch = scratch.data(),
                     .requant = {s.requant.data(), s.outZero, s.outMin, s.outMax, s.leftShifts}});
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), program.tensor(s.output)))
            << "the depthwise kernel's two forms differ on tensor " << s.output;
    }
}

// On every level whose quantised kernels this CPU runs, every tensor the
// program writes, byte for byte within `tolerance` quantisation
// steps (one by the engine's contract; the kernels follow TFLite's arithmetic
// exactly, which the edge cases below hold them to). Returns the share of the
// output's bytes strictly inside (0, 255), for fixtures to check they do not
// only saturate.
double expectMatchesIntegerReference(const QuantizedModelBuilder& model, uint32_t seed = 1, int tolerance = 1) {
    const fx::ModelDesc desc = model.desc();
    std::string why;
    EXPECT_TRUE(fx::validateModel(desc, &why)) << why;
    std::mt19937 rng(seed);
    const fx::TensorShape& in = desc.tensors[desc.inputIndex];
    const std::vector<float> input = fxtest::randomFloats(size_t(in.h) * size_t(in.w) * size_t(in.c), rng, -0.2f, 1.2f);
    const fxtest::ByteBuffers expected = fxtest::quantizedReferenceRun(desc, input);
    double share = 1.0;
    for (fx::Isa isa : fx::quantisedIsas()) {
        SCOPED_TRACE(fx::isaName(isa));
        fx::Net net;
        EXPECT_TRUE(net.load(desc, {isa, false, false}));
        const fx::QuantisedProgram* program = net.quantisedProgram();
        if (!program) {
            ADD_FAILURE() << "the network did not run in integers";
            return 0.0;
        }
        std::copy(input.begin(), input.end(), net.input());
        net.run();
        std::set<int32_t> written;
        for (const fx::QuantisedProgram::Step& s : program->steps())
            if (s.kind != fx::QuantisedProgram::Kind::Dequantize && s.output < desc.tensorCount)
                written.insert(s.output);
        for (int32_t t : written) {
            const uint8_t* actual = program->tensor(t);
            int reported = 0;
            for (size_t i = 0; i < expected[size_t(t)].size(); ++i)
                if (std::abs(int(actual[i]) - int(expected[size_t(t)][i])) > tolerance && reported++ < 5)
                    ADD_FAILURE() << "tensor " << t << " element " << i << ": " << int(actual[i]) << " vs reference "
                                  << int(expected[size_t(t)][i]);
        }
        expectBothDepthwiseFormsAgree(*program, isa);
        // The float output is the output tensor's bytes dequantised.
        const fx::TensorQuant& oq = desc.quant->tensors[desc.outputIndex];
        size_t inside = 0;
        for (size_t i = 0; i < net.outputSize(); ++i) {
            const int q = program->tensor(desc.outputIndex)[i];
            EXPECT_FLOAT_EQ(net.output()[i], oq.scale * float(q - oq.zeroPoint)) << "element " << i;
            inside += q > 0 && q < 255;
        }
        share = std::min(share, double(inside) / double(net.outputSize()));
    }
    return share;
}

struct QuantCase {
    const char* name;
    std::function<void(QuantizedModelBuilder&, std::mt19937&)> build;
};

void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.name; }

class QuantizedLayers : public testing::TestWithParam<QuantCase> {};

TEST_P(QuantizedLayers, MatchIntegerReference) {
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    QuantizedModelBuilder m;
    std::mt19937 rng(7);
    GetParam().build(m, rng);
    expectMatchesIntegerReference(m);
}

// Shapes with channel counts off the 16-lane panels and depths off the 4-byte
// steps, both zero-point conventions, each fused activation, every padding path.
const QuantCase kQuantCases[] = {
    {"PointwiseOddDepthAndWidth",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(9, 7, 5, 1.0f / 255, 0);
         m.quantTensor(9, 7, 37, 0.05f, 3);
         m.weightedLayer(LayerKind::Conv2D, 0, 1, 1, true, 0, 1, rng);
     }},
    {"PointwiseRelu6NarrowOutput",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(6, 6, 24, 0.01f, 128);
         m.quantTensor(6, 6, 1, 0.03f, 0);
         m.weightedLayer(LayerKind::Conv2D, 0, 1, 1, true, 2, 1, rng);
     }},
    {"Conv3x3StrideTwoSame",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(11, 10, 3, 1.0f / 255, 0);
         m.quantTensor(6, 5, 16, 0.02f, 10);
         m.weightedLayer(LayerKind::Conv2D, 0, 1, 2, true, 1, 3, rng);
     }},
    {"PadFoldedIntoStrideTwoDepthwise",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(12, 12, 20, 0.01f, 5);
         m.quantTensor(14, 14, 20, 0.01f, 5);
         m.quantTensor(6, 6, 20, 0.02f, 0);
         m.plainLayer(LayerKind::Pad, 0, -1, 1, {1, 1, 1, 1, 0, 0});
         m.weightedLayer(LayerKind::DepthwiseConv2D, 1, 2, 2, false, 2, 3, rng);
     }},
    {"PadReadTwiceStaysALayer",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(8, 8, 8, 0.01f, 5);
         m.quantTensor(10, 10, 8, 0.01f, 5);
         m.quantTensor(8, 8, 8, 0.02f, 1);
         m.quantTensor(10, 10, 8, 0.02f, 2);
         m.plainLayer(LayerKind::Pad, 0, -1, 1, {1, 1, 1, 1, 0, 0});
         m.weightedLayer(LayerKind::DepthwiseConv2D, 1, 2, 1, false, 0, 3, rng);
         m.plainLayer(LayerKind::Add, 1, 1, 3);
         m.outputIndex = 3;
     }},
    {"Depthwise5x5SameWithTail",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(9, 13, 19, 0.01f, 0);
         m.quantTensor(9, 13, 19, 0.015f, 0);
         m.weightedLayer(LayerKind::DepthwiseConv2D, 0, 1, 1, true, 1, 5, rng);
     }},
    {"UpscaleThenAddThenPointwiseMovedBeforeUpscale",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(8, 8, 12, 0.01f, 0);    // 0 input
         m.quantTensor(4, 4, 12, 0.02f, 7);    // 1
         m.quantTensor(8, 8, 12, 0.02f, 7);    // 2 upscaled
         m.quantTensor(8, 8, 12, 0.03f, 2);    // 3 sum
         m.quantTensor(16, 16, 12, 0.03f, 2);  // 4 upscaled sum
         m.quantTensor(16, 16, 1, 0.05f, 0);   // 5 output
         m.weightedLayer(LayerKind::Conv2D, 0, 1, 2, true, 0, 3, rng);
         m.plainLayer(LayerKind::Resize, 1, -1, 2, {0, 0, 1});
         m.plainLayer(LayerKind::Add, 0, 2, 3, {0, 0, 0, 1});
         m.plainLayer(LayerKind::Resize, 3, -1, 4, {0, 0, 1});
         m.weightedLayer(LayerKind::Conv2D, 4, 5, 1, true, 1, 1, rng);
     }},
    {"ReshapeCopies",
     [](QuantizedModelBuilder& m, std::mt19937& rng) {
         m.quantTensor(4, 4, 8, 0.01f, 9);
         m.quantTensor(4, 4, 8, 0.01f, 9);
         m.quantTensor(1, 16, 8, 0.01f, 9);
         m.weightedLayer(LayerKind::Conv2D, 0, 1, 1, true, 0, 1, rng);
         m.plainLayer(LayerKind::Copy, 1, -1, 2);
     }},
};

INSTANTIATE_TEST_SUITE_P(Layers, QuantizedLayers, testing::ValuesIn(kQuantCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The depthwise kernel's shapes: channel counts around its 16 lanes, kernels
// it holds in registers (3x3, 5x5) and not (7x7, two groups of four taps; 1x1),
// the strides it has its own code for (1, 2) and others (3, 4), SAME and VALID
// windows. Output scales keep most bytes off the rails so that every lane's
// arithmetic shows.
struct DepthwiseCase {
    const char* name;
    int32_t h, w, c, kernel, stride;
    bool same;
};

void PrintTo(const DepthwiseCase& c, std::ostream* os) { *os << c.name; }

class QuantizedDepthwise : public testing::TestWithParam<DepthwiseCase> {};

TEST_P(QuantizedDepthwise, MatchesIntegerReferenceExactly) {
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    const DepthwiseCase& d = GetParam();
    QuantizedModelBuilder m;
    std::mt19937 rng(11);
    const int32_t outH = d.same ? (d.h + d.stride - 1) / d.stride : (d.h - d.kernel) / d.stride + 1;
    const int32_t outW = d.same ? (d.w + d.stride - 1) / d.stride : (d.w - d.kernel) / d.stride + 1;
    m.quantTensor(d.h, d.w, d.c, 0.01f, 37);
    m.quantTensor(outH, outW, d.c, 0.02f * float(d.kernel), 120);
    m.weightedLayer(LayerKind::DepthwiseConv2D, 0, 1, d.stride, d.same, 0, d.kernel, rng);
    EXPECT_GT(expectMatchesIntegerReference(m, 5, 0), 0.5) << "the fixture mostly saturates";
}

const DepthwiseCase kDepthwiseCases[] = {
    {"C15W3", 6, 3, 15, 3, 1, true},           {"C16W4", 5, 4, 16, 3, 1, true},
    {"C17W5", 7, 5, 17, 3, 1, true},           {"C33W9Stride2", 9, 9, 33, 3, 2, true},
    {"C1W13K5", 6, 13, 1, 5, 1, true},         {"C31W8K5", 8, 8, 31, 5, 1, true},
    {"C48W7K5Stride2", 11, 7, 48, 5, 2, true}, {"C20W10K7", 9, 10, 20, 7, 1, true},
    {"C18W11Stride3", 10, 11, 18, 3, 3, true}, {"C24W12K1Stride4", 9, 12, 24, 1, 4, true},
    {"C19W9Valid", 8, 9, 19, 3, 1, false},     {"C40W12K5Valid", 9, 12, 40, 5, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Edges, QuantizedDepthwise, testing::ValuesIn(kDepthwiseCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Each edge less one, the edge and one more.
std::vector<int32_t> around(size_t edge) { return {int32_t(edge) - 1, int32_t(edge), int32_t(edge) + 1}; }

// The depthwise tiles' edges as the kernel table gives them: output widths
// around the two-row tile at stride 1 (with an odd and an even number of
// output rows, the odd one's last row alone) and around the one-row tile at
// stride 2, for the kernels in registers and one that is not.
TEST(QuantizedDepthwise, TileEdgesFollowTheKernelSteps) {
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    for (fx::Isa isa : fx::quantisedIsas()) {
        const fx::QuantSteps& steps = fx::kernelTable(isa).quant->steps;
        for (int32_t kernel : {3, 5, 7})
            for (int32_t stride : {1, 2})
                for (int32_t outW : around(stride == 1 ? steps.depthwisePixels : steps.depthwiseRowPixels))
                    for (int32_t outH : {3, 4}) {
                        QuantizedModelBuilder m;
                        std::mt19937 rng(uint32_t(kernel * 100 + outW));
                        m.quantTensor(outH * stride, outW * stride, 17, 0.01f, 37);
                        m.quantTensor(outH, outW, 17, 0.02f * float(kernel), 120);
                        m.weightedLayer(LayerKind::DepthwiseConv2D, 0, 1, stride, true, 0, kernel, rng);
                        EXPECT_GT(expectMatchesIntegerReference(m, 5, 0), 0.5)
                            << fx::isaName(isa) << " edges: " << kernel << "x" << kernel << "/" << stride << " to "
                            << outH << "x" << outW;
                    }
    }
}

// GEMM outputs around the 32 channels a pixel stores at once, and Add over
// counts off its 16 lanes with either operand the coarser one; exact.
TEST(QuantizedNet, PointwiseWidthsAndAddTailsMatchIntegerReferenceExactly) {
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    for (int32_t cout : {1, 15, 16, 17, 31, 32, 33, 47}) {
        QuantizedModelBuilder m;
        std::mt19937 rng{uint32_t(cout)};
        m.quantTensor(5, 7, 12, 0.01f, 20);
        m.quantTensor(5, 7, cout, 0.3f, 100);
        m.weightedLayer(LayerKind::Conv2D, 0, 1, 1, true, 0, 1, rng);
        EXPECT_GT(expectMatchesIntegerReference(m, 3, 0), 0.5) << cout << " output channels";
    }
    for (const std::array<float, 2>& scales :
         {std::array<float, 2>{0.01f, 0.037f}, std::array<float, 2>{0.05f, 0.02f}}) {
        QuantizedModelBuilder m;
        std::mt19937 rng(4);
        m.quantTensor(5, 3, 7, 0.01f, 9);        // 0 input, 105 bytes
        m.quantTensor(5, 3, 7, scales[0], 140);  // 1
        m.quantTensor(5, 3, 7, scales[1], 60);   // 2
        m.quantTensor(5, 3, 7, 0.03f, 128);      // 3 sum
        m.weightedLayer(LayerKind::Conv2D, 0, 1, 1, true, 0, 1, rng);
        m.weightedLayer(LayerKind::Conv2D, 0, 2, 1, true, 0, 1, rng);
        m.plainLayer(LayerKind::Add, 1, 2, 3);
        m.outputIndex = 3;
        EXPECT_GT(expectMatchesIntegerReference(m, 8, 0), 0.5) << scales[0] << " + " << scales[1];
    }
}

// The GEMM's edges as the kernel table gives them: pixels around the register
// tile with two vectors of channels and with one, output channels around what
// a tile stores; one output channel with pixels around its vector and depths
// around its chunk of 16 and its limit (past which the general tile takes it).
TEST(QuantizedNet, PointwiseTileEdgesFollowTheKernelSteps) {
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    auto expectPointwise = [](int32_t pixels, int32_t depth, int32_t cout) {
        QuantizedModelBuilder m;
        std::mt19937 rng(uint32_t(pixels * 1000 + depth * 10 + cout));
        m.quantTensor(1, pixels, depth, 0.01f, 20);
        m.quantTensor(1, pixels, cout, 0.09f * std::sqrt(float(depth)), 100);
        m.weightedLayer(LayerKind::Conv2D, 0, 1, 1, true, 0, 1, rng);
        EXPECT_GT(expectMatchesIntegerReference(m, 3, 0), 0.5)
            << pixels << " pixels, depth " << depth << ", " << cout << " channels";
    };
    for (fx::Isa isa : fx::quantisedIsas()) {
        SCOPED_TRACE(std::string(fx::isaName(isa)) + " edges");
        const fx::QuantSteps& steps = fx::kernelTable(isa).quant->steps;
        for (size_t tile : {steps.gemmPixels, 2 * steps.gemmPixels})
            for (int32_t pixels : around(tile))
                for (int32_t cout : around(steps.gemmChannels)) expectPointwise(pixels, 12, cout);
        if (steps.oneChannelDepth == 0) continue;
        for (int32_t pixels : around(steps.oneChannelPixels)) expectPointwise(pixels, 12, 1);
        for (int32_t depth : {15, 16, 17, int32_t(steps.oneChannelDepth) - 4, int32_t(steps.oneChannelDepth) + 4})
            expectPointwise(int32_t(steps.oneChannelPixels) + 1, depth, 1);
    }
}

// A nearest upscale by whole factors that only an Add reads is folded into the
// Add: either operand order, either operand the coarser, channels off the 16
// lanes, factors on one axis or both; with both operands upscaled, one folds.
TEST(QuantizedNet, UpscaleFoldedIntoAddMatchesIntegerReferenceExactly) {
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    for (const std::array<int32_t, 2>& factor : {std::array<int32_t, 2>{2, 2}, {3, 1}, {1, 2}})
        for (int32_t c : {12, 17, 33})
            for (bool upscaledFirst : {false, true})
                for (bool coarserUpscaled : {false, true})
                    for (bool bothUpscaled : {false, true}) {
                        QuantizedModelBuilder m;
                        std::mt19937 rng{uint32_t(c)};
                        const int32_t h = 3, w = 5, H = h * factor[0], W = w * factor[1];
                        const float fine = 0.01f, coarse = 0.027f;
                        const float upscaledScale = coarserUpscaled ? coarse : fine;
                        const float otherScale = coarserUpscaled ? fine : coarse;
                        const int32_t input = m.quantTensor(H, W, c, 0.01f, 9);
                        const int32_t down = m.quantTensor(h, w, c, 0.01f, 9);
                        const int32_t small = m.quantTensor(h, w, c, upscaledScale, 140);
                        const int32_t upscaled = m.quantTensor(H, W, c, upscaledScale, 140);
                        m.plainLayer(LayerKind::Resize, input, -1, down, {0, 0, 1});
                        m.weightedLayer(LayerKind::Conv2D, down, small, 1, true, 0, 1, rng);
                        m.plainLayer(LayerKind::Resize, small, -1, upscaled, {0, 0, 1});
                        int32_t other = m.quantTensor(bothUpscaled ? h : H, bothUpscaled ? w : W, c, otherScale, 60);
                        m.weightedLayer(LayerKind::Conv2D, bothUpscaled ? down : input, other, 1, true, 0, 1, rng);
                        if (bothUpscaled) {
                            const int32_t big = m.quantTensor(H, W, c, otherScale, 60);
                            m.plainLayer(LayerKind::Resize, other, -1, big, {0, 0, 1});
                            other = big;
                        }
                        const int32_t sum = m.quantTensor(H, W, c, 0.03f, 128);
                        m.plainLayer(LayerKind::Add, upscaledFirst ? upscaled : other, upscaledFirst ? other : upscaled,
                                     sum);
                        m.outputIndex = sum;
                        SCOPED_TRACE(testing::Message() << factor[0] << "x" << factor[1] << ", " << c << " channels"
                                                        << (upscaledFirst ? ", upscaled first" : "")
                                                        << (coarserUpscaled ? ", upscaled coarser" : "")
                                                        << (bothUpscaled ? ", both upscaled" : ""));
                        EXPECT_GT(expectMatchesIntegerReference(m, 8, 0), 0.5);
                        fx::Net net;
                        ASSERT_TRUE(net.load(m.desc(), {fx::quantisedIsas().back()}));
                        size_t resizes = 0;
                        for (const fx::QuantisedProgram::Step& s : net.quantisedProgram()->steps())
                            resizes += s.kind == fx::QuantisedProgram::Kind::Resize;
                        EXPECT_EQ(resizes, bothUpscaled ? 2u : 1u) << "the downscale stays, one upscale folds";
                    }
}

QuantizedModelBuilder pointwiseModel() {
    QuantizedModelBuilder m;
    std::mt19937 rng(3);
    m.quantTensor(4, 4, 8, 0.01f, 0);
    m.quantTensor(4, 4, 8, 0.02f, 0);
    m.weightedLayer(LayerKind::Conv2D, 0, 1, 1, true, 0, 1, rng);
    return m;
}

// Integers only where asked for and possible; float everywhere else.
TEST(QuantizedNet, RunsInFloatWithoutVnniLevelOrWhenAskedOrWithoutIntegerForm) {
    const QuantizedModelBuilder m = pointwiseModel();
    for (fx::Isa isa : fx::runnableIsas()) {
        fx::Net net;
        ASSERT_TRUE(net.load(m.desc(), {isa}));
        // Integers on AVX-512 with AVX-512 VNNI and on AVX2 with AVX-VNNI, never on the baseline.
        const bool integers = isa == fx::Isa::Avx512 ? fx::cpuHasVnni() : isa == fx::Isa::Avx2 && fx::cpuHasAvxVnni();
        EXPECT_EQ(net.quantisedProgram() != nullptr, integers) << fx::isaName(isa);
        ASSERT_TRUE(net.load(m.desc(), {isa, true, true, false}));
        EXPECT_EQ(net.quantisedProgram(), nullptr);
    }
    QuantizedModelBuilder sigmoid = pointwiseModel();
    sigmoid.quantTensor(4, 4, 8, 1.0f / 256, 0);
    sigmoid.plainLayer(LayerKind::Sigmoid, 1, -1, 2);
    fx::Net net;
    ASSERT_TRUE(net.load(sigmoid.desc(), {fxtest::requestedIsa()}));
    EXPECT_EQ(net.quantisedProgram(), nullptr);
    EXPECT_EQ(net.stepCount(), net.layers().size());
}

// The kernels hold a sum and the first shift of its requantisation in 32
// bits: sums that fit run in integers exactly, even near the limits (a bias of
// -2^30 is how the depth network silences a channel), and a layer whose sums
// could pass them runs in float.
TEST(QuantizedNet, SumsNearTheLimitsRunExactlyAndSumsPastThemInFloat) {
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    const int32_t big = 1 << 30;
    for (int32_t bias : {-big, big - (1 << 22), -2 * (big - (1 << 22))}) {
        QuantizedModelBuilder m = pointwiseModel();
        for (int32_t& b : m.quantBiases) b = bias;
        for (fx::Isa isa : fx::quantisedIsas()) {
            fx::Net net;
            ASSERT_TRUE(net.load(m.desc(), {isa}));
            EXPECT_NE(net.quantisedProgram(), nullptr) << bias;
        }
        expectMatchesIntegerReference(m, 2, 0);
    }
    for (int32_t bias : {INT32_MAX - 1000, INT32_MIN + 1000}) {
        QuantizedModelBuilder m = pointwiseModel();
        m.quantBiases[5] = bias;
        for (fx::Isa isa : fx::quantisedIsas()) {
            fx::Net net;
            ASSERT_TRUE(net.load(m.desc(), {isa}));
            EXPECT_EQ(net.quantisedProgram(), nullptr) << bias;
        }
    }
    // The first shift's bound: |x * m + rounding| < 2^62.
    const int32_t m = INT32_MAX;
    EXPECT_TRUE(fx::sumsFit(-int64_t(big) - 200000, -int64_t(big) + 200000, m, -8));
    EXPECT_TRUE(fx::sumsFit(0, big + (big >> 1), m, -1));
    EXPECT_TRUE(fx::sumsFit(0, INT32_MAX, m, -1));
    EXPECT_FALSE(fx::sumsFit(0, INT32_MAX, m, -31)) << "the rounding of a shift by 31 passes the bound";
    EXPECT_FALSE(fx::sumsFit(INT32_MIN - int64_t(1), 0, m, -1));
    EXPECT_TRUE(fx::sumsFit(INT32_MIN, INT32_MAX, m, 1)) << "a left shift wraps the sum as TFLite's does";
}

TEST(QuantizedNet, TablesWithoutQuantisationStillLoad) {
    QuantizedModelBuilder m = pointwiseModel();
    fx::ModelDesc desc = m.desc();
    desc.quant = nullptr;
    fx::Net net;
    ASSERT_TRUE(net.load(desc));
    EXPECT_EQ(net.quantisedProgram(), nullptr);
}

// A corrupt quantisation table is refused with a reason, never executed.
TEST(QuantizedNet, CorruptTablesAreRefused) {
    struct Corruption {
        const char* what;
        std::function<void(QuantizedModelBuilder&)> apply;
        const char* reason;
    };
    const Corruption corruptions[] = {
        {"zero scale", [](QuantizedModelBuilder& m) { m.tensorQuant[1].scale = 0.0f; }, "quantisation scale"},
        {"NaN scale", [](QuantizedModelBuilder& m) { m.tensorQuant[0].scale = std::nanf(""); }, "quantisation scale"},
        {"zero point past a byte", [](QuantizedModelBuilder& m) { m.tensorQuant[0].zeroPoint = 256; }, "zero point"},
        {"weights past the run", [](QuantizedModelBuilder& m) { m.layerQuant[0].weightOffset = 1; }, "weight run"},
        {"negative weight offset", [](QuantizedModelBuilder& m) { m.layerQuant[0].weightOffset = -1; }, "weight run"},
        {"scales past the run", [](QuantizedModelBuilder& m) { m.weightScales.pop_back(); }, "weight scale run"},
        {"negative weight scale", [](QuantizedModelBuilder& m) { m.weightScales[3] = -1.0f; }, "weight scale 3"},
        {"biases past the run", [](QuantizedModelBuilder& m) { m.layerQuant[0].biasOffset = 4; }, "bias run"},
        {"no tensor records", [](QuantizedModelBuilder& m) { std::vector<fx::TensorQuant>().swap(m.tensorQuant); },
         "records are missing"},
    };
    for (const Corruption& c : corruptions) {
        QuantizedModelBuilder m = pointwiseModel();
        c.apply(m);
        const fx::ModelDesc desc = m.desc();
        std::string why;
        EXPECT_FALSE(fx::validateModel(desc, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        fx::Net net;
        EXPECT_FALSE(net.load(desc)) << c.what;
    }
}

}  // namespace
