/*
 * Decides whether a frame may read the host's texture by running three checks in order, cheapest
 * first, and returning the text of the first that fails. The order matters: the size check needs
 * no GL call, and the image check binds the name to GL_TEXTURE_2D, which is valid only once the
 * target is known.
 */
#include "plugin/HostInput.h"

#include <GL/glew.h>

namespace fx {
namespace {

bool sizesMakeSense(const ffgl::TextureRecord& input, int32_t maxTextureSide) {
    const auto limit = static_cast<uint32_t>(maxTextureSide);
    return input.width >= 1 && input.height >= 1 && input.width <= input.hardwareWidth &&
           input.height <= input.hardwareHeight && input.hardwareWidth <= limit && input.hardwareHeight <= limit;
}

// GL 4.5 (or its direct state access) asks the texture for its target.
bool is2DTexture(GLuint texture) {
    if (!(GLEW_VERSION_4_5 || GLEW_ARB_direct_state_access) || !glGetTextureParameteriv)
        return bindsAs2DTexture(texture);
    GLint target = 0;
    glGetTextureParameteriv(texture, GL_TEXTURE_TARGET, &target);
    return target == GL_TEXTURE_2D;
}

// The plugin reads through its own sampler, without mipmaps: the texture is
// complete for it when its base level holds an image.
bool hasBaseImage(GLuint texture, int32_t maxTextureSide) {
    // Counts the mip levels a texture of the largest side can have: 16384 gives 15, so valid
    // levels are 0 to 14.
    int32_t levels = 1;
    while ((maxTextureSide >> levels) > 0) ++levels;
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint base = 0, top = 0, width = 0, height = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &top);
    // Querying a level outside the valid range would itself raise a GL error, so such a base level
    // is refused before any size is asked.
    const bool levelExists = base >= 0 && base < levels && base <= top;
    if (levelExists) {
        glGetTexLevelParameteriv(GL_TEXTURE_2D, base, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, base, GL_TEXTURE_HEIGHT, &height);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return levelExists && width > 0 && height > 0;
}

}  // namespace

bool bindsAs2DTexture(uint32_t texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // glGetError also clears the flag it returns, so a refused bind leaves nothing behind.
    const bool bound = glGetError() != GL_INVALID_OPERATION;
    glBindTexture(GL_TEXTURE_2D, 0);
    return bound;
}

const char* inputProblem(const ffgl::TextureRecord& input, int32_t maxTextureSide) {
    if (!sizesMakeSense(input, maxTextureSide)) return "the sizes make no sense";
    if (!is2DTexture(input.handle)) return "it is no 2D texture";
    if (!hasBaseImage(input.handle, maxTextureSide)) return "it has no image";
    return nullptr;
}

}  // namespace fx
