// The depth analyser's range and byte mapping on synthetic network outputs.
#include "fx/depth/DepthMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

using fx::DepthRange;
using fx::kDepthPixels;
using fx::kDepthSide;

std::vector<float> shuffledRamp(unsigned seed) {
    std::vector<float> values(kDepthPixels);
    std::iota(values.begin(), values.end(), 0.0f);
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    return values;
}

TEST(DepthRangeTest, PicksTheValuesOfRank1003And49172) {
    std::vector<float> values = shuffledRamp(1);
    const DepthRange range = fx::measureDepthRange(values.data());
    EXPECT_EQ(range.lo, 1003.0f);
    EXPECT_EQ(range.hi, 49172.0f);
}

TEST(DepthRangeTest, NarrowRangeIsWidenedToPointThree) {
    std::vector<float> flat(kDepthPixels, 2.0f);
    const DepthRange range = fx::measureDepthRange(flat.data());
    EXPECT_EQ(range.lo, 2.0f);
    EXPECT_EQ(range.hi, 2.0f + 0.3f);
}

TEST(DepthRangeTest, NonFiniteEndsFallBackToOneToFour) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float value;
        int count;  // how many values are replaced
        bool fallback;
    };
    const Case cases[] = {
        {"a few NaNs sort above the 98th percentile", nan, 100, false},
        {"many NaNs reach it", nan, 2000, true},
        {"many infinities reach it", inf, 2000, true},
        {"many negative infinities reach the 2nd percentile", -inf, 2000, true},
        {"every value NaN", nan, kDepthPixels, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values = shuffledRamp(2);
        std::fill(values.begin(), values.begin() + c.count, c.value);
        const DepthRange range = fx::measureDepthRange(values.data());
        if (c.fallback) {
            EXPECT_EQ(range.lo, 1.0f);
            EXPECT_EQ(range.hi, 4.0f);
        } else {
            EXPECT_TRUE(std::isfinite(range.lo));
            EXPECT_TRUE(std::isfinite(range.hi));
            EXPECT_LT(range.lo, range.hi);
        }
    }
}

// The first range is taken whole; later ones are followed part of the way, so one
// odd image does not flash the map, and a steady scene settles within a few
// dozen images.
TEST(DepthRangeTest, FirstMeasurementIsTakenAndLaterOnesAreFollowed) {
    DepthRange range;
    fx::smoothDepthRange(range, {1.0f, 2.0f});
    EXPECT_EQ(range.lo, 1.0f);
    EXPECT_EQ(range.hi, 2.0f);
    fx::smoothDepthRange(range, {2.0f, 4.0f});
    EXPECT_GT(range.lo, 1.0f);
    EXPECT_LT(range.lo, 2.0f);
    EXPECT_GT(range.hi, 2.0f);
    EXPECT_LT(range.hi, 4.0f);
    for (int i = 0; i < 30; ++i) fx::smoothDepthRange(range, {2.0f, 4.0f});
    EXPECT_NEAR(range.lo, 2.0f, 0.01f);
    EXPECT_NEAR(range.hi, 4.0f, 0.02f);
}

// One row per case: the value placed at the top-left pixel, the range, the byte.
TEST(DepthBytesTest, NearIsBrightAndEndsClamp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        DepthRange range;
        int expected;
    };
    const Case cases[] = {
        {1.0f, {1.0f, 3.0f}, 255},   // low end: near
        {3.0f, {1.0f, 3.0f}, 0},     // high end: far
        {0.2f, {1.0f, 3.0f}, 255},   // nearer than the range
        {9.0f, {1.0f, 3.0f}, 0},     // farther than the range
        {0.5f, {0.0f, 1.0f}, 128},   // 127.5 rounds away from zero
        {0.75f, {0.0f, 1.0f}, 64},   // 63.75
        {nan, {0.0f, 1.0f}, 0},      // not finite
        {-inf, {0.0f, 1.0f}, 0},     // not finite, though "near"
        {1.0f, {1.0f, 1.04f}, 204},  // span below 0.05: scale 20, (0.04 * 20) * 255
    };
    std::vector<float> values(kDepthPixels, 0.0f);
    std::vector<uint8_t> bytes(kDepthPixels);
    for (const Case& c : cases) {
        values[0] = c.value;
        fx::depthToBytes(values.data(), c.range, bytes.data());
        // The top-left input pixel lands at the start of the last (top) GL row.
        EXPECT_EQ(bytes[size_t(kDepthSide - 1) * kDepthSide], c.expected) << "value " << c.value;
    }
}

TEST(DepthBytesTest, FlatOutputMapsToWhite) {
    std::vector<float> values(kDepthPixels, 0.7f);
    std::vector<float> scratch = values;
    DepthRange range;
    fx::smoothDepthRange(range, fx::measureDepthRange(scratch.data()));
    std::vector<uint8_t> bytes(kDepthPixels);
    fx::depthToBytes(values.data(), range, bytes.data());
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 255; }));
}

TEST(DepthBytesTest, RowsAreWrittenBottomToTop) {
    // Depth grows down the image (top row nearest), so GL row 0 (the bottom) is darkest.
    std::vector<float> values(kDepthPixels);
    for (int y = 0; y < kDepthSide; ++y)
        for (int x = 0; x < kDepthSide; ++x) values[size_t(y) * kDepthSide + x] = float(y) / (kDepthSide - 1);
    std::vector<uint8_t> bytes(kDepthPixels);
    fx::depthToBytes(values.data(), {0.0f, 1.0f}, bytes.data());
    for (int row = 0; row < kDepthSide; ++row) {
        const int expected = int(std::lround(float(row) / (kDepthSide - 1) * 255.0f));
        ASSERT_NEAR(bytes[size_t(row) * kDepthSide + 17], expected, 1) << "GL row " << row;
    }
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[size_t(kDepthPixels) - 1], 255);
}

}  // namespace
