// Following the person from one analysis image to the next: the shift estimate
// on synthetic images with a known move, what it refuses to measure, the mask
// moved by it, and the steadying that blends a new mask into the moved one.
#include "fx/subject/SubjectInput.h"
#include "fx/subject/SubjectMotion.h"
#include "fx/subject/SubjectPost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kWidth = 256, kHeight = 144;

// A smooth texture that never repeats: values hashed on a grid 5 pixels apart,
// interpolated between, so that a sub-pixel move changes it measurably and no
// other shift fits like the true one.
float texture(float x, float y) {
    const auto at = [](int32_t gx, int32_t gy) {
        uint32_t h = uint32_t(gx) * 73856093u ^ uint32_t(gy) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return 0.25f + 0.5f * float(h % 1000) / 1000.0f;
    };
    const float gx = std::floor(x / 5), gy = std::floor(y / 5);
    const float fx = x / 5 - gx, fy = y / 5 - gy;
    const int32_t ix = int32_t(gx) + 1000, iy = int32_t(gy) + 1000;
    const float top = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
    const float bottom = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// RGBA8, bottom row first: the textured person in the box (x0, y0, w, h; rows
// from the top) moved by (dx, dy), over flat grey; `noise` adds its own noise.
std::vector<uint8_t> image(float dx, float dy, uint32_t noise = 0, bool flatPerson = false) {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 255);
    uint32_t state = 12345u + noise;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool inside = x - dx >= 96 && x - dx < 160 && y - dy >= 30 && y - dy < 120;
            float v = inside && !flatPerson ? texture(float(x) - dx, float(y) - dy) : 0.5f;
            if (noise) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                v += (float(state % 17) - 8.0f) / 255.0f;
            }
            uint8_t* p = &pixels[(size_t(kHeight - 1 - y) * kWidth + x) * 4];
            p[0] = p[1] = p[2] = uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        }
    return pixels;
}

// The person's box as a mask (top row first), value v inside.
std::vector<float> boxMask(float dx, float dy, float v = 1.0f) {
    std::vector<float> mask(size_t(kWidth) * kHeight, 0.0f);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            if (x - dx >= 96 && x - dx < 160 && y - dy >= 30 && y - dy < 120) mask[size_t(y) * kWidth + x] = v;
    return mask;
}

fx::PersonShift estimate(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                         const std::vector<float>& mask) {
    std::vector<float> pixelLuma, previousLuma, luma;
    fx::MotionScratch scratch;
    fx::writePixelLuma(before.data(), kWidth, kHeight, pixelLuma);
    fx::halfLuma(pixelLuma.data(), kWidth, kHeight, previousLuma);
    fx::writePixelLuma(after.data(), kWidth, kHeight, pixelLuma);
    fx::halfLuma(pixelLuma.data(), kWidth, kHeight, luma);
    return fx::estimatePersonShift(previousLuma, luma, mask.data(), kWidth, kHeight, scratch);
}

TEST(SubjectMotion, TheShiftOfATexturedPersonIsMeasuredToAFractionOfAPixel) {
    const struct { float dx, dy; } moves[] = {{0, 0}, {2.4f, 0}, {-5, 0}, {0, 3}, {6.6f, -4.2f}, {-13, 9}};
    for (const auto& move : moves) {
        SCOPED_TRACE(testing::Message() << move.dx << ", " << move.dy);
        const fx::PersonShift shift = estimate(image(0, 0), image(move.dx, move.dy), boxMask(0, 0));
        EXPECT_NEAR(shift.dx, move.dx, 0.5f);
        EXPECT_NEAR(shift.dy, move.dy, 0.5f);
    }
}

// The background stands still while the person moves: the mask's weights make
// the estimate follow the person.
TEST(SubjectMotion, ThePersonCountsNotTheBackground) {
    std::vector<uint8_t> before = image(0, 0), after = image(4, 0);
    // A textured background, the same in both images.
    for (std::vector<uint8_t>* pixels : {&before, &after})
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < 80; ++x) {
                uint8_t* p = &(*pixels)[(size_t(kHeight - 1 - y) * kWidth + x) * 4];
                p[0] = p[1] = p[2] = uint8_t(std::lround(texture(float(x) * 1.7f, float(y)) * 255));
            }
    const fx::PersonShift shift = estimate(before, after, boxMask(0, 0));
    EXPECT_NEAR(shift.dx, 4.0f, 0.5f);
    EXPECT_NEAR(shift.dy, 0.0f, 0.5f);
}

// No measurement, no shift: a person as flat as the background fits every shift
// alike, independent
// noise on a still frame fits no shift better than standing still, a mask with
// almost no person has nothing to weigh, a move beyond the search is not taken
// for its edge, and images of another size are not compared.
TEST(SubjectMotion, WhatCannotBeMeasuredGivesNoShift) {
    std::vector<float> tiny(size_t(kWidth) * kHeight, 0.0f);
    tiny[size_t(60) * kWidth + 120] = 1.0f;
    const struct {
        const char* name;
        std::vector<uint8_t> before, after;
        std::vector<float> mask;
    } cases[] = {
        {"flat person", image(0, 0, 0, true), image(3, 0, 0, true), boxMask(0, 0)},
        {"noise on a still frame", image(0, 0, 1), image(0, 0, 2), boxMask(0, 0)},
        {"almost no person", image(0, 0), image(3, 0), tiny},
        {"beyond the search", image(0, 0), image(float(fx::kMaxShiftPixels) + 6, 0), boxMask(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fx::PersonShift shift = estimate(c.before, c.after, c.mask);
        EXPECT_EQ(shift.dx, 0.0f);
        EXPECT_EQ(shift.dy, 0.0f);
    }
    std::vector<float> small(64 * 36, 0.5f), other(size_t(kWidth / 2) * (kHeight / 2), 0.5f);
    fx::MotionScratch scratch;
    const std::vector<float> mask = boxMask(0, 0);
    const fx::PersonShift shift = fx::estimatePersonShift(small, other, mask.data(), kWidth, kHeight, scratch);
    EXPECT_EQ(shift.dx, 0.0f);
}

TEST(SubjectMotion, AMovedMaskIsTheMaskTranslatedWithItsEdgesRepeated) {
    const std::vector<float> mask = boxMask(0, 0);
    std::vector<float> out(mask.size());
    fx::shiftMask(mask.data(), kWidth, kHeight, {5, -3}, out.data());
    EXPECT_EQ(out, boxMask(5, -3));
    // Half a pixel: the box's edge columns are half covered.
    fx::shiftMask(mask.data(), kWidth, kHeight, {0.5f, 0}, out.data());
    EXPECT_FLOAT_EQ(out[size_t(60) * kWidth + 96], 0.5f);
    EXPECT_FLOAT_EQ(out[size_t(60) * kWidth + 160], 0.5f);
    EXPECT_FLOAT_EQ(out[size_t(60) * kWidth + 120], 1.0f);
    // Content from beyond the edge repeats the edge.
    std::vector<float> ramp(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % kWidth);
    fx::shiftMask(ramp.data(), kWidth, kHeight, {4, 0}, out.data());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[kWidth - 1], float(kWidth - 5));
}

// An uncertain person (0.7) who moved: blended into the mask where she stood,
// her new pixels would stay under 0.5 for a job or two; blended into the mask
// moved along with her, the box is where she is now.
TEST(SubjectMotion, SteadyingFollowsAMovingPersonWithoutLag) {
    fx::SubjectPostState state;
    fx::SubjectResult result;
    std::vector<uint8_t> bytes;
    const std::vector<float> first = boxMask(0, 0, 0.7f);
    std::vector<uint8_t> pixels = image(0, 0);
    fx::postProcessMask(first.data(), pixels.data(), kWidth, kHeight, state, result, bytes);
    ASSERT_TRUE(result.hasPerson);
    const std::vector<float> moved = boxMask(8, 0, 0.7f);
    pixels = image(8, 0);
    fx::postProcessMask(moved.data(), pixels.data(), kWidth, kHeight, state, result, bytes);
    EXPECT_NEAR(state.lastShift.dx, 8.0f, 0.5f);
    EXPECT_NEAR(result.box[0], 104.0f / kWidth, 1.0f / kWidth);
    EXPECT_NEAR(result.box[2], 168.0f / kWidth, 1.0f / kWidth);
    // `motion` still tells how much the mask changed against the one before.
    EXPECT_GT(result.motion, 0.0f);

    // Forgetting the previous mask forgets the luma too: nothing to follow.
    state.forgetPreviousMask();
    fx::postProcessMask(moved.data(), pixels.data(), kWidth, kHeight, state, result, bytes);
    EXPECT_EQ(state.lastShift.dx, 0.0f);
    EXPECT_EQ(result.motion, 0.0f);
}

}  // namespace
