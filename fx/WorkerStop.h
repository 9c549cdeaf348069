#pragma once
// Stopping an analyser's worker thread: the analysers hand jobs to one worker
// under one mutex with the same three flags, and stop it the same way.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fx {

// Asks the worker to stop, wakes it and joins it, then clears the flags, which
// discards a job not yet taken. A job in progress finishes first, or, when the
// worker checks `stopping` (set for the wait), ends at its next check. Must not
// be called from the worker itself.
inline void stopAndJoinWorker(std::thread& worker, std::mutex& mutex, std::condition_variable& wake,
                              bool& stopRequested, bool& jobPending, bool& workerBusy,
                              std::atomic<bool>* stopping = nullptr) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
    }
    if (stopping) stopping->store(true);
    wake.notify_all();
    if (worker.joinable()) worker.join();
    if (stopping) stopping->store(false);
    std::lock_guard<std::mutex> lock(mutex);
    workerBusy = false;
    stopRequested = false;
    jobPending = false;
}

}  // namespace fx
