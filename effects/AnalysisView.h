#pragma once
// A diagnostic effect that shows what the depth analyser and the low-resolution
// blur make of the frame. Built into a plugin library of its own for looking at
// them, never into the product.
#include "contracts/EffectInfo.h"

namespace fx {

extern const EffectInfo kAnalysisViewInfo;

}  // namespace fx
