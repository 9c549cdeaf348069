#pragma once
// The networks the analysis worker runs. The worker makes one set when its first
// job arrives and drops it when its thread ends; tests substitute their own.
#include "nn/Model.h"
#include "nn/Net.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace fx {

struct FaceOutputs {
    const float* regressors;  // 896 x 16
    const float* scores;      // 896 logits
};

class SubjectNetworks {
public:
    virtual ~SubjectNetworks() = default;

    // Input of the segmentation network for a width x height image: width x height
    // x 3 floats to fill, RGB, top row first. Loads the network on first use and
    // throws when it cannot.
    virtual float* segmentationInput(int32_t width, int32_t height) = 0;
    // Runs it on the filled input: width x height person probabilities, top row
    // first. Null when `stop` was set before it finished (checked between layers).
    virtual const float* segment(int32_t width, int32_t height, const std::atomic<bool>& stop) = 0;

    // Input of the face detector: 128 x 128 x 3 floats. Loads it on first use.
    virtual float* faceInput() = 0;
    // Null outputs when `stop` was set before it finished.
    virtual FaceOutputs detectFaces(const std::atomic<bool>& stop) = 0;
};

// Makes the networks of one worker thread.
using SubjectNetworksFactory = std::function<std::unique_ptr<SubjectNetworks>()>;

// fx::Net on the given models, loaded with `options`: the wide segmentation
// model for 144-row images, the square one otherwise, and the face detector,
// each loaded on first use. A model that fails to load, or whose tensors do not
// fit, throws and stays unloaded. The models must outlive the set.
std::unique_ptr<SubjectNetworks> makeModelNetworks(const ModelDesc& square, const ModelDesc& wide,
                                                   const ModelDesc& face, const NetOptions& options = {});

// The same on the embedded models.
std::unique_ptr<SubjectNetworks> makeEmbeddedNetworks(const NetOptions& options = {});

}  // namespace fx
