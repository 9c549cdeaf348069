// The effect this library is built for, its clock and its analyser's models.
#include "plugin/ActiveEffect.h"
#include "effects/Tesselune.h"

namespace fx {

const EffectInfo* const kActiveEffect = &kTesseluneInfo;
const ClockSource kActiveClock = steadyClockNanoseconds;
const ActiveModels kActiveModels = kEmbeddedActiveModels;

}  // namespace fx
