// Live sources that stall or are slow to open must never hold up the window: a
// stream from a local TCP server (made here, in a thread) that sends the start of
// a real clip and then goes quiet without closing, as a stalled camera or a lost
// network camera does. The reader shows what came, closing it returns at once
// rather than when the stall would end, and a stall nobody ends is reported.
#include "host/live/FrameSource.h"
#include "host/media/VideoSource.h"
#include "tests/fx/Eventually.h"
#include "tests/live/QuietServer.h"
#include "tests/media/TestClips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
constexpr auto kPatience = std::chrono::seconds(20);  // a loaded machine may be slow
constexpr double kLongStall = fxtest::QuietServer::kLongStall;

class StalledStreamTest : public testing::Test {
protected:
    void SetUp() override {
        fxmedia::silenceLibraryLog();
        dir = fs::temp_directory_path() / ("fxlive-stall-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        plan.frames = 6;
        const std::string path = (dir / "stream.nut").string();
        std::string error;
        ASSERT_TRUE(fxtest::writeClip(path, plan, &error)) << error;
        clip = fxtest::readFileBytes(path);
        ASSERT_FALSE(clip.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Which of the clip's frames `image` shows, or -1.
    int frameIndex(const fxhost::Image& image) const {
        return fxtest::clipFrameIndex(plan, image.rgba.data(), image.width, image.height);
    }

    // Polls until the clip's last frame has come; the frames seen, in order.
    std::vector<int> framesUntilTheLast(fxlive::FrameSource& source) {
        std::vector<int> seen;
        fxhost::Image frame;
        std::string error;
        fxtest::eventually(
            [&] {
                const auto status = source.poll(&frame, &error);
                EXPECT_NE(status, fxlive::FrameSource::Status::failed) << error;
                if (status == fxlive::FrameSource::Status::failed) return true;
                if (status == fxlive::FrameSource::Status::newFrame) seen.push_back(frameIndex(frame));
                return !seen.empty() && seen.back() == plan.frames - 1;
            },
            kPatience);
        return seen;
    }

    // Closes the source; true when that returned while the server was still in
    // the phase it was in (its delay or its silence, each kLongStall long), i.e.
    // without waiting for the open or the stalled read to end by itself.
    static bool closesAtOnce(std::unique_ptr<fxlive::FrameSource>& source,
                                             fxtest::QuietServer& server) {
        const auto phase = server.phase();
        source.reset();
        return server.phase() == phase;
    }

    fs::path dir;
    fxtest::ClipPlan plan;  // png frames are exact, so each frame can be recognised
    std::vector<uint8_t> clip;
};

TEST_F(StalledStreamTest, ShowsWhatCameThenClosesAtOnceWhileStalled) {
    fxtest::QuietServer server(clip, std::chrono::milliseconds(0));
    ASSERT_TRUE(server.ready());
    std::string error;
    auto source = fxlive::openSource(server.url(), {{}, kLongStall}, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_TRUE(source->isLive());
    EXPECT_FALSE(source->canPause());
    EXPECT_EQ(source->label(), "stream '" + server.url() + "'");

    const std::vector<int> seen = framesUntilTheLast(*source);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), plan.frames - 1) << "every frame sent reaches the source";
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "in order, each once";
    EXPECT_EQ(source->opening(), fxlive::FrameSource::Opening::open);
    EXPECT_EQ(source->width(), plan.width);

    // The reader now waits in FFmpeg for data that does not come: it has been
    // asked a few times whether to give up, and has not.
    const uint64_t checks = source->readerProgress().giveUpChecks;
    ASSERT_TRUE(fxtest::eventually([&] { return source->readerProgress().giveUpChecks >= checks + 3; }, kPatience));
    fxhost::Image frame;
    EXPECT_EQ(source->poll(&frame, &error), fxlive::FrameSource::Status::unchanged) << "still waiting: " << error;
    ASSERT_EQ(server.phase(), fxtest::QuietServer::Phase::silent);
    EXPECT_TRUE(closesAtOnce(source, server)) << "closing ends the stalled read";
}

TEST_F(StalledStreamTest, StallThatNobodyEndsIsReported) {
    fxtest::QuietServer server(clip, std::chrono::milliseconds(0));
    ASSERT_TRUE(server.ready());
    std::string error;
    constexpr double kStall = 1.0;
    auto source = fxlive::openSource(server.url(), {{}, kStall}, &error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(framesUntilTheLast(*source).back(), plan.frames - 1);
    const auto lastFrame = Clock::now();

    fxhost::Image frame;
    auto status = fxlive::FrameSource::Status::unchanged;
    fxtest::eventually(
        [&] { return (status = source->poll(&frame, &error)) != fxlive::FrameSource::Status::unchanged; },
        kPatience);
    ASSERT_EQ(status, fxlive::FrameSource::Status::failed);
    // A lower bound only: however loaded the machine, the stall cannot be seen early.
    EXPECT_GT(Seconds(Clock::now() - lastFrame).count(), kStall / 2) << "not before the stall time";
    const std::string reported = server.url() + "' gave nothing for 1 s (stalled)";
    EXPECT_NE(error.find(reported), std::string::npos) << error;
    EXPECT_EQ(server.phase(), fxtest::QuietServer::Phase::silent) << "the server did not end the stall";
    EXPECT_TRUE(closesAtOnce(source, server));
}

// The caller (the window's thread) never waits for an open: the source opens on
// its own thread, and one that is closed while still opening ends at once.
TEST_F(StalledStreamTest, SlowOpenDoesNotHoldTheCaller) {
    // The server sends nothing until the test releases it (or for kLongStall).
    const struct {
        const char* what;
        bool waitForIt;
    } cases[] = {
        {"opens after a wait", true},
        {"closed while it waits", false},
    };
    using Phase = fxtest::QuietServer::Phase;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fxtest::QuietServer server(clip, std::chrono::milliseconds(int(kLongStall * 1000)));
        ASSERT_TRUE(server.ready());
        std::string error;
        auto source = fxlive::openSource(server.url(), {{}, kLongStall}, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_LT(server.phase(), Phase::silent) << "the call returns before the server sends anything";
        EXPECT_EQ(source->opening(), fxlive::FrameSource::Opening::opening);
        EXPECT_EQ(source->width(), 0) << "not known yet";
        fxhost::Image frame;
        EXPECT_EQ(source->poll(&frame, &error), fxlive::FrameSource::Status::unchanged);
        // The reader has connected and waits in its open for the first bytes.
        ASSERT_TRUE(fxtest::eventually([&] { return server.phase() == Phase::delaying; }, kPatience));
        EXPECT_EQ(source->opening(), fxlive::FrameSource::Opening::opening);
        if (c.waitForIt) {
            server.release();
            ASSERT_TRUE(fxlive::waitUntilOpen(*source, &error)) << error;
            EXPECT_EQ(framesUntilTheLast(*source).back(), plan.frames - 1);
        } else {
            EXPECT_TRUE(closesAtOnce(source, server)) << "closing ends the open";
        }
    }
}

}  // namespace
