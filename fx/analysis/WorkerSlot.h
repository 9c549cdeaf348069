#pragma once
// One analyser worker: a thread, one job slot handed over under one mutex, and
// one way of stopping and of meeting exceptions. The GL thread posts a job only
// while the worker is idle; the worker takes it, processes it without the lock
// and publishes the result under the lock. Buffers cross by swapping vectors
// inside take and publish, so steady-state jobs allocate nothing.
#include <atomic>
#include <condition_variable>
#include <functional>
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

// How an analyser reports a failed job: logs "<message>: <reason>" unless
// `reported` was already set, so that each kind of failure reaches the host's
// log once per process, with the reason it first had. `message` is the text
// hosts and tests look for; the reason says what went wrong.
void reportFailureOnce(std::atomic<bool>& reported, const char* message, const char* reason);

// What an analyser's worker does; every call is made on the worker thread.
class WorkerJobs {
public:
    virtual ~WorkerJobs() = default;
    // Under the lock: takes the posted job over.
    virtual void take() = 0;
    // Without the lock: the expensive part. Networks are made here, on the first
    // job that needs them, and made again on a later job when making one failed.
    virtual void process() = 0;
    // Under the lock: hands the result to the GL side.
    virtual void publish() = 0;
    // Without the lock, after an exception escaped a job: reports it (once per
    // process, through reportFailureOnce) with `reason`, the exception's what().
    // The job is skipped and the worker takes the next one.
    virtual void failed(const char* reason) = 0;
    // When the thread ends, whichever way: frees what the worker kept.
    virtual void retire() {}
};

class WorkerSlot {
public:
    // A clock in seconds; it may be a host's rather than real time.
    using Clock = std::function<double()>;

    WorkerSlot() = default;
    // Stops the worker.
    ~WorkerSlot();
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // A worker that has had no job for `seconds` (0: never) on `clock` ends by
    // itself, retiring what it kept; the next start() makes a new one. Only while
    // no worker runs. The worker reads the clock at least every 250 ms.
    void setIdleRelease(Clock clock, double seconds);

    // Starts the worker on `jobs` unless one is alive, pinning the module first.
    // False, after reporting `failure`, when the thread cannot be started.
    bool start(WorkerJobs& jobs, const char* failure);
    // A worker thread is alive: started, not stopped, not ended by itself.
    bool running();
    // Asks the worker to stop, wakes and joins it, then clears the flags, which
    // discards a job not yet taken. A job in progress finishes first, or ends at
    // its next look at stopping(). Any thread but the worker.
    void stop();
    // No job waiting and none being processed.
    bool idle();
    // Waits until the worker is idle or no worker is alive to finish the job.
    // Only for owners asked to analyse each frame before drawing it; live
    // rendering never waits for the worker.
    void waitUntilIdle();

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
    // Runs `use` with the lock held: the block an analyser shares with its worker
    // is read and written only inside.
    template <class Use>
    decltype(auto) locked(Use&& use) {
        std::lock_guard<std::mutex> lock(mutex);
        return use();
    }

    // Where the hand-over stands, for tests and benchmarks.
    struct Status {
        bool running = false;
        bool jobPending = false;
        bool workerBusy = false;
        // A start() waits for a worker that ended by itself to finish retiring.
        bool joiningEnded = false;
    };
    Status status();

    // Set while stop() waits: jobs look at it between steps (a network between
    // layers) and throw WorkerStopped, so a stop waits for one step, not a job.
    const std::atomic<bool>& stopping() const { return stopFlag; }

private:
    void loop(WorkerJobs& jobs);
    // Returns after a stop or the idle time.
    void run(WorkerJobs& jobs);

    Clock clock = steadyClockSeconds;
    double idleSeconds = 0.0;
    std::atomic<bool> stopFlag{false};

    // Guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable wake;  // a job or a stop for the worker
    std::condition_variable done;  // the worker became idle or ended
    bool stopRequested = false;
    bool jobPending = false;
    bool workerBusy = false;
    bool alive = false;  // cleared by a worker that ends by itself; start() then joins it
    bool joiningEnded = false;

    std::thread worker;
};

}  // namespace fx
