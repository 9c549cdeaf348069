// Post-processing of segmentation results on synthetic masks and images.
#include "fx/subject/SubjectPost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace {

struct Frame {
    int32_t width, height;
    std::vector<float> mask;      // top row first
    std::vector<uint8_t> pixels;  // RGBA8, bottom row first

    Frame(int32_t w, int32_t h, float maskValue = 0.0f, uint8_t grey = 128, uint8_t alpha = 255)
        : width(w), height(h), mask(static_cast<size_t>(w) * h, maskValue), pixels(static_cast<size_t>(w) * h * 4) {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = pixels[i + 1] = pixels[i + 2] = grey;
            pixels[i + 3] = alpha;
        }
    }
    // Rows counted from the top, as in the mask.
    void fillMask(int32_t x0, int32_t y0, int32_t w, int32_t h, float v) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) mask[static_cast<size_t>(y) * width + x] = v;
    }
    uint8_t* pixel(int32_t x, int32_t yFromTop) {
        return &pixels[(static_cast<size_t>(height - 1 - yFromTop) * width + x) * 4];
    }
    void fillImage(int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t grey) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) {
                uint8_t* p = pixel(x, y);
                p[0] = p[1] = p[2] = grey;
            }
    }
};

struct Output {
    fx::SubjectResult result;
    std::vector<uint8_t> bytes;
};

Output run(const Frame& frame, fx::SubjectPostState& state) {
    Output out;
    fx::postProcessMask(frame.mask.data(), frame.pixels.data(), frame.width, frame.height, state, out.result,
                        out.bytes);
    return out;
}

Output run(const Frame& frame) {
    fx::SubjectPostState state;
    return run(frame, state);
}

void expectArrayNear(const float* actual, std::initializer_list<float> expected, float tolerance = 1e-6f) {
    size_t i = 0;
    for (float e : expected) {
        EXPECT_NEAR(actual[i], e, tolerance) << "index " << i;
        ++i;
    }
}

TEST(SubjectPost, FrameWithoutPersonGivesTheRecordDefaults) {
    Frame frame(256, 144, 0.49f, 200);
    frame.fillImage(0, 0, 256, 20, 10);
    const Output out = run(frame);
    const fx::SubjectResult defaults;
    EXPECT_FALSE(out.result.hasPerson);
    EXPECT_EQ(out.result.coverage, 0.0f);
    EXPECT_EQ(out.result.motion, 0.0f);
    expectArrayNear(out.result.box, {0.3f, 0.1f, 0.7f, 0.9f});
    expectArrayNear(out.result.head, {0.5f, 0.8f});
    EXPECT_EQ(out.result.headRadius, defaults.headRadius);
    EXPECT_FALSE(out.result.hasFace);
    // The person's luma is the frame's when there is no person.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.result.personLuma[i], out.result.frameLuma[i]);
    // 20 of 144 rows are dark: the 10 % point is dark, the median bright.
    EXPECT_FLOAT_EQ(out.result.frameLuma[0], (std::floor(10.0f / 255.0f * 64) + 0.5f) / 64);
    EXPECT_FLOAT_EQ(out.result.frameLuma[1], (std::floor(200.0f / 255.0f * 64) + 0.5f) / 64);
    ASSERT_EQ(out.bytes.size(), 256u * 144u);
    EXPECT_EQ(out.bytes[0], 125);  // 0.49 x 255 = 124.95
}

TEST(SubjectPost, SmallRegionsAreNoPersonButCountInCoverage) {
    // 18 pixels is not more than 36864 / 2000; 19 is.
    for (int32_t pixels : {18, 19}) {
        Frame frame(256, 144);
        frame.fillMask(10, 10, pixels, 1, 0.9f);
        const Output out = run(frame);
        EXPECT_EQ(out.result.hasPerson, pixels == 19) << pixels;
        EXPECT_FLOAT_EQ(out.result.coverage, pixels / 36864.0f);
    }
}

TEST(SubjectPost, LargestRegionWinsAndTheFirstFoundOfEqualSizes) {
    struct Case {
        const char* name;
        int32_t secondHeight;  // the first region is 20 x 20
        float expectedX0;
    };
    // The first region sits right and high, the second left and low; scan order
    // (top row first) finds the first one first.
    for (const Case& c : {Case{"equal sizes", 20, 150 / 256.0f}, Case{"second larger", 21, 10 / 256.0f},
                          Case{"second smaller", 19, 150 / 256.0f}}) {
        Frame frame(256, 144);
        frame.fillMask(150, 10, 20, 20, 0.8f);
        frame.fillMask(10, 60, 20, c.secondHeight, 0.8f);
        const Output out = run(frame);
        ASSERT_TRUE(out.result.hasPerson) << c.name;
        EXPECT_FLOAT_EQ(out.result.box[0], c.expectedX0) << c.name;
        // Coverage counts both regions.
        EXPECT_FLOAT_EQ(out.result.coverage, (400.0f + 20.0f * c.secondHeight) / 36864.0f) << c.name;
    }
}

TEST(SubjectPost, RegionsAreFourConnected) {
    // Two 10 x 10 blocks touching only at a corner are two regions.
    Frame frame(256, 144);
    frame.fillMask(0, 0, 10, 10, 1.0f);
    frame.fillMask(10, 10, 10, 10, 1.0f);
    const Output out = run(frame);
    // Both have 100 pixels: the first, at the top, wins with its own bounds only.
    ASSERT_TRUE(out.result.hasPerson);
    expectArrayNear(out.result.box, {0.0f, 1.0f - 10 / 144.0f, 10 / 256.0f, 1.0f});
}

// A region whose rows break into several runs is still one region: the three
// arms of a comb meet only in its bottom rows, and together (3 x 5 x 30 + 25 x 5
// pixels) outweigh a 20 x 20 block that is found first.
TEST(SubjectPost, RunsThatMeetFurtherDownAreOneRegion) {
    Frame frame(256, 144);
    frame.fillMask(0, 0, 20, 20, 1.0f);
    for (const int32_t x : {100, 110, 120}) frame.fillMask(x, 40, 5, 30, 1.0f);
    frame.fillMask(100, 70, 25, 5, 1.0f);
    const Output out = run(frame);
    ASSERT_TRUE(out.result.hasPerson);
    expectArrayNear(out.result.box, {100 / 256.0f, 1.0f - 75 / 144.0f, 125 / 256.0f, 1.0f - 40 / 144.0f});
}

TEST(SubjectPost, BoxOfABlockEnclosesItExactly) {
    Frame frame(256, 144);
    frame.fillMask(100, 20, 40, 100, 0.9f);
    const Output out = run(frame);
    ASSERT_TRUE(out.result.hasPerson);
    expectArrayNear(out.result.box, {100 / 256.0f, 1 - 120 / 144.0f, 140 / 256.0f, 1 - 20 / 144.0f});
    EXPECT_FLOAT_EQ(out.result.coverage, 4000 / 36864.0f);

    Frame line(256, 144);
    line.fillMask(77, 30, 1, 100, 1.0f);
    const Output thin = run(line);
    ASSERT_TRUE(thin.result.hasPerson);
    expectArrayNear(thin.result.box, {77 / 256.0f, 1 - 130 / 144.0f, 78 / 256.0f, 1 - 30 / 144.0f});

    Frame atTop(256, 144);
    atTop.fillMask(60, 0, 30, 50, 1.0f);
    const Output top = run(atTop);
    ASSERT_TRUE(top.result.hasPerson);
    EXPECT_EQ(top.result.box[3], 1.0f);
}

// The head is centred on the region's top rows, inside its box near the top, and
// sized by the top rows rather than the body below them; a one-pixel line still
// gets a head of about a pixel.
TEST(SubjectPost, HeadSitsAtTheTopOfTheRegion) {
    struct Block {
        int32_t x, y, w, h;
        float value;
    };
    struct Case {
        const char* name;
        int32_t width, height;
        std::vector<Block> blocks;   // filled in order
        float centreX;               // pixels
        float minRadius, maxRadius;  // pixels
    };
    const Case cases[] = {
        {"block", 256, 144, {{100, 20, 40, 100, 0.9f}}, 120, 1, 20},
        // A 6-pixel neck-and-head column on a 40-pixel body.
        {"narrow head on a square frame",
         256,
         256,
         {{100, 50, 40, 100, 0.9f}, {100, 50, 40, 10, 0.0f}, {117, 50, 6, 10, 0.9f}},
         120,
         1,
         3},
        {"touching the top row", 256, 144, {{60, 0, 30, 50, 1.0f}}, 75, 1, 15},
        {"one pixel wide", 256, 144, {{77, 30, 1, 100, 1.0f}}, 77.5f, 1, 2},
    };
    for (const Case& c : cases) {
        Frame frame(c.width, c.height);
        for (const Block& b : c.blocks) frame.fillMask(b.x, b.y, b.w, b.h, b.value);
        const fx::SubjectResult r = run(frame).result;
        ASSERT_TRUE(r.hasPerson) << c.name;
        EXPECT_NEAR(r.head[0], c.centreX / c.width, 1e-5f) << c.name;
        const float top = r.box[3];
        const float boxHeight = r.box[3] - r.box[1];
        EXPECT_LE(r.head[1], top) << c.name;
        EXPECT_GE(r.head[1], top - 0.25f * boxHeight) << c.name;
        const float radius = r.headRadius * c.height;
        EXPECT_GE(radius, c.minRadius) << c.name;
        EXPECT_LE(radius, c.maxRadius) << c.name;
    }
}

TEST(SubjectPost, LumaPercentilesOfUniformFrames) {
    for (uint8_t grey : {uint8_t{0}, uint8_t{255}}) {
        const Output out = run(Frame(256, 144, 0.0f, grey));
        const float expected = grey == 0 ? 0.0078125f : 0.9921875f;
        for (float v : out.result.frameLuma) EXPECT_EQ(v, expected) << int(grey);
    }
}

TEST(SubjectPost, PersonLumaComesFromThePersonsPixels) {
    Frame frame(256, 144, 0.0f, 20);
    frame.fillMask(100, 20, 30, 100, 1.0f);
    frame.fillImage(100, 20, 30, 100, 230);
    const Output out = run(frame);
    const float bright = (std::floor(230.0f / 255.0f * 64) + 0.5f) / 64;
    const float dark = (std::floor(20.0f / 255.0f * 64) + 0.5f) / 64;
    for (float v : out.result.personLuma) EXPECT_EQ(v, bright);
    // 3000 of 36864 pixels are bright: the 90 % point is still dark.
    for (float v : out.result.frameLuma) EXPECT_EQ(v, dark);
}

TEST(SubjectPost, TransparentPixelThreshold) {
    // More than 36864 / 200 = 184 pixels with alpha below 128.
    struct Case {
        int32_t count;
        uint8_t alpha;
        bool expected;
    };
    for (const Case& c : {Case{184, 0, false}, Case{185, 0, true}, Case{185, 127, true}, Case{185, 128, false}}) {
        Frame frame(256, 144);
        for (int32_t i = 0; i < c.count; ++i)
            frame.pixels[static_cast<size_t>(i) * 4 * 97 % frame.pixels.size() + 3] = c.alpha;
        EXPECT_EQ(run(frame).result.inputHasAlpha, c.expected) << c.count << " at alpha " << int(c.alpha);
    }
}

TEST(SubjectPost, MaskBytesAreInGlRowOrderAndRounded) {
    Frame frame(4, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Top row: 127.5 rounds up, out-of-range values and NaN clamp; the bottom
    // row is all ones.
    frame.mask = {0.5f, 0.001f, -0.3f, nan, 0, 0, 0, 0, 1.7f, 1, 1, 1};
    const Output out = run(frame);
    ASSERT_EQ(out.bytes.size(), 12u);
    // GL order: the mask's bottom row comes first.
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 4),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 8, out.bytes.end()), (std::vector<uint8_t>{128, 0, 0, 0}));
}

// A row long enough for the sixteen-at-a-time path: every value rounds as
// lround rounds it, halves near every byte and the values beside them included.
TEST(SubjectPost, MaskBytesRoundLikeLroundAcrossWholeRows) {
    Frame frame(256, 2);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity(),
                              -0.0f,
                              0.5f,
                              std::nextafter(0.5f, 0.0f),
                              0.49999997f / 255.0f,
                              1.0f,
                              std::nextafter(1.0f, 2.0f)};
    for (size_t i = 0; i < frame.mask.size(); ++i) {
        const float half = static_cast<float>(i % 512) / 510.0f;
        frame.mask[i] = i < std::size(specials) ? specials[i] : (i % 3 == 0 ? std::nextafter(half, 0.0f) : half);
    }
    const Output out = run(frame);
    for (size_t i = 0; i < frame.mask.size(); ++i) {
        const float v = frame.mask[i];
        const long expected = std::isnan(v) ? 0 : std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f);
        // Mask rows run top down, bytes bottom up.
        const size_t row = i / 256, column = i % 256;
        ASSERT_EQ(out.bytes[(1 - row) * 256 + column], expected) << "value " << v << " at " << i;
    }
}

TEST(SubjectPost, SteadyingAndMotionAcrossJobs) {
    fx::SubjectPostState state;
    const Output first = run(Frame(256, 144, 0.2f), state);
    EXPECT_EQ(first.result.motion, 0.0f);

    // Same size: an unsure value moves only part of the way, and the bytes show
    // the steadied mask; motion is the change of the network's own values.
    const Output second = run(Frame(256, 144, 0.6f), state);
    EXPECT_NEAR(second.result.motion, 0.4f, 1e-6f);
    EXPECT_GT(state.mask[0], 0.2f);
    EXPECT_LT(state.mask[0], 0.6f);
    EXPECT_EQ(second.bytes[0], static_cast<uint8_t>(std::lround(state.mask[0] * 255)));

    // A confident value follows at once.
    run(Frame(256, 144, 1.0f), state);
    EXPECT_NEAR(state.mask[0], 1.0f, 1e-6f);

    // Another size: taken as it is, motion 0.
    const Output square = run(Frame(256, 256, 0.6f), state);
    EXPECT_EQ(square.result.motion, 0.0f);
    EXPECT_EQ(state.mask[0], 0.6f);
    EXPECT_EQ(state.maskWidth, 256);
    EXPECT_EQ(state.maskHeight, 256);

    // And back: the previous mask is the square one, so again no steadying.
    const Output wide = run(Frame(256, 144, 0.2f), state);
    EXPECT_EQ(wide.result.motion, 0.0f);
    EXPECT_EQ(state.mask[0], 0.2f);
}

TEST(SubjectPost, RegionsUseTheSteadiedMask) {
    // The new mask says person by a hair; steadied towards the previous 0.2 it
    // stays below one half.
    fx::SubjectPostState state;
    run(Frame(256, 144, 0.2f), state);
    const Output out = run(Frame(256, 144, 0.52f), state);
    EXPECT_FALSE(out.result.hasPerson);
    EXPECT_EQ(out.result.coverage, 0.0f);
}

}  // namespace
