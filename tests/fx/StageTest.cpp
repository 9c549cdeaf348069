// The stage analysis's pure parts: light normalisation, crops, the tracker's
// rules, the guided filter's coefficients, and one job's analysis end to end
// with the scripted segmentation (which finds the person colour wherever the
// input shows it).
#include "fx/subject/GuidedFilter.h"
#include "fx/subject/Performers.h"
#include "fx/subject/StageAnalysis.h"
#include "fx/subject/StageImage.h"
#include "fx/subject/StageLight.h"
#include "fx/subject/SubjectInput.h"
#include "tests/fx/SubjectFakeNetworks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// n pixels of one colour, then as many of another: a person and her stage.
std::vector<float> twoColours(const float* a, const float* b, std::size_t n) {
    std::vector<float> rgb;
    for (std::size_t i = 0; i < 2 * n; ++i) rgb.insert(rgb.end(), i < n ? a : b, (i < n ? a : b) + 3);
    return rgb;
}

TEST(StageLight, StretchesDarkAndColouredLightButLeavesDaylightAndBlack) {
    struct Case {
        const char* name;
        float person[3], stage[3];
        float personAfter[3], stageAfter[3];
    };
    const Case cases[] = {
        {"daylight is left as it is",
         {0.95f, 0.85f, 0.75f},
         {0.05f, 0.1f, 0.1f},
         {0.95f, 0.85f, 0.75f},
         {0.05f, 0.1f, 0.1f}},
        // A fifth of the light: lifted until the bright end reaches 0.8.
        {"low light comes back",
         {0.18f, 0.16f, 0.14f},
         {0.01f, 0.02f, 0.02f},
         {0.8f, 0.71f, 0.62f},
         {0.044f, 0.089f, 0.089f}},
        // A red wash: bright enough, but green and blue are raised to 0.6 of
        // red's bright end (blue by the capped gain of 3).
        {"a red wash loses its cast", {0.9f, 0.2f, 0.18f}, {0.1f, 0.0f, 0.0f}, {0.9f, 0.54f, 0.54f}, {0.1f, 0, 0}},
        {"a dark frame is lifted by at most 5",
         {0.05f, 0.05f, 0.05f},
         {0.0f, 0.0f, 0.0f},
         {0.25f, 0.25f, 0.25f},
         {0, 0, 0}},
        {"black stays black", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<float> rgb = twoColours(c.person, c.stage, 400);
        fx::normaliseLight(rgb.data(), 800);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(rgb[static_cast<std::size_t>(ch)], c.personAfter[ch], 0.06f) << c.name << ", channel " << ch;
            EXPECT_NEAR(rgb[3 * 799 + static_cast<std::size_t>(ch)], c.stageAfter[ch], 0.06f) << c.name;
        }
    }
}

TEST(Performers, CropsAreSquareTightAndInsideTheFrame) {
    constexpr float kAspect = 16.0f / 9.0f;
    struct Case {
        const char* name;
        fx::FrameBox box;
        bool fills;
    };
    const Case cases[] = {
        {"a performer at 20 % of the height", {0.45f, 0.5f, 0.5f, 0.7f}, false},
        {"at the frame's left edge", {0.0f, 0.3f, 0.04f, 0.6f}, false},
        {"at the bottom", {0.5f, 0.7f, 0.56f, 1.0f}, false},
        {"a fragment: the smallest crop", {0.5f, 0.5f, 0.501f, 0.501f}, false},
        {"as tall as the frame: a square of its height", {0.4f, 0.02f, 0.6f, 1.0f}, false},
        {"wider than a square of the frame's height", {0.2f, 0.05f, 0.7f, 0.95f}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::fillsFrame(c.box, kAspect), c.fills) << c.name;
        if (c.fills) continue;
        const fx::FrameBox crop = fx::performerCrop(c.box, kAspect);
        EXPECT_NEAR(crop.width() * kAspect, crop.height(), 1e-5f) << c.name << ": square in pixels";
        EXPECT_GE(crop.x0, 0.0f) << c.name;
        EXPECT_GE(crop.y0, 0.0f) << c.name;
        EXPECT_LE(crop.x1, 1.0f + 1e-6f) << c.name;
        EXPECT_LE(crop.y1, 1.0f + 1e-6f) << c.name;
        EXPECT_TRUE(crop.x0 <= c.box.x0 && crop.x1 >= c.box.x1 && crop.y0 <= c.box.y0 && crop.y1 >= c.box.y1)
            << c.name << ": the crop holds the box";
        EXPECT_GE(crop.height(), 0.12f) << c.name;
        EXPECT_LE(crop.height(), 1.0f + 1e-6f) << c.name;
    }
    // A frame not much wider than high has no crop a whole-frame analysis does
    // not see as well: a tall performer there fills it.
    EXPECT_TRUE(fx::fillsFrame({0.4f, 0.02f, 0.6f, 1.0f}, 1.0f));
    EXPECT_FALSE(fx::fillsFrame({0.4f, 0.5f, 0.5f, 0.7f}, 1.0f));
    // Tight: the performer's height is 80 % of the crop's.
    EXPECT_NEAR(fx::performerCrop({0.45f, 0.5f, 0.5f, 0.7f}, kAspect).height(), 0.25f, 1e-5f);
}

TEST(Performers, TouchingBoxesJoinAndDistantOnesStayApart) {
    std::vector<fx::FrameBox> boxes = {
        {0.30f, 0.30f, 0.33f, 0.40f}, {0.335f, 0.38f, 0.36f, 0.5f}, {0.7f, 0.3f, 0.8f, 0.5f}};
    fx::joinTouchingBoxes(boxes, 0.01f);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FLOAT_EQ(boxes[0].x1, 0.36f);
    EXPECT_FLOAT_EQ(boxes[0].y1, 0.5f);
}

TEST(Performers, TrackerFollowsAtMostThreeAndSweepsAfterALoss) {
    fx::PerformerTracker tracker;
    tracker.reset();
    int tiles[fx::kFinderTiles];
    EXPECT_EQ(tracker.tilesForThisJob(tiles), fx::kFinderTiles) << "the first job sweeps every tile";
    EXPECT_EQ(tracker.tilesForThisJob(tiles), 1) << "then one a job";
    EXPECT_EQ(tiles[0], 0) << "round the tiles in turn";
    // The first offer checks every candidate it has room for; a candidate
    // overlapping one taken is the same performer.
    std::vector<fx::FrameBox> candidates = {{0.1f, 0.5f, 0.15f, 0.7f},
                                            {0.3f, 0.5f, 0.35f, 0.8f},
                                            {0.5f, 0.5f, 0.55f, 0.7f},
                                            {0.7f, 0.5f, 0.72f, 0.6f},
                                            {0.31f, 0.52f, 0.34f, 0.78f}};
    tracker.offer(candidates);
    std::vector<fx::Performer>& performers = tracker.performers();
    ASSERT_EQ(performers.size(), 4u);
    EXPECT_FLOAT_EQ(performers[0].box.y1, 0.8f) << "the largest first";
    EXPECT_FALSE(performers[0].confirmed);
    // Three confirmed; the fourth missed while unconfirmed and goes.
    performers[0].confirmed = performers[1].confirmed = performers[2].confirmed = true;
    performers[3].misses = 1;
    tracker.settle();
    ASSERT_EQ(tracker.performers().size(), 3u);
    EXPECT_EQ(tracker.tilesForThisJob(tiles), 1) << "a candidate that was not confirmed starts no sweep";
    // Three confirmed: no room for a fourth performer.
    std::vector<fx::FrameBox> fourth = {{0.85f, 0.2f, 0.9f, 0.4f}};
    tracker.offer(fourth);
    EXPECT_EQ(tracker.performers().size(), 3u);
    // A confirmed performer survives one miss; at the second it is lost, and a
    // sweep starts again.
    tracker.performers()[0].misses = 1;
    tracker.settle();
    ASSERT_EQ(tracker.performers().size(), 3u);
    tracker.performers()[0].misses = 2;
    tracker.settle();
    ASSERT_EQ(tracker.performers().size(), 2u);
    for (int job = 0; job < 5; ++job) EXPECT_EQ(tracker.tilesForThisJob(tiles), 3) << "three tiles a job";
    EXPECT_EQ(tracker.tilesForThisJob(tiles), 1) << "until the sweep is done";
}

TEST(Performers, CandidatesWaitForRoomAndFacelessOnesAreSetAside) {
    fx::PerformerTracker tracker;
    tracker.reset();
    std::vector<fx::FrameBox> none;
    tracker.offer(none);  // the first job found no one
    // Later jobs check two new candidates at a time; the third waits.
    std::vector<fx::FrameBox> three = {{0.1f, 0.5f, 0.2f, 0.8f}, {0.4f, 0.5f, 0.45f, 0.7f}, {0.7f, 0.5f, 0.72f, 0.6f}};
    tracker.offer(three);
    ASSERT_EQ(tracker.performers().size(), 2u);
    tracker.performers()[0].confirmed = true;  // the face was found
    tracker.settle();
    std::vector<fx::FrameBox> noneNew;
    tracker.offer(noneNew);
    ASSERT_EQ(tracker.performers().size(), 3u) << "the waiting candidate gets the freed room";
    EXPECT_FLOAT_EQ(tracker.performers()[2].box.x0, 0.7f);
    // A candidate found again and again without being confirmed is set aside
    // after kCandidateChecks jobs, and not taken up again where it was.
    for (int job = 1; job < fx::kCandidateChecks; ++job) tracker.settle();
    tracker.settle();
    ASSERT_EQ(tracker.performers().size(), 1u);
    std::vector<fx::FrameBox> again = {{0.4f, 0.5f, 0.45f, 0.7f}};
    tracker.offer(again);
    EXPECT_EQ(tracker.performers().size(), 1u);
}

TEST(GuidedFilter, TheMaskFollowsTheGuidesEdgeWithinACell) {
    // A guide with a sharp edge at column 20.5 and a mask blurred over 8
    // columns around it: a * guide + b is sharp again where the guide is.
    constexpr int32_t kWidth = 40, kHeight = 8;
    std::vector<float> guide(kWidth * kHeight), mask(kWidth * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            guide[static_cast<std::size_t>(y * kWidth + x)] = x <= 20 ? 0.8f : 0.2f;
            mask[static_cast<std::size_t>(y * kWidth + x)] =
                std::clamp((24.5f - static_cast<float>(x)) / 8.0f, 0.0f, 1.0f);
        }
    fx::GuideScratch scratch;
    std::vector<uint16_t> coefficients;
    fx::guidedCoefficients(guide.data(), mask.data(), kWidth, kHeight, scratch, coefficients);
    ASSERT_EQ(coefficients.size(), 2u * kWidth * kHeight);
    const auto maskAt = [&](int32_t x) {
        const uint16_t* c = &coefficients[2 * static_cast<std::size_t>(4 * kWidth + x)];
        const auto decode = [](uint16_t v) {
            return static_cast<float>(v) / 65535.0f * 2 * fx::kGuideRange - fx::kGuideRange;
        };
        const float atDark = decode(c[0]), atBright = decode(c[1]);
        return atDark + (atBright - atDark) * guide[static_cast<std::size_t>(4 * kWidth + x)];
    };
    // The blurred mask crosses 0.5 at column 20.5 too, but is 0.56 and 0.44
    // beside it; the guided one steps there. Where the guide is flat it can
    // only keep the mask's own values.
    EXPECT_GT(maskAt(20), 0.62f);
    EXPECT_LT(maskAt(21), 0.38f);
    EXPECT_NEAR(maskAt(10), 1.0f, 0.02f);
    EXPECT_GT(maskAt(5), 0.95f);
    EXPECT_LT(maskAt(35), 0.05f);
}

// One job's analysis with the scripted segmentation on pictures drawn here.
class StageJob : public ::testing::Test {
protected:
    // Stage and analysis images of a grey frame with the person colour in `people`.
    void analyse(const std::vector<fx::FrameBox>& people) {
        stagePixels = picture(768, 432, people);
        imagePixels = picture(256, 144, people);
        grid.width = 384;
        grid.height = 216;
        grid.values.assign(static_cast<std::size_t>(grid.width) * grid.height, -1.0f);
        ASSERT_TRUE(fx::analyseStage(*networks, imagePixels.data(), 256, 144, {stagePixels.data(), 768, 432}, tracker,
                                     scratch, stop, grid));
    }
    static std::vector<uint8_t> picture(int32_t width, int32_t height, const std::vector<fx::FrameBox>& people) {
        std::vector<uint8_t> pixels = fxtest::personPicture(width, height, std::vector<float>{0, 0, 0, 0}.data());
        for (const fx::FrameBox& p : people) {
            const float rect[4] = {p.x0, p.y0, p.x1, p.y1};
            const std::vector<uint8_t> one = fxtest::personPicture(width, height, rect);
            for (std::size_t i = 0; i < pixels.size(); i += 4)
                if (one[i] != one[i + 1]) std::copy_n(&one[i], 4, &pixels[i]);
        }
        return pixels;
    }
    float gridAt(float u, float v) const {
        return grid
            .values[static_cast<std::size_t>(v * grid.height) * grid.width + static_cast<std::size_t>(u * grid.width)];
    }

    std::shared_ptr<fxtest::NetworkScript> script = std::make_shared<fxtest::NetworkScript>();
    std::unique_ptr<fx::SubjectNetworks> networks = fxtest::scriptedNetworks(script)();
    fx::PerformerTracker tracker;
    fx::StageScratch scratch;
    fx::MaskGrid grid;
    std::atomic<bool> stop{false};
    std::vector<uint8_t> stagePixels, imagePixels;
};

TEST_F(StageJob, EveryPerformerIsFoundInTheFirstJobAndNothingElseIsMasked) {
    tracker.reset();
    // Three small performers, one of them cut by a tile's edge (x = 1/3).
    const std::vector<fx::FrameBox> people = {
        {0.10f, 0.60f, 0.13f, 0.80f}, {0.32f, 0.55f, 0.35f, 0.75f}, {0.80f, 0.30f, 0.83f, 0.50f}};
    analyse(people);
    ASSERT_EQ(tracker.performers().size(), 3u);
    for (const fx::Performer& p : tracker.performers()) EXPECT_TRUE(p.confirmed);
    for (const fx::FrameBox& p : people) {
        EXPECT_GT(gridAt((p.x0 + p.x1) / 2, (p.y0 + p.y1) / 2), 0.9f);
        EXPECT_LT(gridAt(p.x0 - 0.05f, (p.y0 + p.y1) / 2), 0.05f);
    }
    EXPECT_EQ(gridAt(0.5f, 0.1f), 0.0f) << "the empty stage is composed as no one";
    // The next job follows them in their crops; a sweep is no longer due.
    analyse(people);
    EXPECT_EQ(tracker.performers().size(), 3u);
}

TEST_F(StageJob, AnEmptyStageHasNoPerformer) {
    tracker.reset();
    analyse({});
    EXPECT_TRUE(tracker.performers().empty());
    for (float v : grid.values) ASSERT_EQ(v, 0.0f);
}

TEST_F(StageJob, APerformerWhoLeavesIsDroppedAfterTwoMisses) {
    tracker.reset();
    analyse({{0.4f, 0.4f, 0.45f, 0.7f}});
    ASSERT_EQ(tracker.performers().size(), 1u);
    analyse({});
    EXPECT_EQ(tracker.performers().size(), 1u) << "one miss is forgiven";
    EXPECT_LT(gridAt(0.425f, 0.55f), 0.05f) << "but nothing is masked for it";
    analyse({});
    EXPECT_TRUE(tracker.performers().empty());
}

}  // namespace
