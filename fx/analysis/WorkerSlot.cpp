#include "fx/analysis/WorkerSlot.h"

#include "fx/analysis/Platform.h"
#include "plugin/Log.h"

namespace fx {

WorkerSlot::~WorkerSlot() { stop(); }

bool WorkerSlot::start(WorkerJobs& jobs, const char* failure) {
    if (worker.joinable()) return true;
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
    wake.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(mutex);
    workerBusy = false;
    stopRequested = false;
    jobPending = false;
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
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A stop request is seen before a pending job.
            wake.wait(lock, [this] { return stopRequested || jobPending; });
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
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                workerBusy = false;
            }
            goOn = jobs.failed();
        }
        if (!goOn) return;
    }
}

}  // namespace fx
