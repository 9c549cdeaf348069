// The depth analyser's worker: one job at a time, network run outside the lock,
// result published by copy under it.
#include "fx/depth/Depth.h"
#include "fx/depth/DepthJob.h"
#include "plugin/Log.h"

namespace fx {

bool DepthWorker::prepare() {
    estimator = owner.makeEstimator();
    if (!estimator || !estimator->load()) {
        Log("depth model failed to load");
        return false;
    }
    scratch.resize(kDepthPixels);
    bytes.resize(kDepthPixels);
    return true;
}

void DepthWorker::take() { job.swap(owner.jobPixels); }

void DepthWorker::process() {
    if (!runDepthJob(*estimator, job.data(), owner.slot.stopping, owner.depthRange, scratch.data(), bytes.data()))
        throw WorkerStopped{};
}

void DepthWorker::publish() {
    owner.publishedDepth.assign(bytes.begin(), bytes.end());
    ++owner.resultSeq;
}

bool DepthWorker::failed() {
    Log("depth analysis stopped (exception)");
    return false;
}

void DepthWorker::retire() {
    estimator.reset();
    job = {};
    scratch = {};
    bytes = {};
}

}  // namespace fx
