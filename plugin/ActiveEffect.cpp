// The effect this library is built for.
#include "plugin/ActiveEffect.h"
#include "effects/Tesselune.h"

namespace fx {

const EffectInfo* const kActiveEffect = &kTesseluneInfo;
const ClockSource kActiveClock = steadyClockNanoseconds;

}  // namespace fx
