// The input preparation and face decoding of fxmodel run.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/run/FaceCandidates.h"
#include "tools/run/NetworkInput.h"

namespace {

using fxtool::Picture;

Picture greyRow(std::vector<uint8_t> values) {
    Picture p{int(values.size()), 1, {}};
    for (uint8_t v : values) p.rgb.insert(p.rgb.end(), {v, v, v});
    return p;
}

TEST(BoxResize, AveragesTheCoveredAreaWithPartialPixelsByTheirShare) {
    const struct {
        std::vector<uint8_t> in;
        int width;
        std::vector<uint8_t> out;
    } cases[] = {
        {{10, 20, 30, 40}, 2, {15, 35}},    {{0, 90, 180}, 2, {30, 150}},  // each output covers 1.5 inputs
        {{0, 255}, 4, {0, 0, 255, 255}},                                   // enlarging repeats pixels
        {{3, 7, 11}, 3, {3, 7, 11}},                                       // the same size is kept as is
        {{100, 200, 50, 250, 0}, 1, {120}},
    };
    for (const auto& c : cases) {
        Picture out = fxtool::boxResize(greyRow(c.in), c.width, 1);
        std::vector<uint8_t> red;
        for (size_t i = 0; i < out.rgb.size(); i += 3) red.push_back(out.rgb[i]);
        EXPECT_EQ(red, c.out);
    }
}

TEST(NetworkInput, ScalesBytesToTheNetworksRange) {
    Picture p{1, 1, {0, 51, 255}};
    std::vector<float> unit(3), signedRange(3);
    fxtool::fillNetworkInput(p, 1, 1, fxtool::InputRange::Unit, unit);
    fxtool::fillNetworkInput(p, 1, 1, fxtool::InputRange::Signed, signedRange);
    EXPECT_EQ(unit, (std::vector<float>{0.0f, 0.2f, 1.0f}));
    EXPECT_FLOAT_EQ(signedRange[0], -1.0f);
    EXPECT_FLOAT_EQ(signedRange[1], -0.6f);
    EXPECT_FLOAT_EQ(signedRange[2], 1.0f);
    std::vector<float> wrongSize(12);
    EXPECT_THROW(fxtool::fillNetworkInput(p, 1, 1, fxtool::InputRange::Unit, wrongSize), std::runtime_error);
}

TEST(FaceCandidates, DecodeBoxesAroundTheirAnchors) {
    std::vector<float> regressors(fxtool::kFaceAnchorCount * 16, 0.0f), scores(fxtool::kFaceAnchorCount, -5.0f);
    // Anchor 700 lies in the 8x8 grid: cell 31 (row 3, column 7), centre (0.9375, 0.4375).
    scores[700] = 3.0f;
    float* r = &regressors[700 * 16];
    r[0] = 12.8f, r[1] = -6.4f, r[2] = 25.6f, r[3] = 12.8f;
    // Anchor 511: second anchor of the bottom-right 16x16 cell, centre (0.96875, 0.96875).
    scores[511] = 1.0f;
    std::vector<fxtool::FaceCandidate> best = fxtool::bestFaceCandidates(regressors.data(), scores.data(), 3);
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].anchor, 700u);
    EXPECT_FLOAT_EQ(best[0].score, 1.0f / (1.0f + std::exp(-3.0f)));
    EXPECT_NEAR(best[0].box[0], 0.9375f, 1e-6);
    EXPECT_NEAR(best[0].box[1], 0.3375f, 1e-6);
    EXPECT_NEAR(best[0].box[2], 1.1375f, 1e-6);
    EXPECT_NEAR(best[0].box[3], 0.4375f, 1e-6);
    EXPECT_EQ(best[1].anchor, 511u);
    EXPECT_FLOAT_EQ(best[1].box[0], 0.96875f);
    EXPECT_FLOAT_EQ(best[1].box[3], 0.96875f);
    EXPECT_LT(best[2].score, 0.01f);
}

TEST(FaceCandidates, ClampLogitsBeforeTheSigmoid) {
    std::vector<float> regressors(fxtool::kFaceAnchorCount * 16, 0.0f), scores(fxtool::kFaceAnchorCount, -1e30f);
    scores[0] = 1e30f;
    std::vector<fxtool::FaceCandidate> best = fxtool::bestFaceCandidates(regressors.data(), scores.data(), 2);
    EXPECT_EQ(best[0].score, 1.0f);
    EXPECT_GE(best[1].score, 0.0f);
    EXPECT_FALSE(std::isnan(best[1].score));
}

}  // namespace
