#pragma once
// Where a frame's final image goes: the instance's slot in the host's framebuffer.
// GL thread only.
#include "contracts/FrameContext.h"

namespace fx {

// Binds GL_FRAMEBUFFER to ctx.hostFbo and sets the viewport to the instance's
// slot there: ctx.width x ctx.height from (ctx.x, ctx.y).
void bindHostOutput(const FrameContext& ctx);

}  // namespace fx
