// fxmedia::VideoSource on clips the tests write: what it reports, the frames it
// yields, rewinding and seeking, and the message for each kind of bad file.
#include "host/media/VideoSource.h"
#include "tests/media/TestClips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class VideoSourceTest : public testing::Test {
protected:
    void SetUp() override {
        fxmedia::silenceLibraryLog();
        dir = fs::temp_directory_path() / ("fxmedia-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string make(const std::string& name, const fxtest::ClipPlan& plan) {
        std::string path = (dir / name).string(), error;
        EXPECT_TRUE(fxtest::writeClip(path, plan, &error)) << error;
        return path;
    }

    fs::path dir;
};

// The largest difference of any channel between two straight-RGBA pictures.
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 256;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// A clip of 10 frames at 25 fps, 64x48, opaque, unless changed.
fxtest::ClipPlan clip(const char* codec, const char* pixelFormat) {
    fxtest::ClipPlan plan;
    plan.codec = codec;
    plan.pixelFormat = pixelFormat;
    return plan;
}

template <typename Change>
fxtest::ClipPlan clip(const char* codec, const char* pixelFormat, Change change) {
    fxtest::ClipPlan plan = clip(codec, pixelFormat);
    change(plan);
    return plan;
}

struct ClipCase {
    const char* name;
    fxtest::ClipPlan plan;
    bool alpha;        // what the source should report
    int largestError;  // per channel, over all frames: 0 for lossless codecs
    double meanError;
};

TEST_F(VideoSourceTest, ReportsTheClipAndYieldsEveryFrameInOrder) {
    const ClipCase cases[] = {
        {"png-alpha.mov", clip("png", "rgba", [](auto& s) { s.alpha = true; }), true, 0, 0},
        {"png-rgb.mkv", clip("png", "rgb24", [](auto& s) { s.rate = 30, s.frames = 7; }), false, 0, 0},
        {"ffv1-alpha.mkv", clip("ffv1", "bgra", [](auto& s) { s.width = 40, s.alpha = true; }), true, 0, 0},
        // 4:2:0 chroma over a gradient: small errors, at most a few levels on average.
        {"mpeg4.mp4", clip("mpeg4", "yuv420p", [](auto& s) { s.frames = 12; }), false, 40, 3},
        {"x264.mp4", clip("libx264", "yuv420p", [](auto& s) { s.width = 96, s.height = 64; }), false, 40, 3},
        // WebM keeps VP9's alpha beside the picture: libvpx decodes it.
        {"vp9-alpha.webm", clip("libvpx-vp9", "yuva420p", [](auto& s) { s.alpha = true; }), true, 60, 4},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make(c.name, c.plan);
        fxmedia::VideoSource source;
        std::string error;
        ASSERT_TRUE(source.openFile(path, &error)) << error;
        const fxmedia::VideoInfo& info = source.info();
        EXPECT_EQ(info.width, c.plan.width);
        EXPECT_EQ(info.height, c.plan.height);
        EXPECT_DOUBLE_EQ(info.framesPerSecond, c.plan.rate);
        EXPECT_EQ(info.frameCount, c.plan.frames);
        EXPECT_NEAR(info.durationSeconds, double(c.plan.frames) / c.plan.rate, 0.5 / c.plan.rate);
        EXPECT_EQ(info.hasAlpha, c.alpha);
        EXPECT_TRUE(info.seekable);

        fxmedia::VideoFrame frame;
        int count = 0;
        while (source.read(&frame, &error)) {
            EXPECT_EQ(frame.width, c.plan.width);
            EXPECT_EQ(frame.height, c.plan.height);
            EXPECT_NEAR(frame.seconds, double(count) / c.plan.rate, 1e-3) << "frame " << count;
            const std::vector<uint8_t> expected = fxtest::clipFrame(c.plan, count);
            EXPECT_LE(largestDifference(frame.rgba, expected), c.largestError) << "frame " << count;
            EXPECT_LE(meanDifference(frame.rgba, expected), c.meanError) << "frame " << count;
            ++count;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(count, c.plan.frames);
        // The end stays the end.
        EXPECT_FALSE(source.read(&frame, &error));
        EXPECT_EQ(error, "");
    }
}

TEST_F(VideoSourceTest, VariableFrameTimesAreKept) {
    const fxtest::ClipPlan plan = clip("png", "rgb24", [](auto& s) { s.frames = 5, s.timestamps = {0, 1, 3, 7, 8}; });
    const std::string path = make("variable.mkv", plan);
    fxmedia::VideoSource source;
    std::string error;
    ASSERT_TRUE(source.openFile(path, &error)) << error;
    fxmedia::VideoFrame frame;
    for (int64_t expected : plan.timestamps) {
        ASSERT_TRUE(source.read(&frame, &error)) << error;
        EXPECT_NEAR(frame.seconds, double(expected) / plan.rate, 1e-3);
    }
    EXPECT_FALSE(source.read(&frame, &error));
}

TEST_F(VideoSourceTest, RewindsAndSeeksAcrossKeyFrames) {
    // Key frames every 4 frames: seeking to frame 6 decodes from frame 4 and skips two.
    const fxtest::ClipPlan plan = clip("mpeg4", "yuv420p", [](auto& s) { s.frames = 12; });
    const std::string path = make("seek.mp4", plan);
    fxmedia::VideoSource source;
    std::string error;
    ASSERT_TRUE(source.openFile(path, &error)) << error;
    fxmedia::VideoFrame frame;
    auto frameIndex = [&] { return int(std::lround(frame.seconds * plan.rate)); };

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(source.read(&frame, &error)) << error;
    ASSERT_TRUE(source.rewind(&error)) << error;
    int count = 0;
    while (source.read(&frame, &error)) {
        EXPECT_EQ(frameIndex(), count);
        ++count;
    }
    EXPECT_EQ(count, plan.frames) << "a rewind after the end plays the whole clip again";
    ASSERT_TRUE(source.rewind(&error)) << error;
    ASSERT_TRUE(source.read(&frame, &error)) << error;
    EXPECT_EQ(frameIndex(), 0);

    ASSERT_TRUE(source.seek(6.0 / plan.rate, &error)) << error;
    ASSERT_TRUE(source.read(&frame, &error)) << error;
    EXPECT_EQ(frameIndex(), 6);
    EXPECT_LE(meanDifference(frame.rgba, fxtest::clipFrame(plan, 6)), 3);
    ASSERT_TRUE(source.read(&frame, &error)) << error;
    EXPECT_EQ(frameIndex(), 7);

    ASSERT_TRUE(source.seek(100, &error)) << error;
    EXPECT_FALSE(source.read(&frame, &error)) << "past the end there is nothing";
    EXPECT_EQ(error, "");
}

// A phone's clip is stored sideways with a display matrix: frames come out
// upright, as players show them.
TEST_F(VideoSourceTest, FramesComeOutUpright) {
    const struct {
        int rotation;
        bool mirrored;
    } cases[] = {{90, false}, {180, false}, {270, false}, {0, true}, {90, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rotation) + (c.mirrored ? " mirrored" : ""));
        const fxtest::ClipPlan plan = clip("png", "rgba", [&](auto& s) {
            s.width = 40, s.height = 24, s.frames = 2, s.rotation = c.rotation, s.mirrored = c.mirrored;
        });
        const std::string path = make("turned.mov", plan);
        fxmedia::VideoSource source;
        std::string error;
        ASSERT_TRUE(source.openFile(path, &error)) << error;
        const bool sideways = c.rotation % 180 != 0;
        EXPECT_EQ(source.info().width, sideways ? plan.height : plan.width);
        EXPECT_EQ(source.info().height, sideways ? plan.width : plan.height);
        fxmedia::VideoFrame frame;
        ASSERT_TRUE(source.read(&frame, &error)) << error;
        ASSERT_EQ(frame.width, source.info().width);
        ASSERT_EQ(frame.height, source.info().height);
        // Where each upright pixel comes from in the stored picture.
        size_t wrong = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                int sx = x, sy = y;  // undo the turn
                if (c.rotation == 90) sx = y, sy = plan.height - 1 - x;
                if (c.rotation == 180) sx = plan.width - 1 - x, sy = plan.height - 1 - y;
                if (c.rotation == 270) sx = plan.width - 1 - y, sy = x;
                if (c.mirrored) sx = plan.width - 1 - sx;  // then the mirroring
                uint8_t expected[4];
                fxtest::clipPixel(plan, 0, sx, sy, expected);
                wrong += !std::equal(expected, expected + 4, &frame.rgba[(size_t(y) * frame.width + x) * 4]);
            }
        EXPECT_EQ(wrong, 0u);
        fs::remove(path);
    }
}

// Seeking lands on the very frame asked for in every container, MPEG-TS (which
// starts its clock late and seeks by bytes) included, forwards and back.
TEST_F(VideoSourceTest, SeeksToTheFrameInEveryContainer) {
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {{"seek.ts", "mpeg2video"}, {"seek-h264.ts", "libx264"}, {"seek.mkv", "mpeg4"}, {"seek.mov", "mpeg4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fxtest::ClipPlan plan = clip(c.codec, "yuv420p", [](auto& s) { s.frames = 50; });
        const std::string path = make(c.name, plan);
        fxmedia::VideoSource source;
        std::string error;
        ASSERT_TRUE(source.openFile(path, &error)) << error;
        fxmedia::VideoFrame frame;
        for (int target : {5, 37, 2, 21, 49, 0}) {
            ASSERT_TRUE(source.seek(double(target) / plan.rate, &error)) << error;
            ASSERT_TRUE(source.read(&frame, &error)) << target << ": " << error;
            EXPECT_EQ(int(std::lround(frame.seconds * plan.rate)), target);
            EXPECT_LE(meanDifference(frame.rgba, fxtest::clipFrame(plan, target)), 4) << "frame " << target;
        }
    }
}

TEST_F(VideoSourceTest, EveryBadFileGetsAOneLineReason) {
    const std::string missing = (dir / "missing.mkv").string();
    const std::string empty = (dir / "empty.mp4").string();
    std::ofstream(empty).close();
    const std::string text = (dir / "text.mp4").string();
    std::ofstream(text) << "this is not a clip at all, only words\n";
    const std::string audioOnly =
        make("audio.mkv", clip("png", "", [](auto& s) { s.video = false, s.audioCodec = "pcm_s16le"; }));
    // An MP4 keeps its index at the end: cut there, nothing can be found.
    const std::string whole = make("whole.mp4", clip("mpeg4", "yuv420p"));
    const std::string truncated = (dir / "truncated.mp4").string();
    std::vector<uint8_t> bytes = fxtest::readFileBytes(whole);
    std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size() / 2);

    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {missing, "No such file"},          {empty, "is empty"}, {text, "cannot"}, {truncated, "cannot"},
        {audioOnly, "has no video stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fxmedia::VideoSource source;
        std::string error;
        EXPECT_FALSE(source.openFile(c.path, &error));
        EXPECT_FALSE(source.isOpen());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << "names the file: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        fxmedia::VideoFrame frame;
        EXPECT_FALSE(source.read(&frame, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
