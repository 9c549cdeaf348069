#pragma once
// The look shader shared by every effect: its prelude of uniforms and helpers, the
// assembly around an effect body, and the per-frame uniform upload.
#include "contracts/EffectInfo.h"
#include "contracts/FrameContext.h"
#include "fx/gl/Program.h"

#include <cstdint>
#include <string>

namespace fx {

// Number of effect parameters the look shader receives in uP (its array size).
constexpr int32_t kLookParamSlots = 32;

extern const char* const lookPrelude;

// The name under which a body indexes uP for the parameter called `name`: "P_"
// and its letters and digits in upper case, each run of other characters one
// underscore ("Streak Length" gives P_STREAK_LENGTH).
std::string parameterMacroName(const char* name);

// Version line + commonGlsl + the uP declaration + one #define per parameter row
// (the first min(paramCount, kLookParamSlots) rows of params) + lookPrelude + body
// + look main.
std::string lookSource(const char* body, const ParamInfo* params = nullptr, int32_t paramCount = 0);

// Makes look current and sets every look uniform it uses; leaves unit 1 active with
// the mask bound, unit 0 holding the input with ctx.inputSampler beside it (the
// caller unbinds that sampler after its draw).
void applyLookUniforms(Program& look, const FrameContext& ctx, int32_t paramCount);

}  // namespace fx
