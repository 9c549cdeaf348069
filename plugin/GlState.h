#pragma once
// The GL state the plugin draws with. Hosts call plugins with state left by
// their own rendering or by the previous plugin, so every GL-touching call sets
// this state on entry instead of assuming it, and sets it again on every way out,
// which hands the host default state back.
#include <GL/glew.h>

#include <optional>

namespace fx {

// No program, vertex array, array or pixel-transfer buffers; no 2D texture and no
// sampler object on units 0 to 7, unit 0 active; blending off with (add, 1, 0);
// scissor, depth, stencil, culling, sRGB writes, logic op, rasteriser discard,
// alpha-to-coverage, sample mask and clip distances off; fill mode,
// counter-clockwise front faces, depth writes on with func LESS, colour writes
// on; pixel store at its defaults for packing and unpacking. The framebuffer
// binding and the viewport are the caller's.
void applyDefaultGlState();

// Applies the default state now and again when the scope ends, on every exit
// path, exceptions included; then binds the framebuffer named by bindOnExit.
class GlStateScope {
public:
    GlStateScope() { applyDefaultGlState(); }
    ~GlStateScope();
    GlStateScope(const GlStateScope&) = delete;
    GlStateScope& operator=(const GlStateScope&) = delete;

    void bindOnExit(GLuint framebuffer) { exitFramebuffer = framebuffer; }

private:
    std::optional<GLuint> exitFramebuffer;
};

// The framebuffer bound now (the host's, on entry to a call).
GLuint boundFramebuffer();

}  // namespace fx
