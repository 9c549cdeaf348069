#include "fx/analysis/WorkerSlot.h"

#include "fx/analysis/Platform.h"
#include "plugin/Log.h"

#include <algorithm>
#include <chrono>

namespace fx {
namespace {

constexpr std::chrono::milliseconds kIdlePoll{250};

}  // namespace

double steadyClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

WorkerSlot::~WorkerSlot() { stop(); }

bool WorkerSlot::start(WorkerJobs& jobs, const char* failure) {
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!retired) return true;
            retired = false;
        }
        worker.join();  // it has ended already
    }
    pinModule();
    try {
        worker = std::thread(&WorkerSlot::loop, this, std::ref(jobs));
    } catch (...) {
        Log("%s", failure);
        return false;
    }
    return true;
}

void WorkerSlot::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    stopping = true;
    wake.notify_all();
    if (worker.joinable()) worker.join();
    stopping = false;
    std::lock_guard<std::mutex> lock(mutex);
    workerBusy = false;
    stopRequested = false;
    jobPending = false;
    retired = false;
}

bool WorkerSlot::idle() {
    std::lock_guard<std::mutex> lock(mutex);
    return !jobPending && !workerBusy;
}

void WorkerSlot::loop(WorkerJobs& jobs) {
    run(jobs);
    jobs.retire();
}

void WorkerSlot::run(WorkerJobs& jobs) {
    try {
        if (!jobs.prepare()) return;
    } catch (...) {
        if (!jobs.failed()) return;
    }
    double lastJobEnd = clock();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A stop request is seen before a pending job, a pending job before
            // the idle time.
            while (!stopRequested && !jobPending) {
                const double idle = clock() - lastJobEnd;
                if (idleSeconds <= 0.0) {
                    wake.wait(lock);
                } else if (idle >= idleSeconds) {
                    // Said under the lock that found no job, so that a start()
                    // from now on makes a new worker instead of counting on this one.
                    retired = true;
                    return;
                } else {
                    wake.wait_for(lock, std::min<std::chrono::duration<double>>(
                                            std::chrono::duration<double>(idleSeconds - idle), kIdlePoll));
                }
            }
            if (stopRequested) return;
            jobPending = false;
            workerBusy = true;
            jobs.take();
        }
        bool goOn = true;
        try {
            jobs.process();
            std::lock_guard<std::mutex> lock(mutex);
            jobs.publish();
            workerBusy = false;
        } catch (const WorkerStopped&) {
            std::lock_guard<std::mutex> lock(mutex);
            workerBusy = false;
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                workerBusy = false;
            }
            goOn = jobs.failed();
        }
        if (!goOn) return;
        lastJobEnd = clock();
    }
}

}  // namespace fx
