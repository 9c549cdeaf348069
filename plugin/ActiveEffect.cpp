// The effect this library is built for.
#include "effects/Tesselune.h"
#include "plugin/ActiveEffect.h"

namespace fx {

const EffectInfo* const kActiveEffect = &kTesseluneInfo;

}  // namespace fx
