#pragma once
// The one effect a plugin library is built for, and the clock its instances run
// on. Each plugin library links exactly one definition of both (ActiveEffect.cpp
// for the product); the framework never sees them.
#include "contracts/EffectInfo.h"
#include "plugin/ProcessClock.h"

namespace fx {

extern const EffectInfo* const kActiveEffect;
extern const ClockSource kActiveClock;

}  // namespace fx
