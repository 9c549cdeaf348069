#include "effects/TesseluneSchedule.h"

#include <gtest/gtest.h>

namespace {

TEST(SortSize, LongSideIsAtMost960AndNeverEnlarged) {
    struct Case {
        int32_t width, height, sortWidth, sortHeight;
    };
    const Case cases[] = {
        {1920, 1080, 960, 540}, {1280, 720, 960, 540},  {1080, 1920, 540, 960}, {640, 480, 640, 480},
        {2000, 7, 960, 3},      {7, 2000, 3, 960},      {1, 1, 1, 1},           {960, 960, 960, 960},
        {3000, 3000, 960, 960}, {2000, 1, 960, 1},      {0, 0, 1, 1},           {-5, 10, 1, 10},
        {961, 1, 960, 1},       {1919, 1079, 960, 539},
    };
    for (const Case& c : cases) {
        const fx::SortSize size = fx::sortSize(c.width, c.height);
        EXPECT_EQ(size.width, c.sortWidth) << c.width << "x" << c.height;
        EXPECT_EQ(size.height, c.sortHeight) << c.width << "x" << c.height;
    }
}

TEST(SortSize, HugeViewportsDoNotOverflow) {
    const fx::SortSize size = fx::sortSize(2147483647, 2147483646);
    EXPECT_EQ(size.width, 960);
    EXPECT_EQ(size.height, 959);
}

TEST(Direction, NearestIndexWithHalvesAwayFromZero) {
    struct Case {
        float value;
        int32_t index;
    };
    const Case cases[] = {{0.0f, 0}, {0.49f, 0}, {0.5f, 1}, {1.5f, 2},  {2.4f, 2},
                          {2.5f, 3}, {3.0f, 3},  {7.0f, 7}, {-0.4f, 0}, {-0.5f, -1}};
    for (const Case& c : cases) EXPECT_EQ(fx::directionIndex(c.value), c.index) << c.value;
}

struct PlanCase {
    const char* name;
    fx::SortSize size;
    float direction;
    float streakLength;
    int32_t passCount;
};

TEST(PropagationPlan, PassCountsFollowStreakLengthAndExtent) {
    const PlanCase cases[] = {
        {"960x540 default down", {960, 540}, 0, 0.55f, 10},
        {"960x540 shortest down", {960, 540}, 0, 0.0f, 6},
        {"960x540 shortest right", {960, 540}, 2, 0.0f, 6},  // L 28.8: S = 1 ... 32
        {"100x100 shortest", {100, 100}, 0, 0.0f, 3},
        {"1x1", {1, 1}, 0, 1.0f, 0},
        {"one row down, long streak", {960, 1}, 0, 1.0f, 0},
        {"one row right", {960, 1}, 2, 0.55f, 10},
        {"two rows, shortest (2L below 1)", {960, 2}, 1, 0.0f, 0},
        {"20 rows, shortest (L 0.6)", {960, 20}, 0, 0.0f, 1},
        {"4 columns left, longest", {4, 960}, 3, 1.0f, 2},
        {"direction 2.4 is right", {960, 20}, 2.4f, 0.0f, 6},
        {"direction 2.5 is left", {960, 20}, 2.5f, 0.0f, 6},
        {"negative streak length", {960, 540}, 0, -1.0f, 0},
    };
    for (const PlanCase& c : cases) {
        EXPECT_EQ(fx::propagationPlan(c.size, c.direction, c.streakLength).passCount, c.passCount) << c.name;
    }
}

TEST(PropagationPlan, StepsDoubleAndFadeByStreakLength) {
    const fx::PropagationPlan plan = fx::propagationPlan({960, 540}, 0, 0.55f);
    const float length = (0.87f * 0.55f + 0.03f) * 540.0f;
    EXPECT_NEAR(length, 274.59f, 1e-3f);
    ASSERT_EQ(plan.passCount, 10);
    for (int32_t i = 0; i < plan.passCount; ++i) {
        EXPECT_EQ(plan.passes[i].step, 1 << i);
        EXPECT_FLOAT_EQ(plan.passes[i].fade, static_cast<float>(1 << i) / length);
    }
    EXPECT_EQ(plan.passes[9].step, 512);
}

TEST(PropagationPlan, ShortStreaksLoseAQuarterPerPixel) {
    const fx::PropagationPlan plan = fx::propagationPlan({100, 100}, 0, 0.0f);
    ASSERT_EQ(plan.passCount, 3);
    EXPECT_EQ(plan.passes[0].fade, 0.25f);
    EXPECT_EQ(plan.passes[1].fade, 0.5f);
    EXPECT_EQ(plan.passes[2].fade, 1.0f);
}

TEST(PropagationPlan, OffsetsPointTowardsTheStreakSource) {
    struct Case {
        float direction;
        float u, v;  // offset of the pass with step 4
    };
    const Case cases[] = {
        {0, 0, 4.0f / 50}, {1, 0, -4.0f / 50}, {2, -4.0f / 80, 0},
        {3, 4.0f / 80, 0}, {5, 4.0f / 80, 0},  {-1, 0, 4.0f / 50},
    };
    for (const Case& c : cases) {
        const fx::PropagationPlan plan = fx::propagationPlan({80, 50}, c.direction, 1.0f);
        ASSERT_GE(plan.passCount, 3) << c.direction;
        EXPECT_EQ(plan.passes[2].step, 4);
        EXPECT_FLOAT_EQ(plan.passes[2].offset[0], c.u) << c.direction;
        EXPECT_FLOAT_EQ(plan.passes[2].offset[1], c.v) << c.direction;
    }
}

}  // namespace
