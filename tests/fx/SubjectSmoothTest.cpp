// Time smoothing of the result record.
#include "fx/subject/SubjectSmooth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

void expectSameRecord(const fx::SubjectResult& a, const fx::SubjectResult& b) {
    EXPECT_EQ(a.hasPerson, b.hasPerson);
    EXPECT_EQ(a.hasFace, b.hasFace);
    EXPECT_EQ(a.inputHasAlpha, b.inputHasAlpha);
    const float* fa[] = {a.box,       a.head,    &a.headRadius, a.face,     &a.faceScore,
                         &a.coverage, &a.motion, a.personLuma,  a.frameLuma};
    const float* fb[] = {b.box,       b.head,    &b.headRadius, b.face,     &b.faceScore,
                         &b.coverage, &b.motion, b.personLuma,  b.frameLuma};
    const int counts[] = {4, 2, 1, 4, 1, 1, 1, 3, 3};
    for (int f = 0; f < 9; ++f)
        for (int i = 0; i < counts[f]; ++i) EXPECT_EQ(fa[f][i], fb[f][i]) << "field " << f << " value " << i;
}

fx::SubjectResult movedRecord() {
    fx::SubjectResult r;
    r.hasPerson = true;
    r.box[0] = 0.0f;
    r.box[3] = 1.0f;
    r.head[1] = 0.6f;
    r.headRadius = 0.1f;
    r.frameLuma[1] = 0.9f;
    r.personLuma[0] = 0.5f;
    r.coverage = 0.25f;
    r.inputHasAlpha = true;
    return r;
}

TEST(SubjectSmooth, FirstResultIsTakenWhole) {
    fx::SubjectResult smoothed;
    const fx::SubjectResult result = movedRecord();
    fx::acceptSubjectResult(smoothed, result, false);
    expectSameRecord(smoothed, result);
}

TEST(SubjectSmooth, LaterResultsChangeOnlyTheUnsmoothedFieldsAtOnce) {
    fx::SubjectResult smoothed;
    fx::SubjectResult result = movedRecord();
    result.hasFace = true;
    result.faceScore = 0.8f;
    result.motion = 0.3f;
    fx::acceptSubjectResult(smoothed, result, true);
    EXPECT_TRUE(smoothed.hasPerson);
    EXPECT_TRUE(smoothed.hasFace);
    EXPECT_TRUE(smoothed.inputHasAlpha);
    EXPECT_EQ(smoothed.faceScore, 0.8f);
    EXPECT_EQ(smoothed.coverage, 0.25f);
    EXPECT_EQ(smoothed.motion, 0.3f);
    EXPECT_EQ(smoothed.box[0], 0.3f);
    EXPECT_EQ(smoothed.headRadius, 0.06f);
}

TEST(SubjectSmooth, ZeroOrNegativeDeltaFreezes) {
    for (double dt : {0.0, -0.5}) {
        fx::SubjectResult smoothed;
        const fx::SubjectResult before = smoothed;
        fx::smoothSubjectResult(smoothed, movedRecord(), dt);
        SCOPED_TRACE(dt);
        expectSameRecord(smoothed, before);
    }
}

TEST(SubjectSmooth, BoxesMoveFastAndLumaSlowly) {
    fx::SubjectResult smoothed;
    const fx::SubjectResult target = movedRecord();
    const double dt = 1.0 / 60;
    fx::smoothSubjectResult(smoothed, target, dt);
    const float k = static_cast<float>(1 - std::exp(-14 * dt));     // about 0.21
    const float kLuma = static_cast<float>(1 - std::exp(-3 * dt));  // about 0.049
    EXPECT_NEAR(k, 0.208f, 0.001f);
    EXPECT_NEAR(smoothed.box[0], 0.3f - 0.3f * k, 1e-6f);
    EXPECT_NEAR(smoothed.box[3], 0.9f + 0.1f * k, 1e-6f);
    EXPECT_NEAR(smoothed.head[1], 0.8f - 0.2f * k, 1e-6f);
    EXPECT_NEAR(smoothed.headRadius, 0.06f + 0.04f * k, 1e-6f);
    EXPECT_NEAR(smoothed.frameLuma[1], 0.45f + 0.45f * kLuma, 1e-6f);
    EXPECT_NEAR(smoothed.personLuma[0], 0.1f + 0.4f * kLuma, 1e-6f);
    // Flags are not smoothing's business.
    EXPECT_FALSE(smoothed.hasPerson);
}

TEST(SubjectSmooth, FaceBoxStartsAtOnceThenFollows) {
    fx::SubjectResult smoothed;
    fx::SubjectResult target;
    target.hasFace = true;
    const float first[4] = {0.4f, 0.6f, 0.5f, 0.8f};
    std::copy(first, first + 4, target.face);
    fx::smoothSubjectResult(smoothed, target, 1.0 / 60);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(smoothed.face[i], first[i]);

    target.face[0] = 0.5f;
    fx::smoothSubjectResult(smoothed, target, 1.0 / 60);
    EXPECT_GT(smoothed.face[0], 0.4f);
    EXPECT_LT(smoothed.face[0], 0.5f);

    // Without a face in the target the face box stays where it was.
    target.hasFace = false;
    target.face[0] = 0.9f;
    const float held = smoothed.face[0];
    fx::smoothSubjectResult(smoothed, target, 1.0 / 60);
    EXPECT_EQ(smoothed.face[0], held);
}

TEST(SubjectSmooth, FaceReturningAfterResultsWithoutOneIsPlacedAtOnce) {
    fx::SubjectResult smoothed;
    fx::SubjectResult result;
    result.hasFace = true;
    const float left[4] = {0.1f, 0.5f, 0.3f, 0.8f};
    std::copy(left, left + 4, result.face);
    fx::acceptSubjectResult(smoothed, result, false);

    fx::SubjectResult without = result;
    without.hasFace = false;
    fx::acceptSubjectResult(smoothed, without, true);
    EXPECT_FALSE(smoothed.hasFace);

    const float right[4] = {0.6f, 0.4f, 0.9f, 0.7f};
    std::copy(right, right + 4, result.face);
    fx::acceptSubjectResult(smoothed, result, true);
    EXPECT_TRUE(smoothed.hasFace);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(smoothed.face[i], right[i]) << i;

    // While the face stays, a new box is followed smoothly again.
    const float moved[4] = {0.7f, 0.4f, 1.0f, 0.7f};
    std::copy(moved, moved + 4, result.face);
    fx::acceptSubjectResult(smoothed, result, true);
    EXPECT_EQ(smoothed.face[0], right[0]);
    fx::smoothSubjectResult(smoothed, result, 1.0 / 60);
    EXPECT_GT(smoothed.face[0], right[0]);
    EXPECT_LT(smoothed.face[0], moved[0]);
}

}  // namespace
