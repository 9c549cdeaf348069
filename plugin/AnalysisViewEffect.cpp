// The effect the diagnostic analysis-view library is built for.
#include "effects/AnalysisView.h"
#include "plugin/ActiveEffect.h"

namespace fx {

const EffectInfo* const kActiveEffect = &kAnalysisViewInfo;
const ClockSource kActiveClock = steadyClockNanoseconds;

}  // namespace fx
