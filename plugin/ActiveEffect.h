#pragma once
// The one effect a plugin library is built for. Each plugin library links exactly
// one definition (ActiveEffect.cpp for the product); the framework never sees it.
#include "contracts/EffectInfo.h"

namespace fx {

extern const EffectInfo* const kActiveEffect;

}  // namespace fx
