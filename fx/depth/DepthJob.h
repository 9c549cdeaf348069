#pragma once
// One depth job, without the hand-over between threads: a 224 x 224 RGBA8 frame
// (bottom row first) through the network into depth bytes (bottom row first).
#include "fx/depth/DepthEstimator.h"
#include "fx/depth/DepthMap.h"

#include <cstdint>

namespace fx {

// Updates `range` (the smoothed range kept across jobs). `scratch` holds
// kDepthPixels floats for the percentile selection; `bytes` receives kDepthPixels.
// False, with range and bytes untouched, when the network gave up on `stop`.
bool runDepthJob(DepthEstimator& estimator, const uint8_t* job, const std::atomic<bool>& stop, DepthRange& range,
                 float* scratch, uint8_t* bytes);

}  // namespace fx
