// The input preparation and the detectors' decoding of fxmodel run.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/run/NetworkInput.h"
#include "tools/run/SsdCandidates.h"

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

// A 4x2 picture letterboxed into a 4x4 input: black rows above and below.
TEST(NetworkInput, LetterboxKeepsTheAspectWithBlackAround) {
    Picture p{4, 2, std::vector<uint8_t>(24, 255)};
    std::vector<float> input(4 * 4 * 3);
    const fxtool::Letterbox box = fxtool::fillLetterboxedInput(p, 4, 4, fxtool::InputRange::Signed, input);
    EXPECT_EQ(box.x, 0.0f);
    EXPECT_EQ(box.y, 0.25f);
    EXPECT_EQ(box.width, 1.0f);
    EXPECT_EQ(box.height, 0.5f);
    for (size_t row = 0; row < 4; ++row)
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(input[row * 12 + i], row == 0 || row == 3 ? -1.0f : 1.0f) << row;
    std::vector<float> wrongSize(12);
    EXPECT_THROW(fxtool::fillLetterboxedInput(p, 4, 4, fxtool::InputRange::Unit, wrongSize), std::runtime_error);
}

// The person detector's anchors: 28x28 and 14x14 grids with 2 per cell, 7x7 with 6.
TEST(PersonCandidates, DecodeBoxesAndKeypointsAroundTheirAnchors) {
    EXPECT_EQ(fxtool::kPersonLayout.anchorCount(), fxtool::kPersonAnchorCount);
    std::vector<float> regressors(fxtool::kPersonAnchorCount * 12, 0.0f), scores(fxtool::kPersonAnchorCount, -9.0f);
    const size_t first7x7 = 28 * 28 * 2 + 14 * 14 * 2, last28x28 = 28 * 28 * 2 - 1;
    float* r = &regressors[first7x7 * 12];
    r[2] = r[3] = 44.8f;            // 0.2 of the input wide and high
    r[4] = 22.4f, r[5] = -22.4f;    // the hip keypoint 0.1 right of and above the anchor
    r[10] = 0.0f, r[11] = 224.0f;   // the last keypoint a whole input below it
    scores[first7x7] = 2.0f;
    scores[last28x28] = 1.0f;
    const std::vector<fxtool::SsdCandidate> all =
        fxtool::decodeCandidates(fxtool::kPersonLayout, regressors.data(), scores.data());
    ASSERT_EQ(all.size(), fxtool::kPersonAnchorCount);
    const fxtool::SsdCandidate& c = all[first7x7];
    const float centre = 0.5f / 7;
    EXPECT_NEAR(c.box[0], centre - 0.1f, 1e-6);
    EXPECT_NEAR(c.box[3], centre + 0.1f, 1e-6);
    ASSERT_EQ(c.keypoints.size(), 8u);
    EXPECT_NEAR(c.keypoints[0], centre + 0.1f, 1e-6);
    EXPECT_NEAR(c.keypoints[1], centre - 0.1f, 1e-6);
    EXPECT_NEAR(c.keypoints[7], centre + 1.0f, 1e-6);
    EXPECT_FLOAT_EQ(all[last28x28].box[0], 27.5f / 28);
    const std::vector<fxtool::SsdCandidate> best = fxtool::bestCandidates(all, 2);
    EXPECT_EQ(best[0].anchor, first7x7);
    EXPECT_EQ(best[1].anchor, last28x28);
}

TEST(PersonCandidates, OverlapsOfABetterOneAndLowScoresAreDropped) {
    auto candidate = [](size_t anchor, float score, float x0, float y0) {
        fxtool::SsdCandidate c;
        c.anchor = anchor;
        c.score = score;
        c.box[0] = x0, c.box[1] = y0, c.box[2] = x0 + 1, c.box[3] = y0 + 1;
        return c;
    };
    // 1 overlaps 0 by 0.82, 2 overlaps it by a third (0.5 / 1.5): both go at 0.3, 2 stays at 0.5;
    // 3 scores too low.
    const std::vector<fxtool::SsdCandidate> kept = fxtool::suppressOverlaps(
        {candidate(3, 0.4f, 5, 5), candidate(1, 0.8f, 0.1f, 0), candidate(0, 0.9f, 0, 0), candidate(2, 0.7f, 0.5f, 0)},
        0.5f, 0.3f);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].anchor, 0u);
    const std::vector<fxtool::SsdCandidate> looser = fxtool::suppressOverlaps(
        {candidate(1, 0.8f, 0.1f, 0), candidate(0, 0.9f, 0, 0), candidate(2, 0.7f, 0.5f, 0)}, 0.5f, 0.5f);
    ASSERT_EQ(looser.size(), 2u);
    EXPECT_EQ(looser[0].anchor, 0u);
    EXPECT_EQ(looser[1].anchor, 2u);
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
