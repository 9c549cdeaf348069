#pragma once
// Textures and single-texture render targets. Records are plain values; the GL
// objects behind them go away only through release(), never in a destructor.
#include <GL/glew.h>

namespace fx {

struct Texture {
    GLuint id = 0;
    GLint width = 0;
    GLint height = 0;
    GLenum internalFormat = 0;

    // pixels: rows packed byte to byte, bottom row first, or null. A pixel format or
    // type of 0 is derived from the internal format.
    bool create(GLint width, GLint height, GLenum internalFormat, bool linear, bool repeat,
                const void* pixels = nullptr, GLenum pixelFormat = 0, GLenum pixelType = 0);
    // Replaces every texel from client memory (whatever pixel-unpack buffer is
    // bound): rows packed byte to byte, bottom row first, in the transfer format
    // derived from the internal format.
    void upload(const void* pixels) const;
    void release();
};

// Transfer format and type that go with a sized internal format.
GLenum pixelFormatFor(GLenum internalFormat);
GLenum pixelTypeFor(GLenum internalFormat);

struct RenderTarget {
    GLuint fbo = 0;
    Texture texture;

    // Keeps the target when size and format match, else creates it anew.
    bool ensure(GLint width, GLint height, GLenum internalFormat, bool linear, bool repeat);
    bool create(GLint width, GLint height, GLenum internalFormat, bool linear, bool repeat);
    void release();
    // Binds GL_FRAMEBUFFER to fbo, or to fallback when there is none.
    void bind(GLuint fallback) const;
};

}  // namespace fx
