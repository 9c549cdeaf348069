#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "nn/Net.h"
#include "tests/nn/ModelBuilder.h"
#include "tests/nn/RequestedIsa.h"

namespace {

using fx::LayerKind;
using fxtest::ModelBuilder;

// Uses every layer kind once, with tensors numbered so mutations can name them.
ModelBuilder validModel() {
    std::mt19937 rng(31);
    ModelBuilder m;
    m.tensor(8, 8, 3);                                                                      // 0 input
    m.tensor(4, 4, 8);                                                                      // 1
    fxtest::addWeightedLayer(m, LayerKind::Conv2D, 0, 1, 2, 2, 0, 1, 3, 3, rng);            // layer 0
    m.tensor(4, 4, 8);                                                                      // 2
    fxtest::addWeightedLayer(m, LayerKind::DepthwiseConv2D, 1, 2, 1, 1, 0, 2, 3, 3, rng);   // layer 1
    m.tensor(1, 1, 8);                                                                      // 3
    m.layer(LayerKind::GlobalAveragePool, 2, -1, 3);                                        // layer 2
    m.tensor(4, 4, 8);                                                                      // 4
    m.layer(LayerKind::Mul, 2, 3, 4);                                                       // layer 3
    m.tensor(4, 4, 8);                                                                      // 5
    m.layer(LayerKind::Add, 4, 1, 5, {0, 0, 0, 1});                                         // layer 4
    m.tensor(6, 6, 8);                                                                      // 6
    m.layer(LayerKind::Pad, 5, -1, 6, {1, 1, 1, 1, 0, 0});                                  // layer 5
    m.tensor(3, 3, 8);                                                                      // 7
    m.layer(LayerKind::MaxPool, 6, -1, 7, {2, 2, 1, 0, 0, 0, 2, 2});                        // layer 6
    m.tensor(6, 6, 8);                                                                      // 8
    m.layer(LayerKind::Resize, 7, -1, 8, {0, 1, 0});                                        // layer 7
    m.tensor(6, 6, 16);                                                                     // 9
    m.layer(LayerKind::Concat, 8, 6, 9, {3});                                               // layer 8
    m.tensor(12, 12, 2);                                                                    // 10
    fxtest::addWeightedLayer(m, LayerKind::TransposeConv2D, 9, 10, 2, 2, 1, 0, 2, 2, rng);  // layer 9
    m.tensor(12, 12, 2);                                                                    // 11
    m.layer(LayerKind::HardSwish, 10, -1, 11);                                              // layer 10
    m.tensor(1, 288, 1);                                                                    // 12
    m.layer(LayerKind::Copy, 11, -1, 12);                                                   // layer 11
    m.tensor(12, 12, 2);                                                                    // 13
    m.layer(LayerKind::AveragePool, 11, -1, 13, {1, 1, 0, 0, 0, 0, 3, 3});                  // layer 12
    m.tensor(1, 576, 1);                                                                    // 14
    m.layer(LayerKind::Concat, 12, 13, 14, {1});                                            // layer 13
    m.tensor(1, 576, 1);                                                                    // 15
    m.layer(LayerKind::Sigmoid, 14, -1, 15);                                                // layer 14
    m.tensor(12, 12, 4);                                                                    // 16
    m.layer(LayerKind::DepthToSpace, 9, -1, 16, {2});                                       // layer 15
    return m;
}

TEST(ValidateModel, AcceptsAModelThatKeepsEveryRule) {
    const ModelBuilder m = validModel();
    std::string why;
    EXPECT_TRUE(fx::validateModel(m.desc(), &why)) << why;
    EXPECT_TRUE(why.empty());
    fx::Net net;
    EXPECT_TRUE(net.load(m.desc()));
}

struct BrokenCase {
    const char* name;
    std::function<void(ModelBuilder&)> breakIt;
    const char* message;  // part of the explanation
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenModel : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModel, IsRejectedWithAReason) {
    ModelBuilder m = validModel();
    GetParam().breakIt(m);
    std::string why;
    EXPECT_FALSE(fx::validateModel(m.desc(), &why));
    EXPECT_NE(why.find(GetParam().message), std::string::npos) << why;
    fx::Net net;
    EXPECT_FALSE(net.load(m.desc()));
    EXPECT_TRUE(!net.loaded() && net.layers().empty());
}

const BrokenCase kBrokenCases[] = {
    {"NoTensors", [](ModelBuilder& m) { m.tensors.clear(); }, "no tensor table"},
    {"InputIndexOutOfRange", [](ModelBuilder& m) { m.inputIndex = 17; }, "input index 17"},
    {"OutputIndexOutOfRange", [](ModelBuilder& m) { m.outputIndex = 99; }, "output index 99"},
    {"SecondOutputOutOfRange", [](ModelBuilder& m) { m.outputCount = 2; }, "second output index -1"},
    {"LayerInputOutOfRange", [](ModelBuilder& m) { m.layers[3].input = 40; },
     "layer 3 (Mul): input tensor 40 out of range"},
    {"SecondInputOutOfRange", [](ModelBuilder& m) { m.layers[8].input2 = -1; },
     "layer 8 (Concat): second input tensor -1"},
    {"LayerOutputOutOfRange", [](ModelBuilder& m) { m.layers[2].output = 17; }, "output tensor 17 out of range"},
    {"TensorWrittenTwice", [](ModelBuilder& m) { m.layers[4].output = 4; },
     "layer 4 (Add): output tensor 4 is already written"},
    {"ReadBeforeWritten", [](ModelBuilder& m) { m.layers[3].input2 = 5; },
     "layer 3 (Mul): second input tensor 5 is read before"},
    {"ReadsItsOwnOutput", [](ModelBuilder& m) { m.layers[10].input = 11; }, "read before any layer writes it"},
    {"WritesTheInput", [](ModelBuilder& m) { m.layers[2].output = 0; }, "writes the model input"},
    {"TensorNobodyWrites", [](ModelBuilder& m) { m.tensor(2, 2, 2); }, "tensor 17 is written by no layer"},
    {"BatchOfTwo", [](ModelBuilder& m) { m.tensors[3].n = 2; }, "tensor 3 has batch 2"},
    {"ZeroChannels", [](ModelBuilder& m) { m.tensors[5].c = 0; }, "tensor 5 has a non-positive size"},
    {"NegativeHeight", [](ModelBuilder& m) { m.tensors[5].h = -4; }, "non-positive size"},
    {"ElementCountOverflow",
     [](ModelBuilder& m) {
         m.tensors[6] = {1, 1 << 20, 1 << 20, 1 << 20};
     },
     "tensor 6 is too large"},
    {"TooManyFloatsTogether",
     [](ModelBuilder& m) {
         for (int i = 0; i < 5; ++i) m.tensor(8192, 8192, 1);
     },
     "tensors together exceed"},
    {"WeightRunPastTheEnd", [](ModelBuilder& m) { m.layers[0].params[4] = int32_t(m.weights.size()) - 10; },
     "weight run"},
    {"NegativeWeightOffset", [](ModelBuilder& m) { m.layers[9].params[4] = -1; }, "weight run at -1"},
    {"BiasRunPastTheEnd", [](ModelBuilder& m) { m.layers[1].params[5] = int32_t(m.weights.size()) - 7; }, "bias run"},
    {"BiasOffsetBelowMinusOne", [](ModelBuilder& m) { m.layers[1].params[5] = -2; }, "bias offset -2"},
    {"WeightBlockMissing", [](ModelBuilder& m) { m.weights.clear(); }, "weight run"},
    {"KernelProductOverflow", [](ModelBuilder& m) { m.layers[1].params[6] = m.layers[1].params[7] = INT_MAX; },
     "larger than"},
    {"ZeroStride", [](ModelBuilder& m) { m.layers[0].params[0] = 0; }, "width stride 0"},
    {"ZeroKernel", [](ModelBuilder& m) { m.layers[6].params[6] = 0; }, "height stride 2 and kernel 0"},
    {"NegativeTransposeStride", [](ModelBuilder& m) { m.layers[9].params[1] = -2; },
     "stride and kernel must be positive"},
    {"WrongSameOutputSize", [](ModelBuilder& m) { m.tensors[1].h = 5; }, "output height is 5, expected 4 for SAME"},
    {"WrongValidOutputSize", [](ModelBuilder& m) { m.layers[6].params[7] = 3; },
     "output width is 3, expected 2 for VALID"},
    {"ValidKernelLargerThanInput", [](ModelBuilder& m) { m.layers[6].params[6] = 7; },
     "height kernel 7 exceeds the input size 6"},
    {"DepthwiseChannelsDiffer", [](ModelBuilder& m) { m.layers[1].input = 0; }, "output has 8 channels, input 3"},
    {"MulInputsMismatch", [](ModelBuilder& m) { m.layers[3].input2 = 0; },
     "second input has 192 elements, expected 128 or 8"},
    {"AddInputsMismatch", [](ModelBuilder& m) { m.layers[4].input = 0; }, "first input has 192 elements"},
    {"DepthToSpaceBlockTooLarge", [](ModelBuilder& m) { m.layers[15].params[0] = 4; },
     "6x6x16 in blocks of 4 does not give 12x12x4"},
    {"DepthToSpaceBlockZero", [](ModelBuilder& m) { m.layers[15].params[0] = 0; }, "block size 0 is outside"},
    {"DepthToSpaceChannels", [](ModelBuilder& m) { m.tensors[16].c = 3; }, "does not give 12x12x3"},
    {"GlobalPoolShape",
     [](ModelBuilder& m) {
         m.tensors[3] = {1, 2, 4, 1};
     },
     "expected 1x1x8"},
    {"ElementwiseCountDiffers", [](ModelBuilder& m) { m.tensors[11].c = 3; }, "output has 432 elements, input 288"},
    {"CopyCountDiffers", [](ModelBuilder& m) { m.tensors[12].w = 289; }, "output has 289 elements, input 288"},
    {"ResizeChannelsDiffer", [](ModelBuilder& m) { m.tensors[8].c = 4; }, "output has 4 channels, input 8"},
    // Layer 7 is a bilinear Resize with halfPixelCenters; the kernels take no
    // other combination of mode and flags.
    {"NearestResizeWithAlignCorners",
     [](ModelBuilder& m) {
         fx::storeResizeParams(m.layers[7], {true, false, true});
     },
     "layer 7 (Resize): nearest Resize with alignCorners is not supported"},
    {"NearestResizeWithHalfPixelCenters",
     [](ModelBuilder& m) {
         fx::storeResizeParams(m.layers[7], {false, true, true});
     },
     "layer 7 (Resize): nearest Resize with halfPixelCenters is not supported"},
    {"BilinearResizeWithBothFlags", [](ModelBuilder& m) { m.layers[7].params[0] = 1; },
     "layer 7 (Resize): bilinear Resize with both alignCorners and halfPixelCenters is not supported"},
    {"UnknownResizeMode", [](ModelBuilder& m) { m.layers[7].params[2] = 2; },
     "layer 7 (Resize): resize mode 2 is neither bilinear (0) nor nearest (1)"},
    {"PadDoesNotFit", [](ModelBuilder& m) { m.layers[5].params[0] = 3; }, "does not fit the output"},
    {"PadNegative", [](ModelBuilder& m) { m.layers[5].params[4] = -1; }, "negative padding"},
    {"ChannelConcatSizesDiffer", [](ModelBuilder& m) { m.tensors[9].c = 15; }, "channel join of 6x6x8 and 6x6x8"},
    {"ChannelConcatInputsDiffer", [](ModelBuilder& m) { m.layers[8].input2 = 1; }, "channel join"},
    {"AppendCountDiffers", [](ModelBuilder& m) { m.tensors[14].w = 575; }, "output has 575 elements, inputs 288 + 288"},
};

INSTANTIATE_TEST_SUITE_P(ValidateModel, BrokenModel, testing::ValuesIn(kBrokenCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ValidateModel, NullTablesAreRejectedWithoutBeingRead) {
    const ModelBuilder valid = validModel();
    fx::ModelDesc noLayers = valid.desc();
    noLayers.layers = nullptr;
    fx::ModelDesc noWeights = valid.desc();
    noWeights.weights = nullptr;
    const fx::ModelDesc empty{};
    std::string why;
    EXPECT_FALSE(fx::validateModel(noLayers, &why));
    EXPECT_EQ(why, "layer table is missing");
    EXPECT_FALSE(fx::validateModel(noWeights, &why));
    EXPECT_EQ(why, "weight block is missing");
    EXPECT_FALSE(fx::validateModel(empty, &why));
    EXPECT_FALSE(fx::validateModel(empty));  // no reason wanted
}

// Random corruption of a valid table: load either refuses it or yields a Net whose
// run stays inside its buffers (the sanitizer build catches any stray access).
TEST(ValidateModel, RandomlyCorruptedTablesNeverRunOutOfBounds) {
    const ModelBuilder valid = validModel();
    std::mt19937 rng(2024);
    const int32_t interesting[] = {-1, 0, 1, 2, 3, 4, 6, 7, 8, 12, 16, 17, 288, 1000, INT_MAX, INT_MIN, 1 << 30};
    auto pick = [&]() -> int32_t {
        if (rng() % 2) return interesting[rng() % std::size(interesting)];
        return int32_t(rng() % 20) - 2;
    };
    int accepted = 0;
    constexpr int kRounds = 3000;
    for (int round = 0; round < kRounds; ++round) {
        ModelBuilder m = valid;
        const int mutations = 1 + int(rng() % 3);
        for (int i = 0; i < mutations; ++i) {
            switch (rng() % 4) {
            case 0: {
                auto& t = m.tensors[rng() % m.tensors.size()];
                int32_t* fields[] = {&t.n, &t.h, &t.w, &t.c};
                *fields[rng() % 4] = pick();
                break;
            }
            case 1:
            case 2: {
                auto& l = m.layers[rng() % m.layers.size()];
                const size_t word = rng() % 12;
                if (word == 0)
                    l.kind = uint32_t(rng() % 20);
                else if (word < 4)
                    (&l.input)[word - 1] = pick();
                else
                    l.params[word - 4] = pick();
                break;
            }
            default:
                m.weights.resize(rng() % (m.weights.size() + 1));
                break;
            }
        }
        fx::Net net;
        if (!net.load(m.desc(), {fxtest::requestedIsa()})) continue;
        ++accepted;
        std::fill_n(net.input(), net.inputSize(), 1.5f);
        net.run();
    }
    // Some corruptions keep the table valid (e.g. a changed activation word), so
    // both outcomes must have occurred.
    RecordProperty("accepted", accepted);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, kRounds);
}

}  // namespace
