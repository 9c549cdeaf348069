/*
 * Points drawing at the host's framebuffer and the instance's rectangle in it.
 */
#include "fx/gl/HostOutput.h"

#include <GL/glew.h>

namespace fx {

void bindHostOutput(const FrameContext& ctx) {
    glBindFramebuffer(GL_FRAMEBUFFER, ctx.hostFbo);
    glViewport(ctx.x, ctx.y, ctx.width, ctx.height);
}

}  // namespace fx
