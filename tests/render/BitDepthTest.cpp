// Sources of more than 8 bits a channel through fxrender: a grey ramp of levels
// finer than 8 bits hold, passed through the plugin ("Mix" 0), keeps every level
// in the outputs that carry more than 8 bits (ProRes 4444, PNG) and merges them
// as before into those that do not; an 8-bit source stays 8-bit.
#include "host/common/ImageFile.h"
#include "host/media/Pixels.h"
#include "host/media/VideoSource.h"
#include "host/render/OutputFormat.h"
#include "host/render/PictureFile.h"
#include "tests/media/TestClips.h"
#include "tests/render/ToolRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using fxtest::runTool;
using fxtest::ToolRun;

namespace {

// 40 levels, two columns each: 13 in 8 bits.
fxtest::ClipPlan ramp(const char* codec, const char* pixelFormat, bool alpha = false) {
    fxtest::ClipPlan plan;
    plan.codec = codec;
    plan.pixelFormat = pixelFormat;
    plan.width = 80;
    plan.height = 16;
    plan.frames = 2;
    plan.rampLevels = 40;
    plan.alpha = alpha;
    // Lossless, so that the source holds every level (and quietly).
    if (plan.codec == "libx265") plan.encoderOptions = {{"x265-params", "lossless=1:log-level=error"}};
    return plan;
}

// A straight picture at 16 bits a channel, top row first (8-bit ones widened).
struct Straight {
    int width = 0, height = 0;
    std::vector<uint16_t> rgba;
    std::string error;

    uint16_t at(int x, int y, int channel) const {
        return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(channel)];
    }
};

// The first frame of a clip, or a PNG, as fxrender's own readers see them.
Straight firstFrame(const std::string& path) {
    Straight out;
    fxhost::Image image;
    if (fxhost::looksLikePicture(path)) {
        if (!fxhost::loadImage(path, &image, &out.error, fxhost::PictureDepth::AsStored)) return out;
        out.width = image.width;
        out.height = image.height;
        out.rgba.resize(size_t(image.width) * size_t(image.height) * 4);
        if (!image.sixteenBits()) {
            image.rgba16.resize(image.rgba.size());
            std::transform(image.rgba.begin(), image.rgba.end(), image.rgba16.begin(),
                           [](uint8_t value) { return uint16_t(value * 257); });
        }
        fxmedia::unpremultiplyAndFlip(image.rgba16.data(), image.width, image.height, out.rgba.data());
        return out;
    }
    fxmedia::VideoSource source;
    fxmedia::VideoFrame frame;
    if (!source.openFile(path, &out.error)) return out;
    source.setSixteenBits(true);
    if (!source.read(&frame, &out.error)) return out;
    out.width = frame.width;
    out.height = frame.height;
    out.rgba = frame.rgba16;
    return out;
}

// The median of a channel over a ramp level's columns in rows [top, bottom).
double levelMedian(const Straight& picture, const fxtest::ClipPlan& plan, int level, int channel, int top, int bottom) {
    std::vector<uint16_t> values;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (fxtest::rampLevelAt(plan, x) == level) values.push_back(picture.at(x, y, channel));
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// How many levels of the ramp can be told apart in the rows [top, bottom): one,
// and one more for every level whose median grey lies above the one before by
// more than half the ramp's step (codecs wobble by less; an 8-bit channel makes
// most steps nothing and every third a whole 8-bit step).
size_t distinctLevels(const Straight& picture, const fxtest::ClipPlan& plan, int top, int bottom) {
    const double halfStep = (fxtest::rampLevel(1) - fxtest::rampLevel(0)) / 2.0;
    size_t levels = 1;
    for (int level = 1; level < plan.rampLevels; ++level)
        levels +=
            levelMedian(picture, plan, level, 1, top, bottom) - levelMedian(picture, plan, level - 1, 1, top, bottom) >
            halfStep;
    return levels;
}

// The levels an 8-bit channel makes of the ramp.
size_t eightBitLevels(const fxtest::ClipPlan& plan) {
    std::set<long> seen;
    for (int level = 0; level < plan.rampLevels; ++level) seen.insert(std::lround(fxtest::rampLevel(level) / 257.0));
    return seen.size();
}

// A PNG's bits a channel, from its header.
int pngBitDepth(const std::string& path) {
    const std::vector<uint8_t> bytes = fxtest::readFileBytes(path);
    return bytes.size() > 24 ? bytes[24] : 0;
}

class BitDepth : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("fxrender-depth-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(BitDepth, LevelsFinerThanEightBitsSurviveWhereTheOutputCarriesThem) {
    const struct {
        const char* input;
        fxtest::ClipPlan plan;
        const char* output;
        const char* options;
        bool kept;  // more than 8 bits from the input to the output
    } cases[] = {
        {"main10.mkv", ramp("libx265", "yuv420p10le"), "prores.mov", "--codec prores", true},
        {"main10.mkv", ramp("libx265", "yuv420p10le"), "seq-%d.png", "", true},
        {"hq.mov", ramp("prores_ks", "yuv422p10le"), "prores.mov", "--codec prores", true},
        {"hq.mov", ramp("prores_ks", "yuv422p10le"), "seq-%d.png", "", true},
        {"ffv1.mkv", ramp("ffv1", "yuv444p16le"), "seq-%d.png", "", true},
        // Outputs of 8 bits, and an 8-bit source, take the 8-bit path.
        {"hq.mov", ramp("prores_ks", "yuv422p10le"), "hap.mov", "", false},
        {"hq.mov", ramp("prores_ks", "yuv422p10le"), "h264.mp4", "--crf 0", false},
        {"rgba.mov", ramp("png", "rgba"), "prores.mov", "--codec prores", false},
        {"rgba.mov", ramp("png", "rgba"), "seq-%d.png", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " to " + c.output);
        std::string error;
        const std::string input = path(c.input), output = path(c.output);
        ASSERT_TRUE(fxtest::writeClip(input, c.plan, &error)) << error;
        ToolRun run = runTool("--warmup 0 --quiet --set Mix=0 " + std::string(c.options) + " " + input + " " + output);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string written = fxhost::sequenceFileName(output, 1);

        const Straight in = firstFrame(input), out = firstFrame(written);
        ASSERT_EQ(in.error, "");
        ASSERT_EQ(out.error, "");
        ASSERT_EQ(out.width, c.plan.width);
        const size_t levelsIn = distinctLevels(in, c.plan, 0, c.plan.height);
        const size_t levelsOut = distinctLevels(out, c.plan, 0, c.plan.height);
        RecordProperty(std::string(c.input) + "_" + c.output + "_levels",
                       std::to_string(levelsIn) + " to " + std::to_string(levelsOut));
        if (c.kept) {
            EXPECT_EQ(levelsIn, size_t(c.plan.rampLevels)) << "the source holds every level";
            EXPECT_EQ(levelsOut, levelsIn);
        } else {
            EXPECT_LE(levelsOut, eightBitLevels(c.plan));
        }
        if (fxhost::looksLikePicture(written)) {
            EXPECT_EQ(pngBitDepth(written), c.kept ? 16 : 8);
        }
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// Half transparent at 16 bits: the plugin gets premultiplied colour the right way
// up, and the output's straight colour and alpha come back as they went in.
TEST_F(BitDepth, AlphaAndOrientationKeepTheirMeaningAtSixteenBits) {
    const fxtest::ClipPlan plan = ramp("prores_ks", "yuva444p10le", true);
    std::string error;
    ASSERT_TRUE(fxtest::writeClip(path("alpha.mov"), plan, &error)) << error;
    for (const char* output : {"seq-%d.png", "prores.mov"}) {
        SCOPED_TRACE(output);
        const std::string codec = std::string(output) == "prores.mov" ? "--codec prores " : "";
        ToolRun run = runTool("--warmup 0 --quiet --set Mix=0 " + codec + path("alpha.mov") + " " + path(output));
        ASSERT_EQ(run.status, 0) << run.output;
        const Straight out = firstFrame(fxhost::sequenceFileName(path(output), 1));
        ASSERT_EQ(out.error, "");
        const int half = plan.height / 2;
        EXPECT_EQ(distinctLevels(out, plan, half, plan.height), size_t(plan.rampLevels)) << "the transparent half";
        for (int level = 0; level < plan.rampLevels; ++level) {
            EXPECT_NEAR(levelMedian(out, plan, level, 1, half, plan.height), fxtest::rampLevel(level), 128)
                << "straight colour where half transparent, level " << level;
            // Within two steps of a 10-bit channel: ProRes 4444 from 10-bit alpha.
            EXPECT_NEAR(levelMedian(out, plan, level, 3, half, plan.height), 32768, 128) << "alpha below";
            EXPECT_NEAR(levelMedian(out, plan, level, 3, 0, half), 65535, 128) << "opaque above";
        }
    }
}

// A 16-bit PNG picture goes through the whole effect and through the analysis
// view as a half-float texture; the picture it makes is a 16-bit PNG.
TEST_F(BitDepth, TheEffectAndTheAnalysisViewTakeSixteenBitPictures) {
    fxtest::ClipPlan plan = ramp("png", "rgba64be");
    plan.width = 160;
    plan.height = 120;
    const std::vector<uint16_t> straight = fxtest::rampFrame(plan);
    fxhost::Image picture{plan.width, plan.height, {}, std::vector<uint16_t>(straight.size())};
    fxmedia::premultiplyAndFlip(straight.data(), plan.width, plan.height, picture.rgba16.data());
    std::string error;
    ASSERT_TRUE(fxhost::writePicturePng(path("in.png"), picture, &error)) << error;
    ASSERT_EQ(pngBitDepth(path("in.png")), 16);

    ToolRun passed = runTool("--warmup 0 --set Mix=0 " + path("in.png") + " " + path("same.png"));
    ASSERT_EQ(passed.status, 0) << passed.output;
    EXPECT_EQ(pngBitDepth(path("same.png")), 16);
    EXPECT_EQ(distinctLevels(firstFrame(path("same.png")), plan, 0, plan.height), size_t(plan.rampLevels));

    ToolRun effect = runTool("--warmup 0 --set \"Person=Whole Frame\" " + path("in.png") + " " + path("fx.png") +
                             " --analysis " + path("view"));
    ASSERT_EQ(effect.status, 0) << effect.output;
    const Straight fx = firstFrame(path("fx.png")), same = firstFrame(path("same.png"));
    ASSERT_EQ(fx.error, "");
    EXPECT_NE(fx.rgba, same.rgba) << "the effect drew";
    for (const char* view : {"view-depth.png", "view-blur.png"}) EXPECT_EQ(pngBitDepth(path(view)), 16) << view;
    // The blur view shows luma in red: the ramp's left end is darker than its right.
    const Straight blur = firstFrame(path("view-blur.png"));
    ASSERT_EQ(blur.error, "");
    EXPECT_LT(blur.at(8, plan.height / 2, 0) + 1000, blur.at(plan.width - 8, plan.height / 2, 0));
}

}  // namespace
