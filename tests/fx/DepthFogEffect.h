#pragma once
// A test-only effect that drives both framework analysers the way an effect of
// the plugin would: far parts of the frame fade toward the soft luma image, near
// parts keep the source. Until the first depth image arrives it shows the source.
#include "contracts/Effect.h"
#include "fx/depth/DepthEstimator.h"

#include <memory>

namespace fxtest {

std::unique_ptr<fx::Effect> makeDepthFogEffect(fx::DepthEstimatorFactory makeEstimator);

}  // namespace fxtest
