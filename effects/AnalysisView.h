#pragma once
// A diagnostic effect that shows what the depth analyser and the low-resolution
// blur make of the frame. Built into a plugin library of its own for looking at
// them, never into the product.
#include "contracts/EffectInfo.h"
#include "fx/depth/DepthEstimator.h"

namespace fx {

extern const EffectInfo kAnalysisViewInfo;

// The view, its depth analyser's network made by `depthNetwork` rather than the
// embedded one: tests give it a stand-in that they can hold. GL thread, as
// kAnalysisViewInfo.create.
Effect* createAnalysisViewWith(DepthEstimatorFactory depthNetwork);

}  // namespace fx
