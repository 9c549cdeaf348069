// The embedded networks through the executor, tensor by tensor against the scalar
// reference: the kernels on every shape the plugin really runs.
#include <gtest/gtest.h>

#include "nn/Models.h"
#include "tests/nn/NetHarness.h"

namespace {

struct EmbeddedCase {
    const char* name;
    const fx::ModelDesc* model;
};

void PrintTo(const EmbeddedCase& c, std::ostream* os) { *os << c.name; }

class EmbeddedModel : public testing::TestWithParam<EmbeddedCase> {};

TEST_P(EmbeddedModel, MatchesReferenceInEveryTensor) {
    const fx::ModelDesc& model = *GetParam().model;
    if (model.layerCount == 0) GTEST_SKIP() << "built without this network";
    std::string why;
    ASSERT_TRUE(fx::validateModel(model, &why)) << why;
    fx::Net net;
    ASSERT_TRUE(net.load(model));
    std::mt19937 rng(99);
    const std::vector<float> input = fxtest::randomFloats(net.buffers[size_t(net.inputIndex)].size(), rng, 0.0f, 1.0f);
    net.buffers[size_t(net.inputIndex)] = input;
    net.run();
    const fxtest::Buffers expected = fxtest::referenceRun(model, input);
    for (size_t t = 0; t < expected.size(); ++t)
        fxtest::expectNear(net.buffers[t], expected[t], ("tensor " + std::to_string(t)).c_str());
}

INSTANTIATE_TEST_SUITE_P(Models, EmbeddedModel,
                         testing::Values(EmbeddedCase{"SegmentWide", &fx::kSegmentWide},
                                         EmbeddedCase{"SegmentSquare", &fx::kSegmentSquare},
                                         EmbeddedCase{"FaceDetect", &fx::kFaceDetect},
                                         EmbeddedCase{"Depth", &fx::kDepthModel}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
