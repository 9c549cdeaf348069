// The effect this library is built for.
#include "effects/Tesselune.h"
#include "plugin/EffectInfo.h"

namespace fx {

const EffectInfo* const kActiveEffect = &kTesseluneInfo;

}  // namespace fx
