/*
 * Runs one frame through the network and turns its depths into bytes, using a range smoothed
 * across jobs.
 */
#include "fx/depth/DepthJob.h"

#include "fx/analysis/NetworkInput.h"

#include <algorithm>

namespace fx {

bool runDepthJob(DepthEstimator& estimator, const uint8_t* job, const std::atomic<bool>& stop, DepthRange& range,
                 float* scratch, uint8_t* bytes) {
    writeRgbInput(job, kDepthSide, kDepthSide, estimator.input());
    const float* depth = estimator.run(stop);
    if (!depth) return false;
    // The range is measured on a copy, so depth keeps its pixel order for depthToBytes.
    std::copy(depth, depth + kDepthPixels, scratch);
    smoothDepthRange(range, measureDepthRange(scratch));
    depthToBytes(depth, range, bytes);
    return true;
}

}  // namespace fx
