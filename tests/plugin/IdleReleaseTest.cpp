// An instance that stops rendering lets its analysis worker end and frees the
// networks after the idle time, on the plugin's own clock (driven by the test);
// its next frames start a new worker and results flow again. Live heap bytes
// are counted by the test's operator new, which the plugin's allocations (its
// worker's included) go through; threads are counted in /proc.
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/Probe.h"

#include "tests/fx/Eventually.h"
#include "tests/nn/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

constexpr int64_t kFrameNanoseconds = 40000000;
constexpr long long kMegabyte = 1 << 20;

int threadCount() {
    return int(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

class IdleRelease : public fxtest::PluginHostTest {
protected:
    void SetUp() override {
        PluginHostTest::SetUp();
        plugin().setCallObserver(nullptr);  // the state check allocates its report
        auto get = reinterpret_cast<ProbeStateFunction>(plugin().symbol(kProbeStateSymbol));
        ASSERT_NE(get, nullptr);
        probe = get();
        ASSERT_TRUE(output.create(160, 90));
        setPicture(200);
    }
    void TearDown() override {
        input.release();
        output.release();
    }

    fxhost::Plugin& plugin() { return fxtest::loadPlugin(PROBE_SUBJECT_PLUGIN); }

    void setPicture(uint8_t grey) {
        std::vector<uint8_t> pixels(160 * 90 * 4, grey);
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        ASSERT_TRUE(input.create(160, 90, 160, 90, pixels.data()));
    }

    // Frames 40 ms apart on the plugin's clock until `done` holds for the record
    // the effect got (behind the FFGL entry point the worker shows its results
    // only in the frames); false after a minute of real time.
    template <class Done>
    bool renderUntil(void* instance, Done done) {
        fxhost::Frame frame(input, output);
        return fxtest::eventually(
            [&] {
                probe->clockNanoseconds += kFrameNanoseconds;
                EXPECT_EQ(plugin().process(instance, &frame.record), ffgl::kSuccess);
                return done(probe->lastSubject);
            },
            60s);
    }

    ProbeState* probe = nullptr;
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
};

TEST_F(IdleRelease, TheWorkerEndsAndFreesTheNetworksThenComesBackOnTheNextFrames) {
    const int threadsBefore = threadCount();
    fxtest::Instance instance(plugin(), 160, 90);
    ASSERT_TRUE(instance);
    const long long idleBytes = fxtest::liveHeapBytes();

    // Results of the light grey picture: the frame's median luma leaves its default.
    ASSERT_TRUE(renderUntil(instance.get(), [](const fx::SubjectResult& r) { return r.frameLuma[1] > 0.6f; }));
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    EXPECT_GT(fxtest::liveHeapBytes() - idleBytes, 4 * kMegabyte) << "the networks are loaded";

    // No frames for longer than the idle time, while the clock runs on: a job
    // that the last frame posted may end after the jump and starts the idle time
    // from there.
    // The worker reads the clock at least every 250 ms; its thread's end is seen
    // in /proc, which nothing signals.
    probe->clockNanoseconds += 5000000000;
    EXPECT_TRUE(fxtest::eventually(
        [&] {
            probe->clockNanoseconds += kFrameNanoseconds;
            return threadCount() <= threadsBefore;
        },
        30s));
    EXPECT_EQ(threadCount(), threadsBefore);
    // What stays is the GL side's mask buffers and the mask's edge coefficients
    // at the mask grid's size (a little over a megabyte at 16:9), not the networks.
    EXPECT_LT(fxtest::liveHeapBytes() - idleBytes, 2 * kMegabyte);

    // A dark picture now: new results arrive from a new worker.
    input.release();
    setPicture(10);
    ASSERT_TRUE(renderUntil(instance.get(), [](const fx::SubjectResult& r) { return r.frameLuma[1] < 0.1f; }));
    EXPECT_EQ(threadCount(), threadsBefore + 1);
}

}  // namespace
