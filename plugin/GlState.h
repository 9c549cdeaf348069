#pragma once
// The GL state the plugin draws with. Hosts call plugins with state left by
// their own rendering or by the previous plugin, so every GL-touching call sets
// this state on entry instead of assuming it, and sets it again on every way out,
// which hands the host default state back, with the host's own viewport, clear
// colour, framebuffers and sRGB writes as they were. GL thread only.
#include <GL/glew.h>

namespace fx {

// No program, vertex array, array or pixel-transfer buffers; no 2D texture and no
// sampler object on units 0 to 7, unit 0 active; blending off with (add, 1, 0);
// scissor, depth, stencil, culling, sRGB writes, logic op, rasteriser discard,
// alpha-to-coverage, sample mask and clip distances off; fill mode,
// counter-clockwise front faces, depth writes on with func LESS, colour writes
// on; pixel store at its defaults for packing and unpacking. The framebuffer
// bindings, the viewport and the clear colour are the caller's.
void applyDefaultGlState();

// Notes the host's own state (the viewport, the clear colour, the read and draw
// framebuffers and sRGB writes) and applies the default state; when the scope
// ends, on every exit path, exceptions included, applies the default state again
// and hands the host's own state back exactly as it was.
class GlStateScope {
public:
    GlStateScope();
    ~GlStateScope();
    GlStateScope(const GlStateScope&) = delete;
    GlStateScope& operator=(const GlStateScope&) = delete;

private:
    GLint viewport[4] = {0, 0, 0, 0};
    GLfloat clearColour[4] = {0, 0, 0, 0};
    GLint readFramebuffer = 0;
    GLint drawFramebuffer = 0;
    GLboolean srgbWrites = GL_FALSE;
};

}  // namespace fx
