#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nn/Net.h"
#include "tests/nn/AllocationCounter.h"
#include "tests/nn/NetHarness.h"
#include "tests/nn/RequestedIsa.h"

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
    EXPECT_TRUE(net.run());
    EXPECT_FALSE(net.loaded());
    EXPECT_EQ(net.tensorCount(), 0);
    EXPECT_TRUE(net.layers().empty());
}

TEST(Net, LoadCopiesShapesZeroFillsTensorsAndPicksOutputs) {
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
        ASSERT_TRUE(net.load(m.desc(), fxtest::inspectable()));
        EXPECT_TRUE(net.loaded());
        EXPECT_EQ(net.inputIndex(), 0);
        EXPECT_EQ(net.outputIndex(0), 2);
        EXPECT_EQ(net.outputIndex(1), c.expected2);
        EXPECT_EQ(net.output(1), net.tensor(c.expected2));
        ASSERT_EQ(net.tensorCount(), 3);
        EXPECT_EQ(net.inputSize(), 90u);
        EXPECT_EQ(net.outputSize(0), 36u);
        EXPECT_EQ(net.shape(1).c, 4);
        for (int32_t t = 0; t < 3; ++t) {
            const std::vector<float> v = fxtest::values(net, t);
            EXPECT_EQ(std::count(v.begin(), v.end(), 0.0f), long(v.size()));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(net.tensor(t)) % 64, 0u) << t;
        }
    }
}

// However load lays the weights out for the kernels, the loaded network computes
// the model's convolution; a layer without weights carries none.
TEST(Net, LoadedConvolutionComputesTheModelsWeights) {
    std::mt19937 rng(2);
    const ModelBuilder m = smallModel(rng);
    fx::Net net;
    fxtest::expectMatchesReference(m, net);
    ASSERT_EQ(net.layers().size(), 2u);
    EXPECT_EQ(net.layers()[0].weights.size(), 3u * 3 * 3 * 4);
    EXPECT_EQ(net.layers()[0].bias.size(), 4u);
    EXPECT_TRUE(net.layers()[1].weights.empty());
    EXPECT_TRUE(net.layers()[1].bias.empty());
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
    EXPECT_EQ(b.layers()[0].bias, std::vector<float>(4, 0.0f));
    EXPECT_EQ(fxtest::values(a, 2), fxtest::values(b, 2));
}

TEST(Net, UnknownLayerKindsAreRejected) {
    for (uint32_t kind : {0u, 18u, 0xFFFFFFFFu}) {
        std::mt19937 rng(4);
        ModelBuilder m = smallModel(rng);
        m.layers.push_back({kind, 2, -1, 2, {}});
        std::string why;
        EXPECT_FALSE(fx::validateModel(m.desc(), &why)) << kind;
        EXPECT_NE(why.find("unknown layer kind " + std::to_string(kind)), std::string::npos) << why;
        fx::Net net;
        EXPECT_FALSE(net.load(m.desc()));
        EXPECT_FALSE(net.loaded());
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
    EXPECT_EQ(net.layers().size(), 1u);
    EXPECT_EQ(net.tensorCount(), 2);
    EXPECT_EQ(net.outputSize(), 32u);

    ModelBuilder broken = second;
    broken.layers[0].output = 0;
    EXPECT_FALSE(net.load(broken.desc()));
    EXPECT_FALSE(net.loaded());
    EXPECT_EQ(net.tensorCount(), 0);
    EXPECT_TRUE(net.layers().empty());
    EXPECT_TRUE(net.run());
}

TEST(Net, RunDependsOnlyOnTheInputAndDoesNotAllocate) {
    std::mt19937 rng(6);
    const ModelBuilder m = smallModel(rng);
    const std::vector<float> input = fxtest::randomFloats(90, rng);
    for (fx::Isa isa : fxtest::runnableIsas()) {
        SCOPED_TRACE(fx::isaName(isa));
        fx::Net net;
        ASSERT_TRUE(net.load(m.desc(), {isa}));
        fxtest::setInput(net, input);
        net.run();
        const std::vector<float> first = fxtest::values(net, 2);
        const size_t before = fxtest::allocationCount();
        net.run();
        net.run();
        EXPECT_EQ(fxtest::allocationCount(), before);
        EXPECT_EQ(fxtest::values(net, 2), first);
    }
}

// A stop flag set (here by another thread) ends the run before the next layer;
// a clear flag lets it finish.
TEST(Net, StopFlagEndsTheRunBetweenLayers) {
    std::mt19937 rng(7);
    const ModelBuilder m = smallModel(rng);
    const std::vector<float> input = fxtest::randomFloats(90, rng, 1.0f, 2.0f);
    fx::Net net;
    ASSERT_TRUE(net.load(m.desc(), {fxtest::requestedIsa()}));
    fxtest::setInput(net, input);
    std::atomic<bool> stop{false};
    std::thread([&] { stop = true; }).join();
    const size_t before = fxtest::allocationCount();
    EXPECT_FALSE(net.run(&stop));
    EXPECT_EQ(fxtest::allocationCount(), before);
    EXPECT_EQ(fxtest::values(net, 2), std::vector<float>(36, 0.0f));  // no layer ran
    stop = false;
    EXPECT_TRUE(net.run(&stop));
    fxtest::expectNear(fxtest::values(net, 2), fxtest::referenceRun(m.desc(), input)[2], net.isa(), "output");
}

}  // namespace
