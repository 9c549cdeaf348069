// The converted networks against their architectures written out independently
// from the block descriptions: every layer row, tensor shape and weight run.
#include <gtest/gtest.h>

#include <string>

#include "nn/Models.h"
#include "tests/tools/ArchitectureDescription.h"

namespace {

using fxtest::Architecture;

std::string rowText(const fx::LayerDesc& l) {
    std::string s = std::to_string(l.kind) + " " + std::to_string(l.input) + " " + std::to_string(l.input2) + " " +
                    std::to_string(l.output) + " [";
    for (int i = 0; i < 8; ++i) {
        if (i) s += " ";
        s += std::to_string(l.params[i]);
    }
    return s + "]";
}

std::string shapeText(const fx::TensorShape& s) {
    return std::to_string(s.n) + "x" + std::to_string(s.h) + "x" + std::to_string(s.w) + "x" + std::to_string(s.c);
}

void expectMatches(const fx::ModelDesc& model, const Architecture& expected) {
    ASSERT_EQ(model.tensorCount, int32_t(expected.tensors.size()));
    ASSERT_EQ(model.layerCount, int32_t(expected.layers.size()));
    EXPECT_EQ(model.weightCount, expected.weightCount);
    for (size_t i = 0; i < expected.layers.size(); ++i)
        EXPECT_EQ(rowText(model.layers[i]), rowText(expected.layers[i])) << "layer " << i;
    for (size_t t = 0; t < expected.tensors.size(); ++t)
        EXPECT_EQ(shapeText(model.tensors[t]), shapeText(expected.tensors[t])) << "tensor " << t;
    EXPECT_EQ(model.inputIndex, 0);
    EXPECT_EQ(model.outputIndex, expected.outputIndex);
    EXPECT_EQ(model.output2Index, expected.output2Index);
    EXPECT_EQ(model.outputCount, expected.output2Index < 0 ? 1 : 2);
    EXPECT_TRUE(fx::validateModel(model));
}

struct Counts {
    int32_t tensors, layers, weights;
};

void expectCounts(const fx::ModelDesc& model, Counts counts) {
    EXPECT_EQ(model.tensorCount, counts.tensors);
    EXPECT_EQ(model.layerCount, counts.layers);
    EXPECT_EQ(model.weightCount, counts.weights);
}

int32_t countKind(const fx::ModelDesc& model, fx::LayerKind kind) {
    int32_t n = 0;
    for (int32_t i = 0; i < model.layerCount; ++i) n += model.layers[i].kind == uint32_t(kind);
    return n;
}

TEST(Architecture, SquareSegmentation) {
    expectCounts(fx::kSegmentSquare, {137, 136, 106401});
    expectMatches(fx::kSegmentSquare, fxtest::segmentationArchitecture(256, 256, true));
}

TEST(Architecture, WideSegmentation) {
    expectCounts(fx::kSegmentWide, {137, 136, 106401});
    expectMatches(fx::kSegmentWide, fxtest::segmentationArchitecture(144, 256, false));

    // The three bilinear up-steps double 9x16 to 72x128; the transposed
    // convolution ends at the input size.
    std::vector<std::string> resized;
    for (int32_t i = 0; i < fx::kSegmentWide.layerCount; ++i) {
        const fx::LayerDesc& l = fx::kSegmentWide.layers[i];
        if (l.kind == uint32_t(fx::LayerKind::Resize))
            resized.push_back(shapeText(fx::kSegmentWide.tensors[l.input]) + " -> " +
                              shapeText(fx::kSegmentWide.tensors[l.output]));
    }
    EXPECT_EQ(resized, (std::vector<std::string>{"1x9x16x128 -> 1x18x32x128", "1x18x32x24 -> 1x36x64x24",
                                                 "1x36x64x16 -> 1x72x128x16"}));
    const fx::LayerDesc& transposed = fx::kSegmentWide.layers[fx::kSegmentWide.layerCount - 2];
    EXPECT_EQ(transposed.kind, uint32_t(fx::LayerKind::TransposeConv2D));
    EXPECT_EQ(shapeText(fx::kSegmentWide.tensors[transposed.output]), "1x144x256x1");
}

TEST(Architecture, SegmentationModelsShareTheirTablesButNotTheirWeights) {
    const fx::ModelDesc& a = fx::kSegmentSquare;
    const fx::ModelDesc& b = fx::kSegmentWide;
    for (int32_t i = 0; i < a.layerCount; ++i) {
        if (a.layers[i].kind == uint32_t(fx::LayerKind::GlobalAveragePool)) continue;
        EXPECT_EQ(rowText(a.layers[i]), rowText(b.layers[i])) << "layer " << i;
    }
    int32_t same = 0;
    for (int32_t i = 0; i < a.weightCount; ++i) same += a.weights[i] == b.weights[i];
    EXPECT_LT(same, a.weightCount / 10);
}

TEST(Architecture, FaceDetector) {
    expectCounts(fx::kFaceDetect, {91, 90, 101390});
    expectMatches(fx::kFaceDetect, fxtest::faceArchitecture());
}

TEST(Architecture, DepthNetwork) {
    expectCounts(fx::kDepthModel, {52, 51, 1352225});
    expectMatches(fx::kDepthModel, fxtest::depthArchitecture());
    // Only the PADs in front of the five stride-2 layers remain.
    EXPECT_EQ(countKind(fx::kDepthModel, fx::LayerKind::Pad), 5);
}

}  // namespace
