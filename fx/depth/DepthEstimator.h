#pragma once
// The network behind the depth analyser, as its worker sees it. The worker makes
// one when it starts and uses it on that thread only.
#include "fx/depth/DepthMap.h"
#include "nn/Model.h"
#include "nn/Net.h"

#include <atomic>
#include <functional>
#include <memory>

namespace fx {

class DepthEstimator {
public:
    virtual ~DepthEstimator() = default;
    // Makes the network ready; throws std::runtime_error saying why when it
    // cannot be used.
    virtual void load() = 0;
    // kDepthPixels x 3 floats to fill before run(): R, G, B in 0..1, top row first.
    virtual float* input() = 0;
    // kDepthPixels non-negative relative depths, top row first, valid until the
    // next run(); null when `stop` was seen set between layers.
    virtual const float* run(const std::atomic<bool>& stop) = 0;
};

using DepthEstimatorFactory = std::function<std::unique_ptr<DepthEstimator>()>;

// fx::Net running `model` (the embedded depth network unless told otherwise),
// loaded with `options`. load() refuses a model that does not load or whose
// input and output tensors do not have the 224 x 224 shapes the analyser uses,
// saying which.
std::unique_ptr<DepthEstimator> makeDepthNetwork(const ModelDesc& model, const NetOptions& options = {});
std::unique_ptr<DepthEstimator> makeDepthNetwork(const NetOptions& options = {});

}  // namespace fx
