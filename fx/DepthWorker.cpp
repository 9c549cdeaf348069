// The depth analyser's worker thread: one job at a time, network run outside the
// lock, result published by copy under it.
#include "fx/Depth.h"

#include "plugin/Log.h"

#include <algorithm>

namespace fx {

void Depth::workerLoop() {
    try {
        std::unique_ptr<DepthEstimator> estimator = makeEstimator();
        if (!estimator || !estimator->load()) {
            Log("depth model failed to load");
            return;
        }
        std::vector<uint8_t> job;
        std::vector<float> sorted(kDepthPixels);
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
            processJob(*estimator, job, sorted, bytes);
            lock.lock();
        }
    } catch (...) {
        Log("depth analysis stopped (exception)");
        std::lock_guard<std::mutex> lock(mutex);
        workerBusy = false;
    }
}

void Depth::processJob(DepthEstimator& estimator, const std::vector<uint8_t>& job, std::vector<float>& sorted,
                       std::vector<uint8_t>& bytes) {
    // The job's rows run bottom to top; the network wants the top row first.
    float* input = estimator.input();
    for (int32_t y = 0; y < kDepthSide; ++y) {
        const uint8_t* row = job.data() + size_t(kDepthSide - 1 - y) * kDepthSide * 4;
        for (int32_t x = 0; x < kDepthSide; ++x) {
            for (int32_t c = 0; c < 3; ++c) *input++ = row[x * 4 + c] / 255.0f;
        }
    }
    const float* depth = estimator.run();
    std::copy(depth, depth + kDepthPixels, sorted.begin());
    smoothDepthRange(depthRange, measureDepthRange(sorted.data()));
    depthToBytes(depth, depthRange, bytes.data());

    std::lock_guard<std::mutex> lock(mutex);
    publishedDepth.assign(bytes.begin(), bytes.end());
    ++resultSeq;
    workerBusy = false;
}

}  // namespace fx
