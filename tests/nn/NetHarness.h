#pragma once
// Loads a built model into a Net, runs it on random input and checks every tensor
// against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "nn/Net.h"
#include "tests/nn/ModelBuilder.h"
#include "tests/nn/Reference.h"

namespace fxtest {

inline void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    int reported = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const float tolerance = 2e-5f * (1.0f + std::fabs(expected[i]));
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance) && reported++ < 5)
            ADD_FAILURE() << what << " element " << i << ": " << actual[i] << " vs reference " << expected[i];
    }
}

// Runs the model and compares all tensors; returns the loaded Net for further checks.
inline void expectMatchesReference(const ModelBuilder& model, fx::Net& net, uint32_t seed = 1, float inputLo = -2.0f,
                                   float inputHi = 2.0f) {
    const fx::ModelDesc desc = model.desc();
    std::string why;
    ASSERT_TRUE(fx::validateModel(desc, &why)) << why;
    ASSERT_TRUE(net.load(desc));
    std::mt19937 rng(seed);
    const std::vector<float> input = randomFloats(net.buffers[size_t(net.inputIndex)].size(), rng, inputLo, inputHi);
    net.buffers[size_t(net.inputIndex)] = input;
    net.run();
    const Buffers expected = referenceRun(desc, input);
    for (size_t t = 0; t < expected.size(); ++t)
        expectNear(net.buffers[t], expected[t], ("tensor " + std::to_string(t)).c_str());
}

}  // namespace fxtest
