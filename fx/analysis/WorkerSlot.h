#pragma once
// One analyser worker: a thread, one job slot handed over under one mutex, and
// one way of stopping and of meeting exceptions. The GL thread posts a job only
// while the worker is idle; the worker takes it, processes it without the lock
// and publishes the result under the lock. Buffers cross by swapping vectors
// inside take and publish, so steady-state jobs allocate nothing.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fx {

// Thrown by a job that gave up part-way because the slot is stopping: nothing
// is published and nothing is reported.
struct WorkerStopped {};

// How long an analyser's worker waits for a job before it ends by itself,
// freeing its networks and scratch; the owner's next frame starts a new one.
constexpr double kWorkerIdleSeconds = 4.0;

// Seconds on the steady clock.
double steadyClockSeconds();

// What an analyser's worker does; every call is made on the worker thread.
class WorkerJobs {
public:
    virtual ~WorkerJobs() = default;
    // Once at thread start, without the lock. False ends the thread.
    virtual bool prepare() { return true; }
    // Under the lock: takes the posted job over.
    virtual void take() = 0;
    // Without the lock: the expensive part.
    virtual void process() = 0;
    // Under the lock: hands the result to the GL side.
    virtual void publish() = 0;
    // After an exception escaped prepare or a job (the worker is idle again).
    // Reports it; true keeps the worker going, false ends the thread.
    virtual bool failed() = 0;
    // When the thread ends, whichever way: frees what the worker kept.
    virtual void retire() {}
};

class WorkerSlot {
public:
    WorkerSlot() = default;
    // Stops the worker.
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // Starts the worker on `jobs` unless it runs, pinning the module first. False,
    // after reporting `failure`, when the thread cannot be started.
    bool start(WorkerJobs& jobs, const char* failure);
    // A worker was started and not stopped (it may have ended idle since).
    bool running() const { return worker.joinable(); }
    // Asks the worker to stop, wakes and joins it, then clears the flags, which
    // discards a job not yet taken. A job in progress finishes first, or ends at
    // its next look at `stopping`. Any thread but the worker.
    void stop();
    // No job waiting and none being processed.
    bool idle();
    // GL side: `fill` writes the job under the lock and returns whether it could;
    // when it did, the job is pending and the worker is woken.
    template <class Fill>
    bool post(Fill&& fill) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!fill()) return false;
            jobPending = true;
        }
        wake.notify_one();
        return true;
    }

    // Set while stop() waits: jobs look at it between steps (a network between
    // layers) and throw WorkerStopped, so a stop waits for one step, not a job.
    std::atomic<bool> stopping{false};

    // A worker that has had no job for idleSeconds (0: never) on `clock` ends by
    // itself, retiring what it kept; the next start() makes a new one. Both are
    // read by the worker: change them only while none runs. The clock may be a
    // host's rather than real time, so the worker reads it at least every 250 ms.
    using Clock = double (*)();
    Clock clock = steadyClockSeconds;
    double idleSeconds = 0.0;

    // Every member below is accessed only with `mutex` held; analysers keep the
    // job and result buffers they exchange under the same mutex.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    bool jobPending = false;
    bool workerBusy = false;
    bool retired = false;  // the worker is ending after its idle time; start() joins it

private:
    void loop(WorkerJobs& jobs);
    // Returns after a stop, a failure that ends the thread, or the idle time.
    void run(WorkerJobs& jobs);

    std::thread worker;
};

}  // namespace fx
