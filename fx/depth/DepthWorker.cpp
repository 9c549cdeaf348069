// The depth analyser's worker: one job at a time, network run outside the lock,
// result published by copy under it.
#include "contracts/Log.h"
#include "fx/depth/Depth.h"
#include "fx/depth/DepthJob.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <utility>

namespace fx {
namespace {

// Each reported once per process, whichever instance meets it first.
std::atomic<bool> loadFailureReported{false};
std::atomic<bool> exceptionReported{false};

}  // namespace

void DepthWorker::take() { job.swap(owner.jobPixels); }

void DepthWorker::process() {
    if (!estimator) {
        // Made on the first job, and again on a later one when it failed; kept
        // only once it has loaded, which is how failed() tells the two apart.
        std::unique_ptr<DepthEstimator> made = owner.makeEstimator();
        if (!made) throw std::runtime_error("no depth network was made");
        made->load();
        estimator = std::move(made);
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

void DepthWorker::failed(const char* reason) {
    if (!estimator)
        reportFailureOnce(loadFailureReported, "depth model failed to load", reason);
    else
        reportFailureOnce(exceptionReported, "depth frame skipped (exception)", reason);
}

void DepthWorker::retire() {
    estimator.reset();
    job = {};
    scratch = {};
    bytes = {};
}

}  // namespace fx
