// Load-time folding: each rewrite on a small graph gives the reference's
// outputs on every level (the harness compares the folded load too) and
// removes the rows it should; graphs where folding would change a result keep
// their rows.
#include <gtest/gtest.h>

#include <functional>

#include "tests/nn/NetHarness.h"

namespace {

using fx::LayerKind;
using fxtest::ModelBuilder;

constexpr int32_t kSame = 0, kValid = 1;

struct FusionCase {
    const char* name;
    std::function<void(ModelBuilder&, std::mt19937&)> build;
    size_t foldedLayers;  // rows left after folding
};

void PrintTo(const FusionCase& c, std::ostream* os) { *os << c.name; }

class Fusion : public testing::TestWithParam<FusionCase> {};

TEST_P(Fusion, FoldsWhatItMayAndKeepsTheResults) {
    std::mt19937 rng(31);
    ModelBuilder m;
    GetParam().build(m, rng);
    fx::Net net;
    fxtest::expectMatchesReference(m, net, 3);
    for (fx::Isa isa : fxtest::runnableIsas()) {
        fx::Net folded;
        ASSERT_TRUE(folded.load(m.desc(), {isa}));
        EXPECT_EQ(folded.layers().size(), GetParam().foldedLayers) << fx::isaName(isa);
        fxtest::expectPlanHolds(folded, fx::isaName(isa));
        fx::Net unfolded;
        ASSERT_TRUE(unfolded.load(m.desc(), {isa, false, true}));
        EXPECT_EQ(unfolded.layers().size(), m.layers.size());
        fxtest::expectPlanHolds(unfolded, std::string(fx::isaName(isa)) + " unfolded");
    }
}

// x -> producer -> activation row, for every producer kind that takes one.
void producerThen(ModelBuilder& m, std::mt19937& rng, LayerKind producer, LayerKind activation) {
    const int32_t x = m.tensor(6, 9, 17);
    switch (producer) {
    case LayerKind::TransposeConv2D: {
        const int32_t y = m.tensor(12, 18, 3);
        fxtest::addWeightedLayer(m, producer, x, y, 2, 2, 1, 0, 2, 2, rng);
        m.layer(activation, y, -1, m.tensor(12, 18, 3));
        return;
    }
    case LayerKind::Add: {
        const int32_t y = m.tensor(6, 9, 17), sum = m.tensor(6, 9, 17);
        m.layer(LayerKind::Relu6, x, -1, y);
        m.layer(LayerKind::Add, x, y, sum);
        m.layer(activation, sum, -1, m.tensor(6, 9, 17));
        return;
    }
    default: {
        const int32_t y = m.tensor(6, 9, 17);
        const int32_t kernel = producer == LayerKind::Conv2D ? 1 : 5;
        fxtest::addWeightedLayer(m, producer, x, y, 1, 1, kSame, 0, kernel, kernel, rng);
        m.layer(activation, y, -1, m.tensor(6, 9, 17));
        return;
    }
    }
}

std::vector<FusionCase> fusionCases() {
    std::vector<FusionCase> cases;
    const struct {
        const char* name;
        LayerKind kind;
        size_t folded;
    } producers[] = {{"Pointwise", LayerKind::Conv2D, 1},
                     {"Depthwise5x5", LayerKind::DepthwiseConv2D, 1},
                     {"Transposed", LayerKind::TransposeConv2D, 1},
                     {"Add", LayerKind::Add, 2}};
    const struct {
        const char* name;
        LayerKind kind;
    } activations[] = {{"Relu", LayerKind::Relu},
                       {"Relu6", LayerKind::Relu6},
                       {"HardSwish", LayerKind::HardSwish},
                       {"Sigmoid", LayerKind::Sigmoid}};
    static std::vector<std::string> names;
    names.reserve(16);
    for (const auto& p : producers)
        for (const auto& a : activations) {
            names.push_back(std::string(p.name) + "Then" + a.name);
            cases.push_back(
                {names.back().c_str(),
                 [p = p.kind, a = a.kind](ModelBuilder& m, std::mt19937& rng) { producerThen(m, rng, p, a); },
                 p.folded});
        }

    // Residual sum into the convolution that produces one operand; the Relu on the
    // sum follows it in.
    cases.push_back({"ResidualAddAndRelu",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(5, 7, 24), y = m.tensor(5, 7, 24), sum = m.tensor(5, 7, 24);
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, y, 1, 1, kSame, 0, 1, 1, rng);
                         m.layer(LayerKind::Add, x, y, sum);
                         m.layer(LayerKind::Relu, sum, -1, m.tensor(5, 7, 24));
                     },
                     1});
    // Residual sums into convolutions with one and with three output channels.
    for (const int32_t channels : {1, 3}) {
        static std::vector<std::string> fewNames;
        fewNames.reserve(2);
        fewNames.push_back("ResidualInto" + std::to_string(channels) + "ChannelConvolution");
        cases.push_back({fewNames.back().c_str(),
                         [channels](ModelBuilder& m, std::mt19937& rng) {
                             const int32_t x = m.tensor(5, 7, 24), z = m.tensor(5, 7, channels);
                             const int32_t y = m.tensor(5, 7, channels), sum = m.tensor(5, 7, channels);
                             fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, z, 1, 1, kSame, 0, 1, 1, rng);
                             fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, y, 1, 1, kSame, 0, 1, 1, rng);
                             m.layer(LayerKind::Add, y, z, sum);
                             m.layer(LayerKind::Relu6, sum, -1, m.tensor(5, 7, channels));
                         },
                         2});
    }
    // Residual into a depthwise convolution: P + Relu(dw(P)).
    cases.push_back({"DepthwiseResidual",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(6, 10, 16), q = m.tensor(6, 10, 16);
                         const int32_t qa = m.tensor(6, 10, 16), sum = m.tensor(6, 10, 16);
                         fxtest::addWeightedLayer(m, LayerKind::DepthwiseConv2D, x, q, 1, 1, kSame, 0, 3, 3, rng);
                         m.layer(LayerKind::Relu, q, -1, qa);
                         m.layer(LayerKind::Add, x, qa, sum);
                     },
                     1});
    // The face detector's widening block with a stride: MaxPool, channel Pad, Add, Relu.
    cases.push_back({"ChannelPadIntoTheResidual",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(8, 10, 13), dw = m.tensor(4, 5, 13), t = m.tensor(4, 5, 17);
                         const int32_t pooled = m.tensor(4, 5, 13), padded = m.tensor(4, 5, 17);
                         const int32_t sum = m.tensor(4, 5, 17);
                         fxtest::addWeightedLayer(m, LayerKind::DepthwiseConv2D, x, dw, 2, 2, kSame, 0, 3, 3, rng);
                         m.layer(LayerKind::MaxPool, x, -1, pooled, {2, 2, kSame, 0, 0, 0, 2, 2});
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, dw, t, 1, 1, kValid, 0, 1, 1, rng);
                         m.layer(LayerKind::Pad, pooled, -1, padded, {0, 0, 0, 0, 0, 4});
                         m.layer(LayerKind::Add, padded, t, sum);
                         m.layer(LayerKind::Relu, sum, -1, m.tensor(4, 5, 17));
                     },
                     3});
    // The depth network's stride-2 steps: a zero Pad, then a VALID convolution.
    cases.push_back({"SpatialPadIntoTheWindow",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(9, 12, 3), p1 = m.tensor(11, 14, 3), c = m.tensor(5, 6, 16);
                         const int32_t p2 = m.tensor(7, 8, 16);
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, p1, 1, 1, 0, 0, 1, 1, rng);
                         m.layers.back() = {uint32_t(LayerKind::Pad), x, -1, p1, {1, 1, 1, 1, 0, 0}};
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, p1, c, 2, 2, kValid, 2, 3, 3, rng);
                         m.layer(LayerKind::Pad, c, -1, p2, {1, 1, 1, 1, 0, 0});
                         fxtest::addWeightedLayer(m, LayerKind::DepthwiseConv2D, p2, m.tensor(3, 3, 16), 2, 2, kValid,
                                                  2, 3, 3, rng);
                     },
                     2});
    // A 1x1 convolution after a bilinear upscale runs first; the rows stay.
    cases.push_back({"PointwiseBeforeUpscale",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(4, 5, 24), up = m.tensor(8, 10, 24);
                         m.layer(LayerKind::Resize, x, -1, up, {0, 1, 0});
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, up, m.tensor(8, 10, 7), 1, 1, kValid, 0, 1, 1,
                                                  rng);
                     },
                     2});
    // After a nearest upscale, even with an activation; the output stays the Resize's.
    cases.push_back({"PointwiseWithReluBeforeNearestUpscale",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(5, 4, 17), up = m.tensor(10, 8, 17);
                         m.layer(LayerKind::Resize, x, -1, up, {0, 0, 1});
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, up, m.tensor(10, 8, 1), 1, 1, kValid, 1, 1, 1,
                                                  rng);
                     },
                     2});
    // The depth network's skip joins: a nearest 2x upscale only an Add reads; the
    // Add reads the small tensor, and the Relu after it folds in too.
    cases.push_back({"NearestUpscaleIntoTheAdd",
                     [](ModelBuilder& m, std::mt19937&) {
                         const int32_t x = m.tensor(8, 10, 17), small = m.tensor(4, 5, 17);
                         const int32_t up = m.tensor(8, 10, 17), sum = m.tensor(8, 10, 17);
                         m.layer(LayerKind::MaxPool, x, -1, small, {2, 2, kValid, 0, 0, 0, 2, 2});
                         m.layer(LayerKind::Resize, small, -1, up, {0, 0, 1});
                         m.layer(LayerKind::Add, x, up, sum);
                         m.layer(LayerKind::Relu, sum, -1, m.tensor(8, 10, 17));
                     },
                     2});
    // Factors that differ by axis, the upscaled operand first, a Mul.
    cases.push_back({"UnevenNearestUpscaleIntoTheMul",
                     [](ModelBuilder& m, std::mt19937&) {
                         const int32_t x = m.tensor(6, 8, 33), small = m.tensor(2, 4, 33);
                         const int32_t up = m.tensor(6, 8, 33);
                         m.layer(LayerKind::AveragePool, x, -1, small, {2, 3, kValid, 0, 0, 0, 3, 2});
                         m.layer(LayerKind::Resize, small, -1, up, {0, 0, 1});
                         m.layer(LayerKind::Mul, up, x, m.tensor(6, 8, 33));
                     },
                     2});
    // The segmenters' decoder joins: an Add of a bilinear upscale (the upscale
    // second, then first) becomes the resize's addend; the Relu after it stays a
    // row of its own. One doubles the width exactly, the other does not; 33
    // channels leave a part vector on every level.
    cases.push_back({"AddOfABilinearUpscaleIntoTheResize",
                     [](ModelBuilder& m, std::mt19937&) {
                         // x + its 2x2 max pool upscaled back, the upscale second or first.
                         auto join = [&m](int32_t x, bool upscaleFirst) {
                             const fx::TensorShape s = m.tensors[size_t(x)];
                             const int32_t small = m.tensor(s.h / 2, s.w / 2, s.c), up = m.tensor(s.h, s.w, s.c);
                             m.layer(LayerKind::MaxPool, x, -1, small, {2, 2, kValid, 0, 0, 0, 2, 2});
                             m.layer(LayerKind::Resize, small, -1, up, {0, 1, 0});
                             const int32_t sum = m.tensor(s.h, s.w, s.c);
                             m.layer(LayerKind::Add, upscaleFirst ? up : x, upscaleFirst ? x : up, sum);
                             return sum;
                         };
                         const int32_t x = m.tensor(10, 12, 33), sum = join(x, false);
                         const int32_t relu = m.tensor(10, 12, 33), y = m.tensor(7, 9, 33);
                         m.layer(LayerKind::Relu, sum, -1, relu);
                         m.layer(LayerKind::MaxPool, relu, -1, y, {1, 1, kValid, 0, 0, 0, 4, 4});
                         join(y, true);
                     },
                     6});
    // The segmenters' channel gates, x * gate + skip: the Add folds into the Mul,
    // the product first or second, by a per-channel gate or a whole tensor.
    cases.push_back({"AddOfAMulIntoTheMul",
                     [](ModelBuilder& m, std::mt19937&) {
                         const int32_t x = m.tensor(6, 9, 17), gate = m.tensor(1, 1, 17), skip = m.tensor(6, 9, 17);
                         const int32_t gated = m.tensor(6, 9, 17), sum = m.tensor(6, 9, 17);
                         const int32_t product = m.tensor(6, 9, 17);
                         m.layer(LayerKind::GlobalAveragePool, x, -1, gate);
                         m.layer(LayerKind::Relu6, x, -1, skip);
                         m.layer(LayerKind::Mul, x, gate, gated);
                         m.layer(LayerKind::Add, gated, skip, sum);
                         m.layer(LayerKind::Mul, sum, skip, product);
                         m.layer(LayerKind::Add, x, product, m.tensor(6, 9, 17));
                     },
                     4});
    // A channel mean of a sum that nothing else reads: the pool adds the
    // operands itself. An odd pixel count and 37 channels reach every part of
    // its channel loop.
    cases.push_back({"AddOnlyAPoolReadsIntoThePool",
                     [](ModelBuilder& m, std::mt19937&) {
                         const int32_t x = m.tensor(3, 5, 37), y = m.tensor(3, 5, 37), sum = m.tensor(3, 5, 37);
                         m.layer(LayerKind::Relu6, x, -1, y);
                         m.layer(LayerKind::Add, x, y, sum);
                         m.layer(LayerKind::GlobalAveragePool, sum, -1, m.tensor(1, 1, 37));
                     },
                     2});
    // Not folded: a bilinear upscale whose Add's other operand is written after
    // it, and a nearest upscale by a fraction.
    cases.push_back({"LateAddendOrFractionalUpscaleStays",
                     [](ModelBuilder& m, std::mt19937&) {
                         const int32_t x = m.tensor(6, 9, 5), small = m.tensor(3, 3, 5);
                         const int32_t bilinear = m.tensor(6, 9, 5), sum = m.tensor(6, 9, 5);
                         const int32_t y = m.tensor(6, 9, 5), pooled = m.tensor(4, 6, 5);
                         const int32_t fractional = m.tensor(6, 9, 5), late = m.tensor(6, 9, 5);
                         m.layer(LayerKind::MaxPool, x, -1, small, {3, 2, kValid, 0, 0, 0, 2, 3});
                         m.layer(LayerKind::Resize, small, -1, bilinear, {0, 0, 0});
                         m.layer(LayerKind::MaxPool, x, -1, late, {1, 1, kSame, 0, 0, 0, 1, 1});
                         m.layer(LayerKind::Add, late, bilinear, sum);
                         m.layer(LayerKind::MaxPool, sum, -1, y, {1, 1, kSame, 0, 0, 0, 1, 1});
                         m.layer(LayerKind::MaxPool, y, -1, pooled, {1, 1, kValid, 0, 0, 0, 3, 4});
                         m.layer(LayerKind::Resize, pooled, -1, fractional, {0, 0, 1});
                         m.layer(LayerKind::Add, fractional, y, m.tensor(6, 9, 5));
                     },
                     8});
    // Not folded: a tensor read twice, an output the caller reads, a residual that
    // is written after the convolution, a zero Pad before a MaxPool.
    cases.push_back({"TwoReadersKeepTheirTensor",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(4, 4, 8), y = m.tensor(4, 4, 8), a = m.tensor(4, 4, 8);
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, y, 1, 1, kSame, 0, 1, 1, rng);
                         m.layer(LayerKind::Relu, y, -1, a);
                         m.layer(LayerKind::Add, y, a, m.tensor(4, 4, 8));
                     },
                     3});
    cases.push_back({"AnOutputIsNeverFoldedAway",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(4, 4, 8), y = m.tensor(4, 4, 8);
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, y, 1, 1, kSame, 0, 1, 1, rng);
                         m.layer(LayerKind::Sigmoid, y, -1, m.tensor(4, 4, 8));
                         m.outputCount = 2;
                         m.output2Index = y;
                     },
                     2});
    cases.push_back({"ResidualWrittenLaterStaysAnAdd",
                     [](ModelBuilder& m, std::mt19937& rng) {
                         const int32_t x = m.tensor(4, 4, 8), y = m.tensor(4, 4, 8), z = m.tensor(4, 4, 8);
                         fxtest::addWeightedLayer(m, LayerKind::Conv2D, x, y, 1, 1, kSame, 0, 1, 1, rng);
                         m.layer(LayerKind::HardSwish, x, -1, z);
                         m.layer(LayerKind::Add, y, z, m.tensor(4, 4, 8));
                     },
                     3});
    cases.push_back({"PadBeforeMaxPoolStays",
                     [](ModelBuilder& m, std::mt19937&) {
                         const int32_t x = m.tensor(4, 4, 3), p = m.tensor(6, 6, 3);
                         m.layer(LayerKind::Pad, x, -1, p, {1, 1, 1, 1, 0, 0});
                         m.layer(LayerKind::MaxPool, p, -1, m.tensor(2, 2, 3), {2, 2, kValid, 0, 0, 0, 3, 3});
                     },
                     2});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rewrites, Fusion, testing::ValuesIn(fusionCases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
