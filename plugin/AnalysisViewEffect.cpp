// The effect the diagnostic analysis-view library is built for, its clock and
// its analyser's models.
#include "effects/AnalysisView.h"
#include "plugin/ActiveEffect.h"

namespace fx {

const EffectInfo* const kActiveEffect = &kAnalysisViewInfo;
const ClockSource kActiveClock = steadyClockNanoseconds;
const ActiveModels kActiveModels = kEmbeddedActiveModels;

}  // namespace fx
