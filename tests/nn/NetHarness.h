#pragma once
// Loads a built model into a Net on every instruction-set level this CPU runs,
// runs it on random input and checks it against the scalar reference: every
// tensor with nothing folded and no memory shared, and the outputs of the
// load the plugin uses (folded, shared arena); the plans of both keep their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "nn/Net.h"
#include "tests/nn/ModelBuilder.h"
#include "tests/nn/Reference.h"
#include "tests/nn/RequestedIsa.h"

namespace fxtest {

using fx::runnableIsas;

// Every tensor in memory of its own and nothing folded, so each keeps its value.
inline fx::NetOptions inspectable(fx::Isa isa = fxtest::requestedIsa()) { return {isa, false, false}; }

inline std::vector<float> values(const fx::Net& net, int32_t t) {
    return {net.tensor(t), net.tensor(t) + net.elementCount(t)};
}

inline void setInput(fx::Net& net, const std::vector<float>& input) {
    ASSERT_EQ(input.size(), net.inputSize());
    std::copy(input.begin(), input.end(), net.input());
}

// The baseline keeps the reference's order of sums closely; the wide levels sum
// with fused multiply-adds in other orders.
inline float tolerance(fx::Isa isa, float expected) {
    return isa == fx::Isa::Sse2 ? 2e-5f * (1.0f + std::fabs(expected)) : 1e-4f * std::max(1.0f, std::fabs(expected));
}

// The plan of a loaded net keeps every rule its kernels rely on.
inline void expectPlanHolds(const fx::Net& net, const std::string& what) {
    EXPECT_EQ(fx::checkPlan(net.plan()), "") << what;
}

inline void expectNear(const float* actual, const std::vector<float>& expected, fx::Isa isa, const std::string& what) {
    int reported = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance(isa, expected[i])) && reported++ < 5)
            ADD_FAILURE() << what << " element " << i << ": " << actual[i] << " vs reference " << expected[i];
}

inline void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, fx::Isa isa,
                       const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    expectNear(actual.data(), expected, isa, what);
}

// Runs the model on each of `isas` and compares with the reference; `net` ends
// up loaded for inspection on the first of them, after a run on that input.
inline void expectMatchesReferenceOn(const std::vector<fx::Isa>& isas, const ModelBuilder& model, fx::Net& net,
                                     uint32_t seed = 1, float inputLo = -2.0f, float inputHi = 2.0f) {
    const fx::ModelDesc desc = model.desc();
    std::string why;
    ASSERT_TRUE(fx::validateModel(desc, &why)) << why;
    std::mt19937 rng(seed);
    const std::vector<float> input = randomFloats(
        size_t(desc.tensors[desc.inputIndex].h) * desc.tensors[desc.inputIndex].w * desc.tensors[desc.inputIndex].c,
        rng, inputLo, inputHi);
    const Buffers expected = referenceRun(desc, input);
    for (auto isa = isas.rbegin(); isa != isas.rend(); ++isa) {
        const std::string level = fx::isaName(*isa);
        fx::Net planned;
        ASSERT_TRUE(planned.load(desc, {*isa, true, true}));
        expectPlanHolds(planned, level + " folded");
        setInput(planned, input);
        planned.run();
        for (int i : {0, 1})
            expectNear(planned.output(i), expected[size_t(planned.outputIndex(i))], *isa, level + " folded output");

        ASSERT_TRUE(net.load(desc, inspectable(*isa)));
        expectPlanHolds(net, level + " inspectable");
        setInput(net, input);
        net.run();
        for (int32_t t = 0; t < net.tensorCount(); ++t)
            expectNear(values(net, t), expected[size_t(t)], *isa, level + " tensor " + std::to_string(t));
    }
}

// The same on every level this CPU runs, `net` ending up on the baseline.
inline void expectMatchesReference(const ModelBuilder& model, fx::Net& net, uint32_t seed = 1, float inputLo = -2.0f,
                                   float inputHi = 2.0f) {
    expectMatchesReferenceOn(runnableIsas(), model, net, seed, inputLo, inputHi);
}

}  // namespace fxtest
