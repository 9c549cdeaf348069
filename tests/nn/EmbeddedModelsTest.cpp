// The embedded networks through the executor, tensor by tensor against the scalar
// reference: the kernels on every shape the plugin really runs.
#include <gtest/gtest.h>

#include "nn/Models.h"
#include "nn/QuantisedProgram.h"
#include "tests/nn/AllocationCounter.h"
#include "tests/nn/NetHarness.h"
#include "tests/nn/QuantizedReference.h"

namespace {

struct EmbeddedCase {
    const char* name;
    const fx::ModelDesc* model;
};

void PrintTo(const EmbeddedCase& c, std::ostream* os) { *os << c.name; }

class EmbeddedModel : public testing::TestWithParam<EmbeddedCase> {};

// Every tensor of the baseline level against the reference, with nothing folded.
TEST_P(EmbeddedModel, BaselineMatchesReferenceInEveryTensor) {
    const fx::ModelDesc& model = *GetParam().model;
    std::string why;
    ASSERT_TRUE(fx::validateModel(model, &why)) << why;
    fx::Net net;
    ASSERT_TRUE(net.load(model, fxtest::inspectable(fx::Isa::Sse2)));
    std::mt19937 rng(99);
    const std::vector<float> input = fxtest::randomFloats(net.inputSize(), rng, 0.0f, 1.0f);
    fxtest::setInput(net, input);
    net.run();
    const fxtest::Buffers expected = fxtest::referenceRun(model, input);
    for (int32_t t = 0; t < net.tensorCount(); ++t)
        fxtest::expectNear(fxtest::values(net, t), expected[size_t(t)], fx::Isa::Sse2, "tensor " + std::to_string(t));
}

// The plugin's load (folded layers, shared arena) on every level this CPU runs,
// in float, gives the baseline's outputs, and allocates nothing per run.
TEST_P(EmbeddedModel, EveryLevelMatchesTheBaseline) {
    const fx::ModelDesc& model = *GetParam().model;
    std::mt19937 rng(98);
    fx::Net baseline;
    ASSERT_TRUE(baseline.load(model, {fx::Isa::Sse2, false, false}));
    const std::vector<float> input = fxtest::randomFloats(baseline.inputSize(), rng, 0.0f, 1.0f);
    fxtest::setInput(baseline, input);
    baseline.run();
    for (fx::Isa isa : fxtest::runnableIsas()) {
        SCOPED_TRACE(fx::isaName(isa));
        fx::Net net;
        ASSERT_TRUE(net.load(model, {isa, true, true, false}));
        EXPECT_LT(net.layers().size(), size_t(model.layerCount)) << "nothing was folded";
        EXPECT_LT(net.arenaBytes(), baseline.arenaBytes()) << "no memory was shared";
        fxtest::setInput(net, input);
        net.run();
        const size_t before = fxtest::allocationCount();
        net.run();
        EXPECT_EQ(fxtest::allocationCount(), before);
        for (int i : {0, 1}) {
            const std::vector<float> expected = fxtest::values(baseline, baseline.outputIndex(i));
            fxtest::expectNear(net.output(i), expected, isa, "output " + std::to_string(i));
        }
    }
}

// Every load the plugin or a tool makes, on every level, keeps the plan's rules.
TEST_P(EmbeddedModel, PlanHoldsOnEveryLevelAndLoad) {
    const fx::ModelDesc& model = *GetParam().model;
    for (fx::Isa isa : fxtest::runnableIsas())
        for (const bool fuse : {true, false})
            for (const bool share : {true, false}) {
                fx::Net net;
                ASSERT_TRUE(net.load(model, {isa, fuse, share, false}));  // the float plan
                fxtest::expectPlanHolds(net, std::string(fx::isaName(isa)) + (fuse ? " folded" : " unfolded") +
                                                 (share ? " shared" : " apart"));
            }
}

// The depth network, quantised at its source, runs in integers where the CPU
// can: every tensor within one step of the integer reference, the float output
// close to the float network's, and no allocation per run.
TEST(EmbeddedQuantizedModel, DepthMatchesIntegerReferenceAndFloatNetwork) {
    const fx::ModelDesc& model = fx::kDepthModel;
    if (model.layerCount == 0) GTEST_SKIP() << "built without the depth network";
    ASSERT_NE(model.quant, nullptr) << "the converter kept no quantisation tables";
    for (const fx::ModelDesc* floats : {&fx::kSegmentWide, &fx::kSegmentSquare, &fx::kFaceDetect})
        EXPECT_EQ(floats->quant, nullptr) << "a float network got quantisation tables";
    if (fx::quantisedIsas().empty()) GTEST_SKIP() << "this CPU has no byte dot product";
    for (fx::Isa isa : fx::quantisedIsas()) {
        SCOPED_TRACE(fx::isaName(isa));
        fx::Net net;
        ASSERT_TRUE(net.load(model, {isa, true, false}));
        const fx::QuantisedProgram* program = net.quantisedProgram();
        ASSERT_NE(program, nullptr);
        std::mt19937 rng(97);
        const std::vector<float> input = fxtest::randomFloats(net.inputSize(), rng, 0.0f, 1.0f);
        fxtest::setInput(net, input);
        net.run();
        const fxtest::ByteBuffers expected = fxtest::quantizedReferenceRun(model, input);
        for (const fx::QuantisedProgram::Step& s : program->steps()) {
            if (s.kind == fx::QuantisedProgram::Kind::Dequantize || s.output >= model.tensorCount) continue;
            int worst = 0;
            for (size_t i = 0; i < expected[size_t(s.output)].size(); ++i)
                worst =
                    std::max(worst, std::abs(int(program->tensor(s.output)[i]) - int(expected[size_t(s.output)][i])));
            EXPECT_LE(worst, 1) << "tensor " << s.output;
        }
        fx::Net shared;
        ASSERT_TRUE(shared.load(model, {isa}));
        fxtest::setInput(shared, input);
        shared.run();
        const size_t before = fxtest::allocationCount();
        shared.run();
        EXPECT_EQ(fxtest::allocationCount(), before);
        const fx::TensorQuant& out = model.quant->tensors[model.outputIndex];
        for (size_t i = 0; i < shared.outputSize(); ++i)
            ASSERT_EQ(shared.output()[i],
                      out.scale * float(int(expected[size_t(model.outputIndex)][i]) - out.zeroPoint))
                << "element " << i;
        // The integers approximate the float network, which reads the same weights widened.
        fx::Net floats;
        ASSERT_TRUE(floats.load(model, {isa, true, true, false}));
        fxtest::setInput(floats, input);
        floats.run();
        double sum = 0;
        for (size_t i = 0; i < floats.outputSize(); ++i)
            sum += std::fabs(double(floats.output()[i]) - shared.output()[i]);
        EXPECT_LT(sum / double(floats.outputSize()), 4.0 * out.scale) << "mean difference from the float network";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, EmbeddedModel,
                         testing::Values(EmbeddedCase{"SegmentWide", &fx::kSegmentWide},
                                         EmbeddedCase{"SegmentSquare", &fx::kSegmentSquare},
                                         EmbeddedCase{"FaceDetect", &fx::kFaceDetect},
                                         EmbeddedCase{"Depth", &fx::kDepthModel}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
