#include "fx/depth/DepthJob.h"

#include <algorithm>

namespace fx {

bool runDepthJob(DepthEstimator& estimator, const uint8_t* job, const std::atomic<bool>& stop, DepthRange& range,
                 float* scratch, uint8_t* bytes) {
    // The job's rows run bottom to top; the network wants the top row first.
    float* input = estimator.input();
    for (int32_t y = 0; y < kDepthSide; ++y) {
        const uint8_t* row = job + size_t(kDepthSide - 1 - y) * kDepthSide * 4;
        for (int32_t x = 0; x < kDepthSide; ++x) {
            for (int32_t c = 0; c < 3; ++c) *input++ = row[x * 4 + c] / 255.0f;
        }
    }
    const float* depth = estimator.run(stop);
    if (!depth) return false;
    std::copy(depth, depth + kDepthPixels, scratch);
    smoothDepthRange(range, measureDepthRange(scratch));
    depthToBytes(depth, range, bytes);
    return true;
}

}  // namespace fx
