// fx::Depth in the real GL context with a real worker thread; the network is the
// test's stand-in so that the worker can be held, failed or fed known outputs.
#include "contracts/Log.h"
#include "fx/depth/Depth.h"
#include "nn/Models.h"
#include "tests/fx/DepthFakeNetwork.h"
#include "tests/fx/Eventually.h"
#include "tests/fx/GlTest.h"
#include "tests/nn/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using fx::kDepthPixels;
using fx::kDepthSide;
using namespace std::chrono_literals;

// The worker's clock for its idle time, moved by the tests only: it never
// reaches the idle time unless a test says so.
std::atomic<double> now{1000.0};
std::atomic<int> clockReadings{0};  // so that a test can wait until the worker looked
double testClock() {
    ++clockReadings;
    return now.load();
}

class DepthTest : public fxtest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.create(8, 8, GL_RGBA8, false, false));
        setInput(4, 4, std::vector<fxtest::Rgba>(16, fxtest::Rgba{0.5f, 0.5f, 0.5f, 1.0f}));
        beforeInit = fxtest::liveGlObjects();
        ASSERT_TRUE(depth.initGL());
    }
    void TearDown() override {
        fake.releaseWorker();
        depth.deinitGL();
        host.release();
        input.release();
        GlTest::TearDown();
    }

    void setInput(int width, int height, const std::vector<fxtest::Rgba>& pixels) {
        input.release();
        input = fxtest::floatTexture(width, height, pixels);
    }

    // One host frame; glFinish lets the read-back's fence signal before the next.
    void frame(double time, float maxU = 1, float maxV = 1) {
        depth.update(input.id, maxU, maxV, time, exact, host.framebuffer());
        glFinish();
        fx::flushLog();
    }

    // The worker has published `seq` images in all.
    bool waitForResult(int32_t seq) {
        return fxtest::eventually([&] { return depth.stats().results >= seq; });
    }

    // After a failure: a tear-down and set-up again analyse frames once more.
    void expectRestartDeliversDepth(double time) {
        depth.deinitGL();
        ASSERT_TRUE(depth.initGL());
        frame(time);
        frame(time + 0.01);
        ASSERT_TRUE(waitForResult(1));
        frame(time + 0.02);
        EXPECT_TRUE(depth.hasImage());
    }

    std::vector<uint8_t> readDepth() {
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, depth.texture(), 0);
        std::vector<uint8_t> bytes(kDepthPixels);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kDepthSide, kDepthSide, GL_RED, GL_UNSIGNED_BYTE, bytes.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer());
        glDeleteFramebuffers(1, &fbo);
        return bytes;
    }

    bool jobPending() { return depth.stats().jobPending; }
    bool workerBusy() { return depth.stats().workerBusy; }
    bool readBackInFlight() { return depth.stats().readBackInFlight; }
    double lastCapture() { return depth.stats().lastCaptureTime; }
    int count(const char* message) { return int(std::count(messages().begin(), messages().end(), message)); }
    // Worker messages reach the log on the GL thread's next flush.
    void waitForMessage(const char* message) {
        fxtest::eventually([&] {
            fx::flushLog();
            return count(message) > 0;
        });
    }

    bool exact = false;
    fxtest::FakeDepthNetwork fake;
    fx::Depth depth{fake.factory(), testClock};
    fxtest::GlObjects beforeInit;
    fx::RenderTarget host;
    fx::Texture input;
};

std::vector<float> rowRamp(float top, float bottom) {
    std::vector<float> values(kDepthPixels);
    for (int y = 0; y < kDepthSide; ++y)
        for (int x = 0; x < kDepthSide; ++x)
            values[size_t(y) * kDepthSide + x] = top + (bottom - top) * float(y) / (kDepthSide - 1);
    return values;
}

// The frame goes to the network top row first, un-premultiplied, only its used
// part; the network's output comes back as the texture, near bright, GL rows.
TEST_F(DepthTest, FrameReachesTheNetworkAndItsOutputTheTexture) {
    // 512 x 512 storage of which 448 x 448 are used; the top half of the used part
    // is half-transparent orange, the bottom half opaque blue, the rest green.
    const fxtest::Rgba orange{0.4f, 0.2f, 0.1f, 0.5f}, blue{0.1f, 0.2f, 0.9f, 1.0f}, green{0, 1, 0, 1};
    std::vector<fxtest::Rgba> pixels(512 * 512, green);
    for (int y = 0; y < 448; ++y)
        for (int x = 0; x < 448; ++x) pixels[size_t(y) * 512 + x] = y >= 224 ? orange : blue;
    setInput(512, 512, pixels);
    const std::vector<float> output = rowRamp(1.0f, 5.0f);
    fake.setOutput(output);

    frame(0.0, 0.875f, 0.875f);
    frame(0.01, 0.875f, 0.875f);
    ASSERT_TRUE(waitForResult(1));
    frame(0.02, 0.875f, 0.875f);
    EXPECT_TRUE(depth.hasImage());

    const std::vector<float> in = fake.lastInput();
    ASSERT_EQ(in.size(), size_t(kDepthPixels) * 3);
    const auto expectPixel = [&](int row, int column, float r, float g, float b) {
        const size_t at = (size_t(row) * kDepthSide + column) * 3;
        EXPECT_NEAR(in[at], r, 2.5f / 255) << row << "," << column;
        EXPECT_NEAR(in[at + 1], g, 2.5f / 255) << row << "," << column;
        EXPECT_NEAR(in[at + 2], b, 2.5f / 255) << row << "," << column;
    };
    for (int column : {0, 100, kDepthSide - 1}) {
        expectPixel(0, column, 0.8f, 0.4f, 0.2f);  // top row: orange / 0.5
        expectPixel(100, column, 0.8f, 0.4f, 0.2f);
        expectPixel(130, column, 0.1f, 0.2f, 0.9f);
        expectPixel(kDepthSide - 1, column, 0.1f, 0.2f, 0.9f);
    }

    std::vector<float> scratch = output;
    fx::DepthRange range;
    fx::smoothDepthRange(range, fx::measureDepthRange(scratch.data()));
    std::vector<uint8_t> expected(kDepthPixels);
    fx::depthToBytes(output.data(), range, expected.data());
    const std::vector<uint8_t> bytes = readDepth();
    EXPECT_EQ(bytes, expected);
    EXPECT_GT(bytes[size_t(kDepthPixels) - 1], 250);  // top: near, bright
    EXPECT_LT(bytes[0], 5);                           // bottom: far, dark
    EXPECT_TRUE(messages().empty());
}

// Exact frames: each frame's own image, whatever the capture spacing; the frame
// waits for the worker.
TEST_F(DepthTest, ExactFramesShowTheirOwnDepth) {
    exact = true;
    const std::vector<float> outputs[] = {rowRamp(1.0f, 3.0f), rowRamp(3.0f, 1.0f), rowRamp(2.0f, 2.5f)};
    std::vector<uint8_t> last;
    for (int i = 0; i < 3; ++i) {
        fake.setOutput(outputs[i]);
        setInput(4, 4, std::vector<fxtest::Rgba>(16, fxtest::Rgba{0.1f * float(i + 1), 0.5f, 0.5f, 1.0f}));
        frame(0.001 * i);
        EXPECT_TRUE(depth.hasImage());
        EXPECT_EQ(depth.stats().results, i + 1);
        EXPECT_NEAR(fake.lastInput()[0], 0.1f * float(i + 1), 2.5f / 255) << "frame " << i;
        const std::vector<uint8_t> bytes = readDepth();
        EXPECT_NE(bytes, last) << "frame " << i;
        last = bytes;
    }
    // The image of the second frame is near at the bottom: the first frame's
    // ramp turned over (GL rows, bottom first).
    fake.setOutput(outputs[1]);
    frame(0.004);
    const std::vector<uint8_t> bytes = readDepth();
    EXPECT_GT(bytes[0], bytes[size_t(kDepthPixels) - 1]);
    EXPECT_TRUE(messages().empty());
}

TEST_F(DepthTest, FirstJobSetsTheRangeAndTheSecondMovesItThirtyPercent) {
    fake.setOutput(std::vector<float>(kDepthPixels, 0.5f));
    frame(0.0);
    frame(0.01);
    ASSERT_TRUE(waitForResult(1));
    frame(0.02);
    // A flat output is 0.3 wide: the range is (0.5, 0.8) and every value is at its near end.
    const std::vector<uint8_t> flat = readDepth();
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](uint8_t b) { return b == 255; }));

    // Spans the moved range, so that the image shows where its ends are.
    const std::vector<float> ramp = rowRamp(0.0f, 3.0f);
    fake.setOutput(ramp);
    frame(0.2);
    frame(0.21);
    ASSERT_TRUE(waitForResult(2));
    frame(0.22);
    std::vector<float> scratch = ramp;
    const fx::DepthRange measured = fx::measureDepthRange(scratch.data());
    const fx::DepthRange moved{0.5f + (measured.lo - 0.5f) * 0.3f, 0.8f + (measured.hi - 0.8f) * 0.3f};
    std::vector<uint8_t> expected(kDepthPixels), unsmoothed(kDepthPixels);
    fx::depthToBytes(ramp.data(), moved, expected.data());
    fx::depthToBytes(ramp.data(), measured, unsmoothed.data());
    ASSERT_NE(expected, unsmoothed);  // the image tells the two ranges apart
    const std::vector<uint8_t> bytes = readDepth();
    ASSERT_EQ(bytes.size(), expected.size());
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_NEAR(bytes[i], expected[i], 1) << i;  // float rounding
}

TEST_F(DepthTest, CapturesAtMostEveryEighthOfASecondUnlessTheClockGoesBack) {
    frame(0.0);
    EXPECT_EQ(lastCapture(), 0.0);
    frame(0.01);  // collects and posts, unless the first frame already did
    EXPECT_FALSE(readBackInFlight());
    ASSERT_TRUE(waitForResult(1));
    frame(0.1);
    EXPECT_EQ(lastCapture(), 0.0);
    EXPECT_FALSE(readBackInFlight());
    frame(0.125);
    EXPECT_EQ(lastCapture(), 0.125);
    frame(0.13);
    ASSERT_TRUE(waitForResult(2));
    frame(0.05);
    EXPECT_EQ(lastCapture(), 0.05);
}

// One read-back at a time and one job at a time: nothing is captured while a job
// waits for the worker, while the worker runs, or while a read-back is in flight.
TEST_F(DepthTest, NoCaptureWhileAJobWaitsTheWorkerIsBusyOrAReadBackIsInFlight) {
    fake.holdWorker();
    frame(0.0);
    frame(0.2);
    ASSERT_TRUE(fake.waitEntered(1));  // the worker took the job and loads its network
    EXPECT_FALSE(jobPending());
    EXPECT_TRUE(workerBusy());
    frame(0.4);
    EXPECT_EQ(lastCapture(), 0.0);
    EXPECT_FALSE(readBackInFlight());

    fake.allow(1);
    ASSERT_TRUE(fake.waitEntered(2));  // and runs it
    EXPECT_FALSE(jobPending());
    EXPECT_TRUE(workerBusy());
    frame(0.6);
    EXPECT_EQ(lastCapture(), 0.0);
    EXPECT_FALSE(readBackInFlight());

    fake.releaseWorker();
    ASSERT_TRUE(waitForResult(1));
    fake.holdWorker();  // the next job, if this frame posts it, stays in the worker
    frame(0.8);
    EXPECT_TRUE(depth.hasImage());
    EXPECT_EQ(lastCapture(), 0.8);

    depth.update(input.id, 1, 1, 1.0, false, host.framebuffer());  // no glFinish: in flight, or posted and held
    const fx::Depth::Stats stats = depth.stats();
    EXPECT_EQ(stats.lastCaptureTime, 0.8);
    EXPECT_TRUE(stats.readBackInFlight || stats.jobPending || stats.workerBusy);
}

// A network that does not load, or a run that throws, skips the job; the worker
// goes on, tries again on the next job (made from the next capture), and each
// kind of failure is reported once, with the exception's reason. Once the
// network works, depth arrives without a tear-down.
TEST_F(DepthTest, FailuresSkipTheJobAndTheNextJobTriesAgain) {
    const struct {
        bool loadFails, runThrows;
        const char* message;
        int runsWhileFailing;
    } cases[] = {{true, false, "depth model failed to load: fake network refused to load", 0},
                 {false, true, "depth frame skipped (exception): fake network failure", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        clearMessages();
        depth.deinitGL();
        ASSERT_TRUE(depth.initGL());
        fake.setLoadFails(c.loadFails);
        fake.setRunThrows(c.runThrows);
        const int runsBefore = fake.runs();
        const int32_t resultsBefore = depth.stats().results;
        const int entered = fake.enteredCount();
        // Two jobs, each captured after the one before was skipped.
        const auto attempts = [&] { return c.loadFails ? fake.enteredCount() - entered : fake.runs() - runsBefore; };
        double t = 0;
        for (; attempts() < 2; t += 0.2) {
            frame(t);
            ASSERT_TRUE(fxtest::eventually([&] { return !workerBusy() && !jobPending(); }));
            ASSERT_LT(t, 100.0);
        }
        waitForMessage(c.message);
        EXPECT_EQ(count(c.message), 1);
        EXPECT_EQ(messages().size(), 1u);
        EXPECT_EQ(fake.runs() - runsBefore, c.runsWhileFailing);
        EXPECT_FALSE(depth.hasImage());
        EXPECT_EQ(depth.stats().results, resultsBefore);

        fake.setLoadFails(false);
        fake.setRunThrows(false);
        frame(t);
        frame(t + 0.01);
        ASSERT_TRUE(waitForResult(resultsBefore + 1));
        frame(t + 0.02);
        EXPECT_TRUE(depth.hasImage());
    }
}

// The network looks at the stop flag between layers, so a tear-down during a
// run waits for one layer, not for the job; the abandoned job publishes nothing.
TEST_F(DepthTest, TearDownStopsTheRunningJobAndReleasesEverything) {
    fake.holdWorker();
    fake.allow(1);  // load passes, run is held
    frame(0.0);
    frame(0.2);
    ASSERT_TRUE(fake.waitEntered(2));
    depth.deinitGL();  // the held run would never end by itself
    EXPECT_EQ(fake.runs(), 0);
    EXPECT_FALSE(depth.hasImage());
    EXPECT_EQ(depth.texture(), 0u);
    EXPECT_EQ(fxtest::liveGlObjects(), beforeInit);  // program, targets, buffer, vertex array
    fx::Depth::Stats stats = depth.stats();
    EXPECT_EQ(stats.results, 0);
    EXPECT_FALSE(stats.readBackInFlight);
    EXPECT_FALSE(stats.jobPending);
    EXPECT_FALSE(stats.workerBusy);

    frame(0.4);  // not set up: nothing happens
    stats = depth.stats();
    EXPECT_EQ(stats.lastCaptureTime, 0.0);
    EXPECT_FALSE(stats.readBackInFlight);
    EXPECT_EQ(depth.texture(), 0u);
    EXPECT_EQ(fxtest::liveGlObjects(), beforeInit);
    fake.releaseWorker();
    ASSERT_TRUE(depth.initGL());
    frame(0.6);
    frame(0.61);
    ASSERT_TRUE(waitForResult(1));
    frame(0.62);
    EXPECT_TRUE(depth.hasImage());
}

// After its idle time without a job the worker ends and frees its network; the
// next frame starts a new one, which loads the network again and delivers depth.
TEST_F(DepthTest, AnIdleWorkerEndsAndTheNextFrameStartsANewOne) {
    frame(0.0);
    frame(0.01);
    ASSERT_TRUE(waitForResult(1));
    ASSERT_EQ(fake.liveEstimators(), 1);

    now = now + fx::kWorkerIdleSeconds - 0.5;
    // Two more readings of the clock: at least one was made after the step, and
    // found the idle time not yet over.
    const int readings = clockReadings;
    ASSERT_TRUE(fxtest::eventually([&] { return clockReadings >= readings + 2; }));
    EXPECT_EQ(fake.liveEstimators(), 1);
    // The worker notes the end of its job on the clock just after publishing it,
    // which may have been after the first step: step past the idle time either way.
    now = now + fx::kWorkerIdleSeconds + 1.0;
    EXPECT_TRUE(fake.waitLiveEstimators(0));

    // The old thread notes that it ended just after freeing the network; a frame
    // that comes between finds it still running and posts to it. Frames that
    // capture nothing new go on until a new worker has delivered the job.
    frame(0.2);
    ASSERT_TRUE(fxtest::eventually([&] {
        frame(0.21);
        return depth.stats().results >= 2;
    }));
    frame(0.22);
    EXPECT_TRUE(depth.hasImage());
    EXPECT_EQ(fake.runs(), 2);
    EXPECT_EQ(fake.liveEstimators(), 1);
}

// Buffers cross between the threads by copy into vectors that keep their
// capacity, and the worker's scratch lives as long as the thread: once warm,
// frames and jobs allocate nothing on either thread.
TEST_F(DepthTest, SteadyStateAllocatesNothing) {
    fake.setOutput(rowRamp(1.0f, 3.0f));
    double t = 0;
    int32_t jobs = 0;
    const auto runJobs = [&](int32_t count) {
        for (const int32_t last = jobs + count; jobs < last; t += 0.2) {
            frame(t);
            frame(t + 0.01);
            if (!waitForResult(++jobs)) return false;
            frame(t + 0.02);
        }
        return true;
    };
    ASSERT_TRUE(runJobs(3));
    const size_t before = fxtest::allocationCount();
    const bool done = runJobs(5);
    const size_t allocations = fxtest::allocationCount() - before;
    ASSERT_TRUE(done);
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(depth.hasImage());
}

// The destructor makes no GL call but must end a running worker (a joinable
// std::thread would terminate the process); the worker frees its network.
TEST_F(DepthTest, DestroyingARunningAnalyserStopsItsWorker) {
    const fxtest::GlObjects before = fxtest::liveGlObjects();
    auto other = std::make_unique<fx::Depth>(fake.factory(), testClock);
    ASSERT_TRUE(other->initGL());
    other->update(input.id, 1, 1, 0.0, false, host.framebuffer());
    ASSERT_TRUE(fake.waitEntered(1));
    EXPECT_EQ(fake.liveEstimators(), 1);
    const fxtest::GlObjects leftover = fxtest::createdSince(before, fxtest::liveGlObjects());
    ASSERT_FALSE(leftover.empty());
    other.reset();
    EXPECT_EQ(fake.liveEstimators(), 0);
    EXPECT_EQ(fxtest::createdSince(before, fxtest::liveGlObjects()), leftover);  // no GL call
    // The read-back's fence stays behind in the context: it has no name to find.
    fxtest::deleteGlObjects(leftover);
}

// The real network wrapper refuses a model that is absent (a build without the
// depth file) or whose tensors are not 224 x 224 (reading its output would run
// past the end): a load failure, reported once in the process with the first
// one's reason, and no image.
TEST_F(DepthTest, MissingOrMisshapenModelIsReportedAsALoadFailure) {
    static const fx::ModelDesc empty{};
    const char* const reported = "depth model failed to load: model has no tensor table";
    clearMessages();
    for (const fx::ModelDesc* model : {&empty, &fx::kSegmentSquare}) {
        fx::Depth refused([model] { return fx::makeDepthNetwork(*model); });
        ASSERT_TRUE(refused.initGL());
        for (double t = 0; t < 0.5; t += 0.05) {
            refused.update(input.id, 1, 1, t, false, host.framebuffer());
            glFinish();
            fx::flushLog();
        }
        waitForMessage(reported);
        EXPECT_EQ(count(reported), 1);
        EXPECT_EQ(messages().size(), 1u);
        EXPECT_FALSE(refused.hasImage());
        EXPECT_EQ(refused.stats().results, 0);
        refused.deinitGL();
    }
    // The second model's reason, which the log no longer repeats.
    try {
        fx::makeDepthNetwork(fx::kSegmentSquare)->load();
        ADD_FAILURE() << "a 256 x 256 model loaded as the depth network";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the network's tensors are not the analyser's 224 x 224");
    }
}

}  // namespace
