#pragma once
// The pixel-sorting effect's descriptor; the plugin library points
// fx::kActiveEffect (plugin/ActiveEffect.h) at it.
#include "contracts/EffectInfo.h"

namespace fx {

extern const EffectInfo kTesseluneInfo;

}  // namespace fx
