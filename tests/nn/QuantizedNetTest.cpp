// Quantised networks in integers against the integer reference, the float
// fallbacks, and the validation of the quantisation tables.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "nn/Net.h"
#include "nn/QuantizedProgram.h"
#include "tests/nn/QuantizedModelBuilder.h"
#include "tests/nn/QuantizedReference.h"

namespace {

using fx::LayerKind;
using fxtest::QuantizedModelBuilder;

// Every tensor the program writes, byte for byte within one quantisation step.
void expectMatchesIntegerReference(const QuantizedModelBuilder& model, uint32_t seed = 1) {
    if (!fx::cpuHasVnni()) GTEST_SKIP() << "this CPU has no AVX-512 VNNI";
    const fx::ModelDesc desc = model.desc();
    std::string why;
    ASSERT_TRUE(fx::validateModel(desc, &why)) << why;
    fx::Net net;
    ASSERT_TRUE(net.load(desc, {fx::Isa::Avx512, false, false}));
    const fx::QuantizedProgram* program = net.quantizedProgram();
    ASSERT_NE(program, nullptr) << "the network did not run in integers";
    std::mt19937 rng(seed);
    const std::vector<float> input = fxtest::randomFloats(net.inputSize(), rng, -0.2f, 1.2f);
    std::copy(input.begin(), input.end(), net.input());
    net.run();
    const fxtest::ByteBuffers expected = fxtest::quantizedReferenceRun(desc, input);
    std::set<int32_t> written;
    for (const fx::QuantizedProgram::Step& s : program->steps())
        if (s.kind != fx::QuantizedProgram::Kind::Dequantize && s.output < desc.tensorCount) written.insert(s.output);
    for (int32_t t : written) {
        const uint8_t* actual = program->tensor(t);
        int reported = 0;
        for (size_t i = 0; i < expected[size_t(t)].size(); ++i)
            if (std::abs(int(actual[i]) - int(expected[size_t(t)][i])) > 1 && reported++ < 5)
                ADD_FAILURE() << "tensor " << t << " element " << i << ": " << int(actual[i]) << " vs reference "
                              << int(expected[size_t(t)][i]);
    }
    // The float output is the output tensor's bytes dequantised.
    const fx::TensorQuant& oq = desc.quant->tensors[desc.outputIndex];
    for (size_t i = 0; i < net.outputSize(); ++i)
        ASSERT_FLOAT_EQ(net.output()[i], oq.scale * float(int(program->tensor(desc.outputIndex)[i]) - oq.zeroPoint));
}

struct QuantCase {
    const char* name;
    std::function<void(QuantizedModelBuilder&, std::mt19937&)> build;
};

void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.name; }

class QuantizedLayers : public testing::TestWithParam<QuantCase> {};

TEST_P(QuantizedLayers, MatchIntegerReference) {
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
        EXPECT_EQ(net.quantizedProgram() != nullptr, isa == fx::Isa::Avx512 && fx::cpuHasVnni()) << fx::isaName(isa);
        ASSERT_TRUE(net.load(m.desc(), {isa, true, true, false}));
        EXPECT_EQ(net.quantizedProgram(), nullptr);
    }
    QuantizedModelBuilder sigmoid = pointwiseModel();
    sigmoid.quantTensor(4, 4, 8, 1.0f / 256, 0);
    sigmoid.plainLayer(LayerKind::Sigmoid, 1, -1, 2);
    fx::Net net;
    ASSERT_TRUE(net.load(sigmoid.desc()));
    EXPECT_EQ(net.quantizedProgram(), nullptr);
    EXPECT_EQ(net.stepCount(), net.layers().size());
}

TEST(QuantizedNet, TablesWithoutQuantisationStillLoad) {
    QuantizedModelBuilder m = pointwiseModel();
    fx::ModelDesc desc = m.desc();
    desc.quant = nullptr;
    fx::Net net;
    ASSERT_TRUE(net.load(desc));
    EXPECT_EQ(net.quantizedProgram(), nullptr);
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
        {"no tensor records", [](QuantizedModelBuilder& m) { std::vector<fx::TensorQuant>().swap(m.tensorQuant); }, "records are missing"},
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
