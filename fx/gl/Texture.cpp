#include "fx/gl/Texture.h"

#include "contracts/Log.h"

namespace fx {
namespace {

constexpr int kMaxDrainedErrors = 16;

void drainGlErrors() {
    for (int i = 0; i < kMaxDrainedErrors && glGetError() != GL_NO_ERROR; ++i) {}
}

}  // namespace

GLenum pixelFormatFor(GLenum internalFormat) {
    switch (internalFormat) {
    case GL_R8:
    case GL_R16F:
    case GL_R32F:
        return GL_RED;
    case GL_RG8:
    case GL_RG16:
    case GL_RG16F:
    case GL_RG32F:
        return GL_RG;
    default:
        return GL_RGBA;
    }
}

GLenum pixelTypeFor(GLenum internalFormat) {
    switch (internalFormat) {
    case GL_R16F:
    case GL_RG16F:
    case GL_RGBA16F:
        return GL_HALF_FLOAT;
    case GL_R32F:
    case GL_RG32F:
        return GL_FLOAT;
    case GL_RG16:
        return GL_UNSIGNED_SHORT;
    default:
        return GL_UNSIGNED_BYTE;
    }
}

bool Texture::create(GLint w, GLint h, GLenum format, bool linear, bool repeat, const void* pixels, GLenum pixelFormat,
                     GLenum pixelType) {
    release();
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    if (pixelFormat == 0) pixelFormat = pixelFormatFor(format);
    if (pixelType == 0) pixelType = pixelTypeFor(format);
    // Errors left by earlier code must not be blamed on this upload.
    drainGlErrors();

    group = currentShareGroup();
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, pixelFormat, pixelType, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(GL_TEXTURE_2D, 0);

    width = w;
    height = h;
    internalFormat = format;
    return glGetError() == GL_NO_ERROR;
}

void Texture::upload(const void* pixels) const {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, pixelFormatFor(internalFormat), pixelTypeFor(internalFormat),
                    pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::release() {
    if (id != 0 && inShareGroup(group)) glDeleteTextures(1, &id);
    id = 0;
    group.reset();
    width = 0;
    height = 0;
    internalFormat = 0;
}

bool RenderTarget::ensure(GLint w, GLint h, GLenum format, bool linear, bool repeat) {
    if (w <= 0) w = 1;
    if (h <= 0) h = 1;
    if (complete && texture.width == w && texture.height == h && texture.internalFormat == format) return true;
    return create(w, h, format, linear, repeat);
}

bool RenderTarget::create(GLint w, GLint h, GLenum format, bool linear, bool repeat) {
    release();
    if (!texture.create(w, h, format, linear, repeat)) return false;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    complete = attach() != 0;
    if (complete) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (!complete) release();
    return complete;
}

GLuint RenderTarget::attach() const {
    const GLuint fbo = framebuffers.make();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.id, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE) return fbo;
    Log("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, texture.width, texture.height, texture.internalFormat);
    return 0;
}

GLuint RenderTarget::framebuffer() const {
    if (!complete) return 0;
    if (const GLuint fbo = framebuffers.current()) return fbo;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    const GLuint fbo = attach();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return fbo;
}

void RenderTarget::release() {
    complete = false;
    framebuffers.release();
    texture.release();
}

void RenderTarget::bind(GLuint fallback) const {
    const GLuint fbo = framebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo != 0 ? fbo : fallback);
}

}  // namespace fx
