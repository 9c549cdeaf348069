#pragma once
// The look shader shared by every effect: its prelude of uniforms and helpers, the
// assembly around an effect body, and the per-frame uniform upload.
#include "fx/gl/Program.h"
#include "plugin/FrameContext.h"

#include <cstdint>
#include <string>

namespace fx {

// Number of effect parameters the look shader receives in uP.
constexpr int32_t kLookParamSlots = 32;

extern const char* const lookPrelude;

// Version line + commonGlsl + lookPrelude + body + look main.
std::string lookSource(const char* body);

// Makes look current and sets every look uniform it uses; leaves unit 1 active with
// the mask bound, unit 0 holding the input.
void applyLookUniforms(Program& look, const FrameContext& ctx, int32_t paramCount);

}  // namespace fx
