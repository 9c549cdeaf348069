#include <gtest/gtest.h>

#include "nn/Net.h"
#include "tests/nn/AllocationCounter.h"
#include "tests/nn/NetHarness.h"

namespace {

using fx::LayerKind;
using fxtest::ModelBuilder;

// input 6x5x3 -> 3x3 stride-2 Conv2D -> 3x3x4 -> Relu -> 3x3x4
ModelBuilder smallModel(std::mt19937& rng) {
    ModelBuilder m;
    m.tensor(6, 5, 3);
    m.tensor(3, 3, 4);
    m.tensor(3, 3, 4);
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, 0, 1, 2, 2, 0, 0, 3, 3, rng);
    m.layer(LayerKind::Relu, 1, -1, 2);
    return m;
}

TEST(Net, RunOnAnEmptyNetDoesNothing) {
    fx::Net net;
    net.run();
    EXPECT_TRUE(net.buffers.empty());
    EXPECT_TRUE(net.layers.empty());
}

TEST(Net, LoadCopiesShapesZeroFillsBuffersAndPicksOutputs) {
    std::mt19937 rng(1);
    ModelBuilder m = smallModel(rng);
    m.outputIndex = 2;
    struct Case {
        int32_t outputCount, output2Index, expected2;
    };
    for (const Case& c : {Case{1, -1, 2}, Case{1, 1, 2}, Case{2, 1, 1}}) {
        m.outputCount = c.outputCount;
        m.output2Index = c.output2Index;
        fx::Net net;
        ASSERT_TRUE(net.load(m.desc()));
        EXPECT_EQ(net.inputIndex, 0);
        EXPECT_EQ(net.outputIndex, 2);
        EXPECT_EQ(net.output2Index, c.expected2);
        ASSERT_EQ(net.shapes.size(), 3u);
        EXPECT_EQ(net.buffers[0].size(), 90u);
        EXPECT_EQ(net.buffers[2].size(), 36u);
        for (const auto& buffer : net.buffers)
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0.0f), long(buffer.size()));
    }
}

// However load lays the weights out for the kernels, the loaded network computes
// the model's convolution; a layer without weights carries none.
TEST(Net, LoadedConvolutionComputesTheModelsWeights) {
    std::mt19937 rng(2);
    const ModelBuilder m = smallModel(rng);
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
    ASSERT_EQ(net.layers.size(), 2u);
    EXPECT_EQ(net.layers[0].weights.size(), 3u * 3 * 3 * 4);
    EXPECT_EQ(net.layers[0].bias.size(), 4u);
    EXPECT_TRUE(net.layers[1].weights.empty());
    EXPECT_TRUE(net.layers[1].bias.empty());
}

TEST(Net, MissingBiasRunBehavesLikeZeroBias) {
    std::mt19937 rng(3);
    ModelBuilder withZeros = smallModel(rng);
    ModelBuilder withoutBias = withZeros;
    std::fill_n(withZeros.weights.begin() + withZeros.layers[0].params[5], 4, uint16_t(0));
    withoutBias.layers[0].params[5] = -1;
    fx::Net a, b;
    fxtest::expectMatchesReference(withZeros, a, 9);
    fxtest::expectMatchesReference(withoutBias, b, 9);
    EXPECT_EQ(b.layers[0].bias, std::vector<float>(4, 0.0f));
    EXPECT_EQ(a.buffers[2], b.buffers[2]);
}

TEST(Net, NoOperationKindsChangeNoTensor) {
    for (uint32_t kind : {0u, 17u, 0xFFFFFFFFu}) {
        std::mt19937 rng(4);
        ModelBuilder m = smallModel(rng);
        fx::Net plain;
        fxtest::expectMatchesReference(m, plain, 5);
        m.layers.push_back({kind, 1, 2, 2, {1, 1, 0, 0, 0, 0, 1, 1}});  // would overwrite the output
        m.layers.push_back({kind, 99, -7, 0, {}});                      // indices are never read
        fx::Net net;
        fxtest::expectMatchesReference(m, net, 5);
        EXPECT_EQ(net.buffers, plain.buffers) << kind;
    }
}

TEST(Net, LoadReplacesTheModelAndRejectionLeavesItEmpty) {
    std::mt19937 rng(5);
    const ModelBuilder first = smallModel(rng);
    ModelBuilder second;
    second.tensor(4, 4, 2);
    second.tensor(4, 4, 2);
    second.layer(LayerKind::Sigmoid, 0, -1, 1);
    fx::Net net;
    ASSERT_TRUE(net.load(first.desc()));
    ASSERT_TRUE(net.load(second.desc()));
    EXPECT_EQ(net.layers.size(), 1u);
    EXPECT_EQ(net.buffers.size(), 2u);
    EXPECT_EQ(net.buffers[1].size(), 32u);

    ModelBuilder broken = second;
    broken.layers[0].output = 0;
    EXPECT_FALSE(net.load(broken.desc()));
    EXPECT_TRUE(net.shapes.empty());
    EXPECT_TRUE(net.buffers.empty());
    EXPECT_TRUE(net.layers.empty());
    net.run();
}

TEST(Net, RunDependsOnlyOnTheInputAndDoesNotAllocate) {
    std::mt19937 rng(6);
    const ModelBuilder m = smallModel(rng);
    fx::Net net;
    fxtest::expectMatchesReference(m, net, 8);
    const std::vector<float> first = net.buffers[2];
    const size_t before = fxtest::allocationCount();
    net.run();
    net.run();
    EXPECT_EQ(fxtest::allocationCount(), before);
    EXPECT_EQ(net.buffers[2], first);
}

}  // namespace
