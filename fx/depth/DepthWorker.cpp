// The depth analyser's worker: one job at a time, network run outside the lock,
// result published by copy under it.
#include "contracts/Log.h"
#include "fx/depth/Depth.h"
#include "fx/depth/DepthJob.h"

#include <atomic>
#include <stdexcept>

namespace fx {
namespace {

// Each reported once per process, whichever instance meets it first.
std::atomic<bool> loadFailureReported{false};
std::atomic<bool> exceptionReported{false};

struct NetworkUnavailable {};

}  // namespace

void DepthWorker::take() { job.swap(owner.jobPixels); }

void DepthWorker::process() {
    if (!estimator) {
        // Made on the first job, and again on a later one when it failed.
        estimator = owner.makeEstimator();
        if (!estimator || !estimator->load()) {
            estimator.reset();
            throw NetworkUnavailable{};
        }
        scratch.resize(kDepthPixels);
        bytes.resize(kDepthPixels);
    }
    if (!runDepthJob(*estimator, job.data(), owner.slot.stopping(), owner.depthRange, scratch.data(), bytes.data()))
        throw WorkerStopped{};
}

void DepthWorker::publish() {
    owner.publishedDepth.assign(bytes.begin(), bytes.end());
    ++owner.resultSeq;
}

void DepthWorker::failed() {
    if (!estimator) {
        if (!loadFailureReported.exchange(true)) Log("depth model failed to load");
    } else if (!exceptionReported.exchange(true)) {
        Log("depth frame skipped (exception)");
    }
}

void DepthWorker::retire() {
    estimator.reset();
    job = {};
    scratch = {};
    bytes = {};
}

}  // namespace fx
