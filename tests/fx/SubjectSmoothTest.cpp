// Time smoothing of the result record.
#include "fx/subject/SubjectSmooth.h"
#include "tests/fx/SubjectResultPrint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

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
    EXPECT_EQ(smoothed, result);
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
    // The geometry waits for smoothing.
    const fx::SubjectResult defaults;
    EXPECT_EQ(smoothed.box[0], defaults.box[0]);
    EXPECT_EQ(smoothed.headRadius, defaults.headRadius);
}

TEST(SubjectSmooth, ZeroOrNegativeDeltaFreezes) {
    for (double dt : {0.0, -0.5}) {
        fx::SubjectResult smoothed;
        const fx::SubjectResult before = smoothed;
        fx::smoothSubjectResult(smoothed, movedRecord(), dt);
        SCOPED_TRACE(dt);
        EXPECT_EQ(smoothed, before);
    }
}

// The smoothed fields, each with the share of its way to the target that it has
// covered: 0 still at the start, 1 arrived.
struct Progress {
    const char* field;
    bool geometry;  // box and head follow quickly; luma percentiles slowly
    float covered;
};

std::vector<Progress> progressOf(const fx::SubjectResult& start, const fx::SubjectResult& now,
                                 const fx::SubjectResult& target) {
    auto share = [](float from, float at, float to) { return (at - from) / (to - from); };
    return {
        {"box left", true, share(start.box[0], now.box[0], target.box[0])},
        {"box top", true, share(start.box[3], now.box[3], target.box[3])},
        {"head y", true, share(start.head[1], now.head[1], target.head[1])},
        {"head radius", true, share(start.headRadius, now.headRadius, target.headRadius)},
        {"frame luma", false, share(start.frameLuma[1], now.frameLuma[1], target.frameLuma[1])},
        {"person luma", false, share(start.personLuma[0], now.personLuma[0], target.personLuma[0])},
    };
}

fx::SubjectResult smoothedFor(double seconds, double frameRate) {
    fx::SubjectResult smoothed;
    const fx::SubjectResult target = movedRecord();
    const int frames = static_cast<int>(std::lround(seconds * frameRate));
    for (int i = 0; i < frames; ++i) fx::smoothSubjectResult(smoothed, target, 1.0 / frameRate);
    return smoothed;
}

TEST(SubjectSmooth, EachFrameMovesTowardsTheTargetWithoutOvershoot) {
    const fx::SubjectResult start;
    const fx::SubjectResult target = movedRecord();
    for (const Progress& p : progressOf(start, smoothedFor(1.0 / 60, 60), target)) {
        EXPECT_GT(p.covered, 0.0f) << p.field;
        EXPECT_LT(p.covered, 1.0f) << p.field;
    }
    // Flags are not smoothing's business.
    EXPECT_FALSE(smoothedFor(1.0 / 60, 60).hasPerson);
}

// Box and head settle within a quarter of a second so the look follows a
// performer; the luma percentiles take seconds so the levels do not pump.
TEST(SubjectSmooth, BoxesSettleWithinAQuarterSecondAndLumaOverSeconds) {
    const fx::SubjectResult start;
    const fx::SubjectResult target = movedRecord();
    const auto quarter = progressOf(start, smoothedFor(0.25, 60), target);
    const auto twoSeconds = progressOf(start, smoothedFor(2.0, 60), target);
    for (size_t i = 0; i < quarter.size(); ++i) {
        const Progress& p = quarter[i];
        if (p.geometry) {
            EXPECT_GT(p.covered, 0.9f) << p.field;
        } else {
            EXPECT_LT(p.covered, 0.75f) << p.field;
        }
        EXPECT_GT(twoSeconds[i].covered, 0.99f) << p.field;
        EXPECT_LE(twoSeconds[i].covered, 1.0f) << p.field;
    }
}

// The same time covers the same way at any frame rate.
TEST(SubjectSmooth, ProgressDependsOnTimeNotOnFrameRate) {
    const fx::SubjectResult start;
    const fx::SubjectResult target = movedRecord();
    const auto at30 = progressOf(start, smoothedFor(0.2, 30), target);
    const auto at150 = progressOf(start, smoothedFor(0.2, 150), target);
    for (size_t i = 0; i < at30.size(); ++i) EXPECT_NEAR(at30[i].covered, at150[i].covered, 1e-4f) << at30[i].field;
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
