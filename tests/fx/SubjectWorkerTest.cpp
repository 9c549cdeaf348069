// The analysis worker with real threads, through its side of the hand-over (the
// slot and the shared block): publishing, stop and failure handling, with
// scripted networks.
#include "contracts/Log.h"
#include "fx/subject/SubjectInput.h"
#include "fx/subject/SubjectWorker.h"
#include "nn/Model.h"
#include "tests/fx/Eventually.h"
#include "tests/fx/SubjectFakeNetworks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> logged;
void keepMessage(const char* text) { logged.emplace_back(text); }

// The worker's clock, moved by the tests only: it never reaches the idle time
// unless a test says so. Each reading is counted, so that a test can wait until
// the worker has looked at the clock.
std::atomic<double> now{1000.0};
std::atomic<int> clockReadings{0};
double testClock() {
    ++clockReadings;
    return now.load();
}

class SubjectWorker : public ::testing::Test {
protected:
    void SetUp() override {
        logged.clear();
        fx::setLogCallback(&keepMessage);
        fx::flushLog();  // this thread receives the worker's messages
        shared.slot.setIdleRelease(testClock, fx::kWorkerIdleSeconds);
        ASSERT_TRUE(shared.slot.start(worker, "cannot start"));
    }
    void TearDown() override {
        script->setHold(false);
        shared.slot.stop();
        fx::setLogCallback(nullptr);
    }

    // An opaque grey analysis image with the script's person, optionally
    // followed by a face crop.
    void post(int32_t width = 256, int32_t height = 144, bool face = false) {
        std::vector<uint8_t> bytes = fxtest::personPicture(width, height, script->person);
        bytes.resize(bytes.size() + (face ? fx::kFaceCropBytes : 0), 128);
        const float roi[4] = {0.4f, 0.5f, 0.2f, 0.3f};
        ASSERT_TRUE(shared.postJob(bytes.data(), bytes.size(), width, height, face, roi));
    }

    uint64_t resultSeq() {
        return shared.slot.locked([&] { return shared.resultSeq; });
    }
    // Runs the checks with the shared block locked, as the GL side reads it.
    template <class Check>
    void withShared(Check&& check) {
        shared.slot.locked(check);
    }

    int scriptCount(int fxtest::NetworkScript::*count) {
        std::lock_guard<std::mutex> lock(script->mutex);
        return (*script).*count;
    }

    // The worker publishes and becomes idle under one hold of the mutex.
    bool waitUntilIdle() {
        return fxtest::eventually([&] { return shared.slot.idle(); }, 30s);
    }

    std::shared_ptr<fxtest::NetworkScript> script = std::make_shared<fxtest::NetworkScript>();
    fx::SubjectExchange shared;
    fx::SubjectWorker worker{shared, fxtest::scriptedNetworks(script)};
};

TEST_F(SubjectWorker, PublishesMaskAndRecord) {
    post();
    ASSERT_TRUE(waitUntilIdle());
    withShared([&] {
        EXPECT_EQ(shared.resultSeq, 1u);
        EXPECT_EQ(shared.publishedMaskWidth, 256);
        EXPECT_EQ(shared.publishedMaskHeight, 144);
        ASSERT_EQ(shared.publishedMask.size(), 256u * 144u);
        // The person spans rows 0.2..0.9 from the top: GL row 100 is inside; GL
        // row 0 (the bottom) lies beyond the margin around her box, where
        // nothing of any analysis reaches the mask; row 6 within it, at the
        // network's value for "no person".
        EXPECT_EQ(shared.publishedMask[100 * 256 + 128], 242);
        EXPECT_EQ(shared.publishedMask[128], 0);
        EXPECT_EQ(shared.publishedMask[6 * 256 + 128], 5);  // 0.02 x 255
        EXPECT_EQ(shared.publishedMask[100 * 256 + 5], 0);  // far to her left
        EXPECT_TRUE(shared.published.hasPerson);
        EXPECT_NEAR(shared.published.box[0], 0.4f, 1.0f / 256);
        EXPECT_NEAR(shared.published.box[3], 0.8f, 1.0f / 144);
        EXPECT_FALSE(shared.published.hasFace);
        // With a person, the next face crop moves to the head: a square of
        // 4.2 head radii at the frame's aspect.
        const float side = 4.2f * shared.published.headRadius;
        EXPECT_NEAR(shared.nextFaceRoi[3], side, 1e-6f);
        EXPECT_NEAR(shared.nextFaceRoi[2], side / (16.0f / 9.0f), 1e-6f);
        EXPECT_NEAR(shared.nextFaceRoi[0] + shared.nextFaceRoi[2] / 2, shared.published.head[0], 1e-6f);
    });
    EXPECT_FALSE(shared.slot.status().jobPending);
    EXPECT_FALSE(shared.slot.status().workerBusy);
}

TEST_F(SubjectWorker, NoPersonKeepsTheNextFaceCrop) {
    script->personValue = 0.3f;
    post();
    ASSERT_TRUE(waitUntilIdle());
    withShared([&] {
        EXPECT_EQ(shared.resultSeq, 1u);
        EXPECT_FALSE(shared.published.hasPerson);
        const float start[4] = {0.35f, 0.55f, 0.3f, 0.3f};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(shared.nextFaceRoi[i], start[i]);
    });
}

TEST_F(SubjectWorker, FaceStageRunsForJobsWithACrop) {
    post(256, 256, true);
    ASSERT_TRUE(waitUntilIdle());
    withShared([&] {
        ASSERT_TRUE(shared.published.hasFace);
        // One run confirms the performer found, one reads the face crop.
        EXPECT_EQ(script->faceRuns, 2);
        // The scripted face sits in the middle of the crop (0.4, 0.5, 0.2, 0.3),
        // a quarter of it wide and high.
        const float expected[4] = {0.4f + 0.375f * 0.2f, 0.5f + 0.375f * 0.3f, 0.4f + 0.625f * 0.2f,
                                   0.5f + 0.625f * 0.3f};
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(shared.published.face[i], expected[i], 1e-6f) << i;
        // The next crop is centred on the face.
        EXPECT_NEAR(shared.nextFaceRoi[1] + shared.nextFaceRoi[3] / 2, 0.65f, 1e-6f);
    });
    // A confirmed performer and a job without a face crop: no face run.
    post(256, 256, false);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(scriptCount(&fxtest::NetworkScript::faceRuns), 2);
}

// A held run stands for a network that would take as long as the test likes:
// stopWorker returning at all shows that it waits for one layer, not the run.
TEST_F(SubjectWorker, StopDuringAJobEndsItAtTheNextLayerUnpublished) {
    script->setHold(true);
    post();
    ASSERT_TRUE(script->waitForRuns(1));
    shared.slot.stop();
    EXPECT_FALSE(shared.slot.running());
    EXPECT_EQ(scriptCount(&fxtest::NetworkScript::stoppedRuns), 1);
    EXPECT_FALSE(shared.slot.stopping());
    EXPECT_EQ(resultSeq(), 0u);
    const fx::WorkerSlot::Status status = shared.slot.status();
    EXPECT_FALSE(status.running || status.jobPending || status.workerBusy);
    EXPECT_TRUE(logged.empty());  // a stop is no failure
}

TEST_F(SubjectWorker, JobNotYetTakenIsDiscardedByAStop) {
    script->setHold(true);
    post();
    ASSERT_TRUE(script->waitForRuns(1));
    post();  // waits behind the running job
    shared.slot.stop();
    EXPECT_EQ(resultSeq(), 0u);
    EXPECT_EQ(scriptCount(&fxtest::NetworkScript::segmentRuns), 1);
    EXPECT_FALSE(shared.slot.status().jobPending);
}

// After its idle time without a job the worker ends and frees its networks; the
// next frame's start makes a new one, which loads them again for its first job.
TEST_F(SubjectWorker, AnIdleWorkerEndsAndTheNextStartMakesANewOne) {
    post();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(resultSeq(), 1u);
    now = now + fx::kWorkerIdleSeconds - 0.5;
    // Two more readings of the clock: at least one was made after the step, and
    // found the idle time not yet over.
    const int readings = clockReadings;
    ASSERT_TRUE(fxtest::eventually([&] { return clockReadings >= readings + 2; }, 30s));
    EXPECT_TRUE(shared.slot.running());
    EXPECT_EQ(scriptCount(&fxtest::NetworkScript::networksFreed), 0);

    // The worker notes the end of its job on the clock just after publishing it,
    // which may have been after the first step: step past the idle time either way.
    // It says it is ending before it frees its networks.
    now = now + fx::kWorkerIdleSeconds + 1.0;
    ASSERT_TRUE(fxtest::eventually([&] { return scriptCount(&fxtest::NetworkScript::networksFreed) == 1; }, 30s));
    ASSERT_FALSE(shared.slot.running());

    ASSERT_TRUE(shared.slot.start(worker, "cannot start"));
    post();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(resultSeq(), 2u);
    EXPECT_EQ(scriptCount(&fxtest::NetworkScript::networksMade), 2);
    EXPECT_TRUE(shared.slot.running());
}

TEST_F(SubjectWorker, ExceptionIsReportedOnceAndTheWorkerGoesOn) {
    script->failingRuns = 2;
    for (int job = 0; job < 3; ++job) {
        post();
        ASSERT_TRUE(waitUntilIdle());
    }
    EXPECT_EQ(resultSeq(), 1u);  // only the third job got through
    fx::flushLog();
    EXPECT_EQ(logged, std::vector<std::string>{"analysis frame skipped (exception): scripted failure"});

    // A later failure, even of another analyser's worker, stays silent.
    fx::SubjectExchange otherShared;
    fx::SubjectWorker other{otherShared, fxtest::scriptedNetworks(script)};
    script->failingRuns = 1;
    ASSERT_TRUE(otherShared.slot.start(other, "cannot start"));
    std::vector<uint8_t> bytes(256 * 144 * 4, 0);
    const float roi[4] = {};
    ASSERT_TRUE(otherShared.postJob(bytes.data(), bytes.size(), 256, 144, false, roi));
    ASSERT_TRUE(script->waitForRuns(4));
    otherShared.slot.stop();
    fx::flushLog();
    EXPECT_EQ(logged.size(), 1u);
}

TEST_F(SubjectWorker, MalformedJobsAreSkipped) {
    struct Case {
        int32_t width, height;
        size_t bytes;
        bool face;
    };
    // Too few bytes for the image, for the face crop, and sizes no network takes.
    for (const Case& c : {Case{256, 144, 1000, false}, Case{256, 144, 256 * 144 * 4, true}, Case{0, 144, 16, false},
                          Case{-4, 144, 16, false}}) {
        std::vector<uint8_t> bytes(c.bytes, 9);
        const float roi[4] = {};
        ASSERT_TRUE(shared.postJob(bytes.data(), bytes.size(), c.width, c.height, c.face, roi));
        ASSERT_TRUE(waitUntilIdle());
    }
    EXPECT_EQ(resultSeq(), 0u);
    EXPECT_EQ(script->segmentRuns, 0);
    post();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(resultSeq(), 1u);
}

TEST_F(SubjectWorker, ModelThatFailsToLoadSkipsTheJob) {
    shared.slot.stop();
    // A model whose only layer reads a tensor that does not exist.
    static const fx::TensorShape tensors[] = {{1, 144, 256, 3}, {1, 144, 256, 1}};
    static const fx::LayerDesc layers[] = {{static_cast<uint32_t>(fx::LayerKind::Relu), 7, -1, 1, {}}};
    static const fx::ModelDesc broken = {tensors, 2, layers, 1, nullptr, 0, 0, 1, -1, 1};
    fx::SubjectWorker brokenWorker{shared, [] { return fx::makeModelNetworks(broken, broken, broken); }};
    ASSERT_TRUE(shared.slot.start(brokenWorker, "cannot start"));
    for (int job = 0; job < 2; ++job) {
        post();
        ASSERT_TRUE(waitUntilIdle());
    }
    EXPECT_EQ(resultSeq(), 0u);
    EXPECT_TRUE(shared.slot.running());
    // The report is once per process: an earlier test in this process may have
    // used it up. It names the network and says what the engine found wrong.
    fx::flushLog();
    EXPECT_LE(logged.size(), 1u);
    for (const std::string& text : logged)
        EXPECT_EQ(text,
                  "analysis frame skipped (exception): wide segmentation network failed to load: layer 0 (Relu): "
                  "input tensor 7 out of range");
    shared.slot.stop();  // before its worker goes out of scope
}

}  // namespace
