#pragma once
// A stand-in for the depth network that the test steers: it can refuse to load
// ("fake network refused to load"), throw from run() ("fake network failure"), and hold the worker inside load() or run() until the test
// lets it pass (a held run() gives up when the worker is asked to stop). It
// records what it was given.
#include "fx/depth/DepthEstimator.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace fxtest {

class FakeDepthNetwork {
public:
    // Estimators made by this factory share the fake's settings and records.
    fx::DepthEstimatorFactory factory();

    void setOutput(const std::vector<float>& values);  // kDepthPixels values, top row first
    void setLoadFails(bool fails);
    void setRunThrows(bool throws);

    // From now on each load() or run() waits for a permit; allow() hands them out.
    void holdWorker();
    void allow(int permits);
    void releaseWorker();  // no more waiting

    // True once load() and run() have been entered `count` times in all.
    bool waitEntered(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    int runs();           // run() calls, those that threw included
    int enteredCount();   // load() and run() calls so far
    int liveEstimators();
    // True once exactly `count` estimators are alive (a worker made or freed one).
    bool waitLiveEstimators(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<float> lastInput();  // kDepthPixels x 3 floats of the last run

private:
    class Estimator;
    // Waits for a permit while held; false when `stop` was set meanwhile.
    bool enter(const std::atomic<bool>* stop);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> output = std::vector<float>(fx::kDepthPixels, 1.0f);
    std::vector<float> input;
    bool loadFails = false;
    bool runThrows = false;
    bool holding = false;
    int permits = 0;
    int entered = 0;
    int runCount = 0;
    int live = 0;
};

}  // namespace fxtest
