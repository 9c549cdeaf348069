// The face stage: anchors, decoding of the best anchor, the next face crop.
#include "fx/subject/SubjectFace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Detector {
    std::vector<float> regressors = std::vector<float>(fx::kFaceAnchorCount * fx::kFaceRegressorCount, 0.0f);
    std::vector<float> scores = std::vector<float>(fx::kFaceAnchorCount, -5.0f);
    std::vector<float> anchors = std::vector<float>(2 * fx::kFaceAnchorCount);

    Detector() { fx::buildFaceAnchors(anchors.data()); }

    fx::SubjectResult decode(const float* roi) {
        fx::SubjectResult result;
        result.hasFace = true;  // must be cleared when nothing is found
        result.face[2] = 0.5f;
        fx::decodeFace(regressors.data(), scores.data(), anchors.data(), roi, result);
        return result;
    }
};

const float kWholeCrop[4] = {0, 0, 1, 1};

TEST(SubjectFace, AnchorsFollowTheDetectorsRowOrder) {
    Detector d;
    // Rows 0 and 1: the two anchors of the top-left 16-grid cell.
    EXPECT_FLOAT_EQ(d.anchors[0], 0.5f / 16);
    EXPECT_FLOAT_EQ(d.anchors[1], 0.5f / 16);
    EXPECT_FLOAT_EQ(d.anchors[2], 0.5f / 16);
    // Row 2: the next cell to the right.
    EXPECT_FLOAT_EQ(d.anchors[4], 1.5f / 16);
    // Row 511: second anchor of the bottom-right 16-grid cell.
    EXPECT_FLOAT_EQ(d.anchors[2 * 511], 15.5f / 16);
    EXPECT_FLOAT_EQ(d.anchors[2 * 511 + 1], 15.5f / 16);
    // Row 512: first anchor of the top-left 8-grid cell; 512 + 6 the next cell.
    EXPECT_FLOAT_EQ(d.anchors[2 * 512], 0.5f / 8);
    EXPECT_FLOAT_EQ(d.anchors[2 * 518], 1.5f / 8);
    EXPECT_FLOAT_EQ(d.anchors[2 * 895 + 1], 7.5f / 8);
}

TEST(SubjectFace, NoAnchorAboveOneHalfIsNoFace) {
    Detector d;
    // A logit of exactly 0 is p = 0.5, which is not a face.
    d.scores.assign(fx::kFaceAnchorCount, 0.0f);
    d.scores[7] = -1000.0f;
    const fx::SubjectResult result = d.decode(kWholeCrop);
    EXPECT_FALSE(result.hasFace);
    EXPECT_EQ(result.faceScore, 0.0f);
    for (float v : result.face) EXPECT_EQ(v, 0.0f);
}

TEST(SubjectFace, ExtremeLogitsAreClampedAndTheFirstOfEqualMaximaWins) {
    Detector d;
    d.scores.assign(fx::kFaceAnchorCount, -1e30f);
    d.scores[600] = 150.0f;  // both clamp to 100: equal probabilities
    d.scores[700] = 1e30f;
    d.regressors[600 * 16 + 2] = 12.8f;
    d.regressors[600 * 16 + 3] = 12.8f;
    const fx::SubjectResult result = d.decode(kWholeCrop);
    ASSERT_TRUE(result.hasFace);
    EXPECT_EQ(result.faceScore, 1.0f);
    // Anchor 600 is in the 8-grid: (600 - 512) / 6 = cell 14, row 1, column 6.
    const float cx = 6.5f / 8, cy = 1.5f / 8;
    EXPECT_NEAR(result.face[0], cx - 0.05f, 1e-6f);
    EXPECT_NEAR(result.face[2], cx + 0.05f, 1e-6f);
    EXPECT_NEAR(result.face[3], 1 - (cy - 0.05f), 1e-6f);
}

TEST(SubjectFace, BestBoxIsMappedOutOfTheCropWithYFlipped) {
    Detector d;
    d.scores[40] = 2.0f;
    d.scores[41] = 1.0f;
    // Anchor 40: 16-grid cell 20 = row 1, column 4: centre (4.5/16, 1.5/16).
    float* r = &d.regressors[40 * 16];
    r[0] = 6.4f;   // +0.05 in x
    r[1] = -3.2f;  // -0.025 in y (down)
    r[2] = 25.6f;  // width 0.2
    r[3] = 38.4f;  // height 0.3
    const float roi[4] = {0.2f, 0.3f, 0.4f, 0.5f};
    const fx::SubjectResult result = d.decode(roi);
    ASSERT_TRUE(result.hasFace);
    EXPECT_NEAR(result.faceScore, 1.0f / (1.0f + std::exp(-2.0f)), 1e-6f);
    const float cx = 4.5f / 16 + 0.05f, cy = 1.5f / 16 - 0.025f;
    const float x0 = cx - 0.1f, x1 = cx + 0.1f, y0 = cy - 0.15f, y1 = cy + 0.15f;
    EXPECT_NEAR(result.face[0], x0 * 0.4f + 0.2f, 1e-6f);
    EXPECT_NEAR(result.face[1], (1 - y1) * 0.5f + 0.3f, 1e-6f);
    EXPECT_NEAR(result.face[2], x1 * 0.4f + 0.2f, 1e-6f);
    EXPECT_NEAR(result.face[3], (1 - y0) * 0.5f + 0.3f, 1e-6f);
}

// The next crop is square in pixels, centred on the face (or, without one, on the
// head), holds the whole face or head with room around it, is never a sliver and
// never taller than the frame; a degenerate aspect still gives finite numbers.
TEST(SubjectFace, NextCropIsASquareAroundTheHeadOrFace) {
    struct Case {
        const char* name;
        bool hasFace;
        float face[4];
        float headRadius;
        float aspect;
    };
    const Case cases[] = {
        {"head 16/9", false, {}, 0.06f, 16.0f / 9},
        {"small head", false, {}, 0.001f, 1.0f},
        {"no aspect", false, {}, 0.06f, 0.0f},
        {"face", true, {0.3f, 0.4f, 0.4f, 0.6f}, 0.06f, 1.0f},
        {"big face", true, {0.0f, 0.0f, 1.0f, 1.0f}, 0.06f, 2.0f},
    };
    for (const Case& c : cases) {
        fx::SubjectResult result;
        result.hasPerson = true;
        result.hasFace = c.hasFace;
        std::copy(c.face, c.face + 4, result.face);
        result.headRadius = c.headRadius;
        float roi[4];
        fx::nextFaceCrop(result, c.aspect, roi);
        for (float v : roi) ASSERT_TRUE(std::isfinite(v)) << c.name;
        const float width = roi[2], height = roi[3];
        EXPECT_GT(width, 0.0f) << c.name;
        EXPECT_GE(height, 0.05f) << c.name;
        EXPECT_LE(height, 1.0f + 1e-6f) << c.name;
        if (c.aspect > 0.0f) {
            EXPECT_NEAR(width * c.aspect, height, 1e-5f) << c.name;
        }

        const float centre[2] = {c.hasFace ? 0.5f * (c.face[0] + c.face[2]) : result.head[0],
                                 c.hasFace ? 0.5f * (c.face[1] + c.face[3]) : result.head[1]};
        EXPECT_NEAR(roi[0] + 0.5f * width, centre[0], 1e-5f) << c.name;
        EXPECT_NEAR(roi[1] + 0.5f * height, centre[1], 1e-5f) << c.name;

        const float faceHeight = c.face[3] - c.face[1];
        if (c.hasFace && faceHeight < 1.0f) {
            EXPECT_GT(height, faceHeight) << c.name;
            EXPECT_LT(roi[0], c.face[0]) << c.name;
            EXPECT_GT(roi[0] + width, c.face[2]) << c.name;
        } else if (!c.hasFace) {
            EXPECT_GT(height, 2.0f * c.headRadius) << c.name;
        }
    }
}

}  // namespace
