// An analyser's capture sequence in the real GL context with a real worker
// thread: the shrink passes of a capture reach the worker's job packed one after
// another, and a capture counts for the cadence when its read-back starts.
#include "fx/analysis/FrameCapture.h"
#include "fx/gl/Program.h"
#include "tests/fx/GlTest.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The worker publishes each job's bytes as they came.
class CopyJobs final : public fx::WorkerJobs {
public:
    // Under the slot's lock.
    std::vector<uint8_t> job;
    std::vector<std::vector<uint8_t>> published;

    void take() override { working.swap(job); }
    void process() override {}
    void publish() override { published.push_back(working); }
    void failed(const char*) override {}

private:
    std::vector<uint8_t> working;
};

struct Held {
    std::size_t bytes = 0;
    std::size_t packedBytes() const { return bytes; }
};

// Nearest samples of the frame's part uRoi at each output pixel's centre.
const char* const kSampleBody = R"(
uniform vec4 uRoi;
void main() { fragColor = texture(uIn, (uRoi.xy + vUV * uRoi.zw) * uMax); }
)";

class FrameCaptureTest : public fxtest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(frame.create(4, 1, GL_RGBA8, false, false, kFramePixels));
        ASSERT_TRUE(program.build(fx::fullScreenVertexShader, fx::fragmentSource(kSampleBody).c_str(), "sample"));
        ASSERT_TRUE(whole.create(4, 1, GL_RGBA8, false, false));
        ASSERT_TRUE(rightHalf.create(2, 1, GL_RGBA8, false, false));
        captures.create(kPackedBytes);
        ASSERT_TRUE(slot.start(jobs, "cannot start"));
    }
    void TearDown() override {
        slot.stop();
        captures.release();
        whole.release();
        rightHalf.release();
        vertexArray.release();
        program.release();
        frame.release();
        GlTest::TearDown();
    }

    // One frame at `time`; `capturable` false stands for a capture whose target
    // could not be made.
    void update(double time, bool exact, bool capturable = true) {
        captures.update(
            slot, exact, time,
            [&](int ringSlot) {
                ++attempts;
                if (!capturable) return false;
                const float rightRoi[4] = {0.5f, 0, 0.5f, 1};
                captures.start(ringSlot, {program, vertexArray, frame.id, 0, 1, 1},
                               {{whole, fx::kWholeFrame}, {rightHalf, rightRoi}}, Held{kPackedBytes}, time, 0);
                return true;
            },
            [&] {
                captures.collect(slot, [&](const uint8_t* bytes, std::size_t size, const Held&) {
                    jobs.job.assign(bytes, bytes + size);
                    return true;
                });
            });
    }
    std::vector<std::vector<uint8_t>> published() {
        return slot.locked([&] { return jobs.published; });
    }

    static constexpr uint8_t kFramePixels[16] = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43};
    // The whole frame, then its right half.
    static constexpr std::size_t kPackedBytes = (4 + 2) * 4;
    const std::vector<uint8_t> expectedJob = {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33,
                                              40, 41, 42, 43, 30, 31, 32, 33, 40, 41, 42, 43};

    fx::Texture frame;
    fx::Program program;
    fx::VertexArray vertexArray;
    fx::RenderTarget whole, rightHalf;
    fx::FrameCapture<1, Held> captures{0.125};
    CopyJobs jobs;
    fx::WorkerSlot slot;
    int attempts = 0;
};

// Exact frames: the frame's own capture is drawn, read back and through the
// worker before update returns.
TEST_F(FrameCaptureTest, ExactFramesHandTheirOwnCaptureToTheWorkerBeforeReturning) {
    update(5.0, true);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(captures.lastCaptureTime(), 5.0);
    EXPECT_EQ(captures.inFlight(), 0);
    EXPECT_EQ(published(), std::vector<std::vector<uint8_t>>{expectedJob});
    update(5.01, true);  // not due live, captured all the same
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(published().size(), 2u);
}

// Live: a capture counts when its read-back starts, finished or not; one that
// could not be made does not count, and the next frame tries again.
TEST_F(FrameCaptureTest, ACaptureCountsWhenItsReadBackStarts) {
    update(1.0, false, false);
    EXPECT_EQ(attempts, 1);
    EXPECT_LT(captures.lastCaptureTime(), 0);
    EXPECT_EQ(captures.inFlight(), 0);

    update(1.01, false);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(captures.lastCaptureTime(), 1.01);
    glFinish();
    update(1.02, false);  // collects the read-back unless the frame before did; not due
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(captures.inFlight(), 0);
    slot.waitUntilIdle();
    EXPECT_EQ(published(), std::vector<std::vector<uint8_t>>{expectedJob});

    update(1.2, false);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(captures.lastCaptureTime(), 1.2);
}

}  // namespace
