// Where frames come from: a picture once, a clip looped at its own pace on its
// reader thread, and a clear failure for a camera that is not there or a clip
// that goes away while it plays (what an unplugged camera looks like too).
#include "host/live/FrameSource.h"
#include "host/media/VideoSource.h"
#include "tests/fx/Eventually.h"
#include "tests/media/TestClips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr auto kPatience = std::chrono::seconds(10);  // a loaded machine may be slow

class FrameSourceTest : public testing::Test {
protected:
    void SetUp() override {
        fxmedia::silenceLibraryLog();
        dir = fs::temp_directory_path() / ("fxlive-source-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string makeClip(const std::string& name) {
        const std::string path = (dir / name).string();
        std::string error;
        EXPECT_TRUE(fxtest::writeClip(path, plan, &error)) << error;
        return path;
    }

    // Which of the clip's frames `image` shows, or -1.
    int frameIndex(const fxhost::Image& image) const {
        return fxtest::clipFrameIndex(plan, image.rgba.data(), image.width, image.height);
    }

    // Polls the source until it fails or patience runs out; the last status.
    static fxlive::FrameSource::Status pollUntilFailed(fxlive::FrameSource& source, std::string* error) {
        fxhost::Image frame;
        auto status = fxlive::FrameSource::Status::unchanged;
        fxtest::eventually([&] { return (status = source.poll(&frame, error)) == fxlive::FrameSource::Status::failed; },
                           kPatience);
        return status;
    }

    fs::path dir;
    fxtest::ClipPlan plan;  // png frames are exact, so each frame can be recognised
};

TEST_F(FrameSourceTest, PictureGivesOneFrame) {
    std::string error;
    auto source = fxlive::openSource(SAMPLE_PICTURE, {}, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->label(), std::string("picture '") + SAMPLE_PICTURE + "'");
    EXPECT_FALSE(source->isLive());
    fxhost::Image frame;
    EXPECT_TRUE(source->moving());
    EXPECT_FALSE(source->setPaused(true));
    EXPECT_EQ(source->poll(&frame, &error), fxlive::FrameSource::Status::newFrame);
    EXPECT_FALSE(source->moving()) << "nothing more will come";
    EXPECT_EQ(frame.width, source->width());
    EXPECT_EQ(frame.height, source->height());
    EXPECT_EQ(frame.rgba.size(), size_t(frame.width) * size_t(frame.height) * 4);
    EXPECT_EQ(source->poll(&frame, &error), fxlive::FrameSource::Status::unchanged);
}

// A paused clip gives no frames, and plays on from where it stood.
TEST_F(FrameSourceTest, PausedClipResumesWhereItStood) {
    plan.frames = 10;
    plan.rate = 50;  // 0.2 s a loop
    const std::string path = makeClip("pause.mkv");
    std::string error;
    auto source = fxlive::openSource(path, {}, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_TRUE(source->canPause());
    fxhost::Image frame;
    auto nextFrame = [&] {
        const bool came = fxtest::eventually(
            [&] { return source->poll(&frame, &error) == fxlive::FrameSource::Status::newFrame; }, kPatience);
        return came ? frameIndex(frame) : -1;
    };
    int last = nextFrame();
    while (last != 3 && last >= 0) last = nextFrame();
    ASSERT_EQ(last, 3);
    ASSERT_TRUE(source->setPaused(true));
    EXPECT_FALSE(source->moving());
    // Once the reader waits at the pause, a clip that went on would have had its
    // chance to hand out a newer frame. One frame may have come out just before
    // the pause.
    ASSERT_TRUE(fxtest::eventually([&] { return source->readerProgress().waitsAtPause; }, kPatience))
        << "the reader never stopped at the pause";
    if (source->poll(&frame, &error) == fxlive::FrameSource::Status::newFrame) last = frameIndex(frame);
    EXPECT_LE(last, 4);
    EXPECT_EQ(source->poll(&frame, &error), fxlive::FrameSource::Status::unchanged);
    ASSERT_TRUE(source->setPaused(false));
    EXPECT_TRUE(source->moving());
    const int resumed = nextFrame();
    EXPECT_GT(resumed, last) << "on from the frame it stood at, not a later loop";
}

TEST_F(FrameSourceTest, ClipLoopsInOrder) {
    plan.frames = 6;
    plan.rate = 25;
    const std::string path = makeClip("loop.mkv");
    std::string error;
    auto source = fxlive::openSource(path, {}, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->label(), "clip '" + path + "'");
    EXPECT_EQ(source->width(), plan.width);

    std::vector<int> shown;
    int wraps = 0;
    fxhost::Image frame;
    bool strange = false;  // failed, or a frame that is not one of the clip's
    fxtest::eventually(
        [&] {
            const auto status = source->poll(&frame, &error);
            EXPECT_NE(status, fxlive::FrameSource::Status::failed) << error;
            if (status == fxlive::FrameSource::Status::failed) return strange = true;
            if (status == fxlive::FrameSource::Status::newFrame) {
                const int index = frameIndex(frame);
                EXPECT_GE(index, 0) << "a frame that is not one of the clip's";
                if (index < 0) return strange = true;
                if (!shown.empty() && index < shown.back()) ++wraps;
                shown.push_back(index);
            }
            return wraps >= 2;
        },
        kPatience);
    ASSERT_FALSE(strange);
    EXPECT_EQ(wraps, 2) << "the clip starts again after its last frame";
    // The GL thread may miss frames when it is slow, but never sees them out of order
    // within a loop, and a new loop starts at the beginning.
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] < shown[i - 1]) {
            EXPECT_LE(shown[i], 1) << "a loop restarts at its first frames";
        }
    }
}

TEST_F(FrameSourceTest, ClipThatGoesAwayWhilePlayingFails) {
    // More than the reader's buffer holds, so that it must go back to the file.
    plan.frames = 60;
    plan.rate = 100;
    const std::string path = makeClip("vanishing.mkv");
    ASSERT_GT(fs::file_size(path), 64u * 1024u);
    std::string error;
    auto source = fxlive::openSource(path, {}, &error);
    ASSERT_TRUE(source) << error;
    fs::resize_file(path, 0);  // the reader finds nothing more to read, and cannot start again
    ASSERT_EQ(pollUntilFailed(*source, &error), fxlive::FrameSource::Status::failed);
    EXPECT_FALSE(error.empty());
    fxhost::Image frame;
    EXPECT_EQ(source->poll(&frame, &error), fxlive::FrameSource::Status::failed) << "failure stays";
}

// A clip file replaced while it plays (here by a shorter clip under the same name)
// ends the source at the next loop, instead of playing on from whatever the
// reader still holds of the old file.
TEST_F(FrameSourceTest, ClipReplacedWhilePlayingFailsAtTheLoop) {
    plan.frames = 8;
    plan.rate = 100;
    const std::string path = makeClip("replaced.mkv");
    std::string error;
    auto source = fxlive::openSource(path, {}, &error);
    ASSERT_TRUE(source) << error;
    plan.frames = 3;
    const std::string shorter = makeClip("shorter.mkv");
    fs::rename(shorter, path);
    ASSERT_EQ(pollUntilFailed(*source, &error), fxlive::FrameSource::Status::failed);
    EXPECT_NE(error.find("changed or went away"), std::string::npos) << error;
}

TEST_F(FrameSourceTest, SourcesThatCannotOpenSayWhy) {
    const std::string text = (dir / "notes.txt").string();
    std::FILE* file = std::fopen(text.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs("not a picture and not a clip\n", file);
    std::fclose(file);
    // Files fail at once; cameras and streams open on their thread and fail there.
    const struct {
        std::string path;
        std::string message;
        bool live;
    } cases[] = {
        {"/dev/video99", "no camera: cannot open '/dev/video99'", true},
        {"/dev/null", "no camera: cannot open '/dev/null'", true},       // a device, but no camera
        {"tcp://127.0.0.1:1", "cannot open 'tcp://127.0.0.1:1'", true},  // nothing listens on port 1
        {(dir / "missing.mp4").string(), "cannot open", false},
        {text, "'" + text + "'", false},
    };
    for (const auto& c : cases) {
        std::string error;
        auto source = fxlive::openSource(c.path, {}, &error);
        if (c.live) {
            ASSERT_TRUE(source) << c.path;
            EXPECT_TRUE(source->isLive()) << c.path;
            EXPECT_FALSE(fxlive::waitUntilOpen(*source, &error)) << c.path;
            EXPECT_EQ(source->opening(), fxlive::FrameSource::Opening::failed) << c.path;
        } else {
            EXPECT_FALSE(source) << c.path;
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
    }
}

}  // namespace
