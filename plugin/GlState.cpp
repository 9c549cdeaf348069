#include "plugin/GlState.h"

namespace fx {
namespace {

constexpr int kTextureUnits = 8;  // the units the plugin's passes use
constexpr int kClipDistances = 8;

constexpr GLenum kDisabled[] = {
    GL_BLEND,          GL_SCISSOR_TEST,       GL_DEPTH_TEST,
    GL_STENCIL_TEST,   GL_CULL_FACE,          GL_FRAMEBUFFER_SRGB,
    GL_COLOR_LOGIC_OP, GL_RASTERIZER_DISCARD, GL_SAMPLE_ALPHA_TO_COVERAGE,
    GL_SAMPLE_MASK,
};

// Pixel store parameters whose default is 0 (or false), for packing and unpacking.
constexpr GLenum kZeroPixelStore[] = {
    GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES,
    GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST, GL_PACK_ROW_LENGTH,    GL_PACK_SKIP_ROWS,      GL_PACK_SKIP_PIXELS,
    GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES,    GL_PACK_LSB_FIRST,
};

}  // namespace

void applyDefaultGlState() {
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (int unit = kTextureUnits - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(unit, 0);  // a host's sampler would override the textures' own filtering
    }
    for (GLenum capability : kDisabled) glDisable(capability);
    for (int i = 0; i < kClipDistances; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (GLenum parameter : kZeroPixelStore) glPixelStorei(parameter, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

GlStateScope::GlStateScope() {
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    srgbWrites = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    applyDefaultGlState();
}

GlStateScope::~GlStateScope() {
    applyDefaultGlState();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    if (srgbWrites) glEnable(GL_FRAMEBUFFER_SRGB);
}

}  // namespace fx
