// The analysers' shared worker slot, driven with real threads by a scripted job
// whose processing waits on a gate the test opens: no sleeps, no private state.
#include "fx/analysis/CaptureCadence.h"
#include "fx/analysis/WorkerSlot.h"
#include "tests/fx/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// Jobs are integers; processing doubles them. Each processing step waits until
// the test opens the gate for it; a job of -1 throws a std::runtime_error, one of
// -2 something that is no std::exception.
class ScriptedJobs final : public fx::WorkerJobs {
public:
    // GL-side view of the shared block (under the slot's mutex).
    int posted = 0;
    std::vector<int> published;

    // The slot's stop flag, looked at while a step waits for the gate.
    const std::atomic<bool>* stopping = nullptr;

    void take() override { taken = posted; }
    void process() override {
        note([this] {
            ++entered;
            // What an analyser makes on its thread's first job.
            if (!made) ++prepared;
            made = true;
        });
        std::unique_lock<std::mutex> lock(gateMutex);
        // Like a network between layers, a step that has not been let through
        // gives up when the slot stops.
        while (opened <= processed) {
            if (stopping && *stopping) throw fx::WorkerStopped{};
            gateChanged.wait_for(lock, std::chrono::milliseconds(5));
        }
        ++processed;
        if (taken == -1) throw std::runtime_error("scripted failure");
        if (taken == -2) throw taken;
        result = taken * 2;
    }
    void publish() override {
        published.push_back(result);
        note([this] { ++publishes; });
    }
    void failed(const char* reason) override {
        note([&] { failures.emplace_back(reason); });
    }
    void retire() override {
        note([this] {
            ++retired;
            made = false;
        });
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [this] { return !holdRetire; });
    }

    // retire() waits while this is set.
    void setHoldRetire(bool hold) {
        std::lock_guard<std::mutex> lock(gateMutex);
        holdRetire = hold;
        gateChanged.notify_all();
    }
    // Lets one more processing step finish.
    void open() {
        std::lock_guard<std::mutex> lock(gateMutex);
        ++opened;
        gateChanged.notify_all();
    }
    // Waits until `done` holds of the counters (under the gate's mutex).
    template <class Done>
    bool waitFor(Done&& done, std::chrono::milliseconds patience = kPatience) {
        std::unique_lock<std::mutex> lock(gateMutex);
        return gateChanged.wait_for(lock, patience, [&] { return done(); });
    }

    int prepared = 0, entered = 0, publishes = 0, retired = 0;
    std::vector<std::string> failures;  // the reasons failed() was given

private:
    template <class Change>
    void note(Change&& change) {
        std::lock_guard<std::mutex> lock(gateMutex);
        change();
        gateChanged.notify_all();
    }

    int taken = 0, result = 0;
    bool made = false;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    int opened = 0, processed = 0;
    bool holdRetire = false;
};

// The slot's clock in the tests that reach its idle time.
std::atomic<double> testNow{0.0};
double testClock() { return testNow.load(); }

class AnalysisWorker : public ::testing::Test {
protected:
    AnalysisWorker() { jobs.stopping = &slot.stopping(); }
    // The worker uses `jobs`, which goes first: it is stopped here, whatever
    // the test left held.
    ~AnalysisWorker() override {
        jobs.setHoldRetire(false);
        slot.stop();
    }
    void post(int job) {
        ASSERT_TRUE(slot.post([&] {
            jobs.posted = job;
            return true;
        }));
    }
    std::vector<int> published() {
        return slot.locked([&] { return jobs.published; });
    }
    // Waits until the worker has published `count` results and is idle again:
    // it publishes and becomes idle under one hold of the slot's mutex.
    bool waitIdleWith(int count) {
        return jobs.waitFor([&] { return jobs.publishes >= count; }) && slot.idle();
    }

    fx::WorkerSlot slot;
    ScriptedJobs jobs;
};

TEST_F(AnalysisWorker, JobIsTakenProcessedOutsideTheLockAndPublished) {
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    EXPECT_TRUE(slot.running());
    EXPECT_TRUE(slot.idle());
    post(21);
    ASSERT_TRUE(jobs.waitFor([&] { return jobs.entered == 1; }));
    // Busy while processing, yet the lock is free: the GL side can look.
    EXPECT_FALSE(slot.idle());
    jobs.open();
    ASSERT_TRUE(waitIdleWith(1));
    EXPECT_EQ(published(), std::vector<int>{42});
    EXPECT_EQ(jobs.prepared, 1);
    // A second start while running is a no-op.
    EXPECT_TRUE(slot.start(jobs, "cannot start"));
    EXPECT_EQ(jobs.prepared, 1);
}

TEST_F(AnalysisWorker, StopLetsTheJobInProgressFinishAndDiscardsTheOneNotTaken) {
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    post(1);
    ASSERT_TRUE(jobs.waitFor([&] { return jobs.entered == 1; }));
    post(2);  // waits: the worker is busy with the first
    jobs.open();
    slot.stop();
    EXPECT_FALSE(slot.running());
    // The first job finished; the second is dropped, untaken or stopped at its
    // next step, whichever the worker had reached when the stop came.
    EXPECT_EQ(published(), std::vector<int>{2});
    EXPECT_LE(jobs.entered, 2);
    EXPECT_EQ(jobs.retired, 1);
    EXPECT_TRUE(slot.idle());  // flags cleared: the discarded job is gone
    // The slot starts again and works.
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    post(5);
    jobs.open();
    ASSERT_TRUE(waitIdleWith(2));
    EXPECT_EQ(published(), (std::vector<int>{2, 10}));
    EXPECT_EQ(jobs.prepared, 2);
}

// A job that throws is reported with the exception's reason and skipped; the
// worker stays alive and takes the next job, and an owner waiting for it is
// woken either way.
TEST_F(AnalysisWorker, AFailedJobIsReportedAndTheWorkerTakesTheNext) {
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    post(-1);
    jobs.open();
    slot.waitUntilIdle();
    EXPECT_EQ(jobs.failures, std::vector<std::string>{"scripted failure"});
    EXPECT_TRUE(slot.running());
    post(-2);
    jobs.open();
    slot.waitUntilIdle();
    EXPECT_EQ(jobs.failures, (std::vector<std::string>{"scripted failure", "an exception of unknown type"}));
    EXPECT_TRUE(slot.running());
    post(4);
    jobs.open();
    slot.waitUntilIdle();
    EXPECT_EQ(published(), std::vector<int>{8});
    EXPECT_EQ(jobs.prepared, 1);
}

// An owner that waits for its job is released when the worker ends without
// doing it: stopped from another thread, or never started.
TEST_F(AnalysisWorker, WaitingForTheWorkerEndsWhenNoWorkerIsLeft) {
    slot.waitUntilIdle();  // nothing posted, no worker: returns at once
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    post(1);
    ASSERT_TRUE(jobs.waitFor([&] { return jobs.entered == 1; }));
    std::thread stopper([&] { slot.stop(); });
    slot.waitUntilIdle();
    stopper.join();
    EXPECT_FALSE(slot.running());
    EXPECT_EQ(published(), std::vector<int>{});
}

// Once an idle worker has decided to end, the next start makes a new one even
// while the old one still frees what it kept, so the job posted after that
// start is taken at once, not a frame later.
TEST_F(AnalysisWorker, AStartWhileAnIdleWorkerRetiresMakesANewOne) {
    testNow = 0.0;
    slot.setIdleRelease(testClock, 1.0);
    jobs.setHoldRetire(true);
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    // Moved on until the worker ends, however late it first read the clock.
    bool retired = false;
    for (int i = 0; i < 3000 && !retired; ++i) {
        testNow = testNow + 2.0;
        retired = jobs.waitFor([&] { return jobs.retired == 1; }, std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(retired);

    // The old worker is held inside retire(): a start that trusted it would
    // leave the job below to nobody. It is let go once the start below waits
    // for it, so the start always comes while it retires.
    std::thread releaser([&] {
        EXPECT_TRUE(fxtest::eventually([&] { return slot.status().joiningEnded; }))
            << "the start did not wait for the retiring worker";
        jobs.setHoldRetire(false);
    });
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    releaser.join();
    post(3);  // the clock stands still: the new worker waits for it
    jobs.open();
    ASSERT_TRUE(waitIdleWith(1));
    EXPECT_EQ(published(), std::vector<int>{6});
    EXPECT_EQ(jobs.prepared, 1);  // the first worker never had a job
}

TEST_F(AnalysisWorker, AFillThatFailsPostsNothing) {
    ASSERT_TRUE(slot.start(jobs, "cannot start"));
    EXPECT_FALSE(slot.post([] { return false; }));
    EXPECT_TRUE(slot.idle());
}

TEST(CaptureCadence, DueAtTheStartAfterTheIntervalAndWhenTheClockGoesBack) {
    fx::CaptureCadence cadence{0.125};
    EXPECT_TRUE(cadence.due(5.0));  // no capture yet
    cadence.captured(5.0);
    const struct {
        double time;
        bool due;
    } cases[] = {{5.0, false}, {5.1, false}, {5.125, true}, {6.0, true}, {4.9, true}};
    for (const auto& c : cases) EXPECT_EQ(cadence.due(c.time), c.due) << c.time;
    cadence.reset();
    EXPECT_TRUE(cadence.due(5.01));
}

}  // namespace
