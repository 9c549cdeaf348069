// The embedded networks through the executor, tensor by tensor against the scalar
// reference: the kernels on every shape the plugin really runs.
#include <gtest/gtest.h>

#include "nn/Models.h"
#include "tests/nn/AllocationCounter.h"
#include "tests/nn/NetHarness.h"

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

// The plugin's load (folded layers, shared arena) on every level this CPU runs
// gives the baseline's outputs, and allocates nothing per run.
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
        ASSERT_TRUE(net.load(model, {isa}));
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
                ASSERT_TRUE(net.load(model, {isa, fuse, share}));
                fxtest::expectPlanHolds(net, std::string(fx::isaName(isa)) + (fuse ? " folded" : " unfolded") +
                                                 (share ? " shared" : " apart"));
            }
}

INSTANTIATE_TEST_SUITE_P(Models, EmbeddedModel,
                         testing::Values(EmbeddedCase{"SegmentWide", &fx::kSegmentWide},
                                         EmbeddedCase{"SegmentSquare", &fx::kSegmentSquare},
                                         EmbeddedCase{"FaceDetect", &fx::kFaceDetect},
                                         EmbeddedCase{"Depth", &fx::kDepthModel}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
