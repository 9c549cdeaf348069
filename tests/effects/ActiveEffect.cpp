// The effect tests are built for the pixel-sorting effect's own descriptor.
#include "effects/Tesselune.h"

const fx::EffectInfo* const fx::kActiveEffect = &fx::kTesseluneInfo;
