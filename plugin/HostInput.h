#pragma once
// The host's input texture, checked before a frame reads it. Hosts hand over
// names of other targets, textures without an image and records whose sizes are
// nonsense; reading those leaves a GL error behind or draws garbage, so the
// frame refuses them instead. GL thread, with the host's context current.
#include "plugin/ffgl/Abi.h"

#include <cstdint>

namespace fx {

// Why the input cannot be read, or null when it can. The record's used sides
// must lie between 1 and its hardware sides, those at most maxTextureSide; its
// name must be a 2D texture (the caller has made sure it is a texture) with an
// image at its base level. Leaves no GL error and unit 0's 2D binding empty.
const char* inputProblem(const ffgl::TextureRecord& input, int32_t maxTextureSide);

// How a context without GL 4.5's direct state access tells a 2D texture: binding a
// texture of another target to GL_TEXTURE_2D fails with GL_INVALID_OPERATION,
// which is taken back at once. Leaves unit 0's 2D binding empty.
bool bindsAs2DTexture(uint32_t texture);

}  // namespace fx
