#pragma once
// The one effect a plugin library is built for, the clock its instances run on
// and the models its person analyser loads. Each plugin library links exactly one
// definition of each (ActiveEffect.cpp for the product); the framework never
// sees them. Every product library names the embedded networks; a test's probe
// library may name others, such as damaged tables that fail to load.
#include "contracts/EffectInfo.h"
#include "nn/Model.h"
#include "nn/Models.h"
#include "plugin/ProcessClock.h"

namespace fx {

struct ActiveModels {
    const ModelDesc* segmentSquare;
    const ModelDesc* segmentWide;
    const ModelDesc* faceDetect;
};

inline constexpr ActiveModels kEmbeddedActiveModels = {&kSegmentSquare, &kSegmentWide, &kFaceDetect};

extern const EffectInfo* const kActiveEffect;
extern const ClockSource kActiveClock;
extern const ActiveModels kActiveModels;

}  // namespace fx
