// The effect this library is built for.
#include "effects/tesselune.h"
#include "plugin/EffectInfo.h"

namespace fx {

const EffectInfo* const kActiveEffect = &kTesseluneInfo;

}  // namespace fx
