#include "fx/analysis/WorkerSlot.h"

#include "contracts/Log.h"
#include "fx/analysis/Platform.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace fx {
namespace {

constexpr std::chrono::milliseconds kIdlePoll{250};

}  // namespace

void reportFailureOnce(std::atomic<bool>& reported, const char* message, const char* reason) {
    if (!reported.exchange(true)) Log("%s: %s", message, reason);
}

double steadyClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

WorkerSlot::~WorkerSlot() { stop(); }

void WorkerSlot::setIdleRelease(Clock newClock, double seconds) {
    clock = newClock ? std::move(newClock) : Clock(steadyClockSeconds);
    idleSeconds = seconds;
}

bool WorkerSlot::start(WorkerJobs& jobs, const char* failure) {
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (alive) return true;
            joiningEnded = true;
        }
        worker.join();  // it has ended by itself
        std::lock_guard<std::mutex> lock(mutex);
        joiningEnded = false;
    }
    pinModule();
    {
        std::lock_guard<std::mutex> lock(mutex);
        alive = true;
    }
    try {
        worker = std::thread(&WorkerSlot::loop, this, std::ref(jobs));
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        alive = false;
        Log("%s", failure);
        return false;
    }
    return true;
}

bool WorkerSlot::running() {
    std::lock_guard<std::mutex> lock(mutex);
    return alive;
}

void WorkerSlot::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    stopFlag = true;
    wake.notify_all();
    if (worker.joinable()) worker.join();
    stopFlag = false;
    std::lock_guard<std::mutex> lock(mutex);
    workerBusy = false;
    stopRequested = false;
    jobPending = false;
    alive = false;
}

bool WorkerSlot::idle() {
    std::lock_guard<std::mutex> lock(mutex);
    return !jobPending && !workerBusy;
}

void WorkerSlot::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return (!jobPending && !workerBusy) || !alive; });
}

WorkerSlot::Status WorkerSlot::status() {
    std::lock_guard<std::mutex> lock(mutex);
    return {alive, jobPending, workerBusy, joiningEnded};
}

void WorkerSlot::loop(WorkerJobs& jobs) {
    run(jobs);
    jobs.retire();
}

void WorkerSlot::run(WorkerJobs& jobs) {
    // Said under the lock that saw the end, so that a start() from then on
    // makes a new worker instead of counting on this one, and a waiter wakes.
    const auto end = [this] {
        alive = false;
        done.notify_all();
    };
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
                    end();
                    return;
                } else {
                    wake.wait_for(lock, std::min<std::chrono::duration<double>>(
                                            std::chrono::duration<double>(idleSeconds - idle), kIdlePoll));
                }
            }
            if (stopRequested) {
                end();
                return;
            }
            jobPending = false;
            workerBusy = true;
            jobs.take();
        }
        bool published = false;
        try {
            jobs.process();
            // Published and idle under one hold of the lock: whoever sees the
            // worker idle sees the result.
            std::lock_guard<std::mutex> lock(mutex);
            jobs.publish();
            workerBusy = false;
            published = true;
        } catch (const WorkerStopped&) {
        } catch (const std::exception& e) {
            jobs.failed(e.what());
        } catch (...) {
            jobs.failed("an exception of unknown type");
        }
        if (!published) {
            std::lock_guard<std::mutex> lock(mutex);
            workerBusy = false;
        }
        done.notify_all();
        lastJobEnd = clock();
    }
}

}  // namespace fx
