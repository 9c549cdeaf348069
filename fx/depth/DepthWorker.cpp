// The depth analyser's worker thread: one job at a time, network run outside the
// lock, result published by copy under it.
#include "fx/depth/Depth.h"

#include "fx/depth/DepthJob.h"
#include "plugin/Log.h"

namespace fx {

void Depth::workerLoop() {
    try {
        std::unique_ptr<DepthEstimator> estimator = makeEstimator();
        if (!estimator || !estimator->load()) {
            Log("depth model failed to load");
            return;
        }
        std::vector<uint8_t> job;
        std::vector<float> scratch(kDepthPixels);
        std::vector<uint8_t> bytes(kDepthPixels);

        std::unique_lock<std::mutex> lock(mutex);
        while (!stopRequested) {
            if (!jobPending) {
                wake.wait(lock);
                continue;
            }
            job.swap(jobPixels);
            jobPending = false;
            workerBusy = true;
            lock.unlock();
            runDepthJob(*estimator, job.data(), depthRange, scratch.data(), bytes.data());
            lock.lock();
            publishedDepth.assign(bytes.begin(), bytes.end());
            ++resultSeq;
            workerBusy = false;
        }
    } catch (...) {
        Log("depth analysis stopped (exception)");
        std::lock_guard<std::mutex> lock(mutex);
        workerBusy = false;
    }
}

}  // namespace fx
