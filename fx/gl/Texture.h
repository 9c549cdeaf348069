#pragma once
// Textures and single-texture render targets. Records are plain values; the GL
// objects behind them go away only through release(), never in a destructor, and
// only in their own share group (ShareGroup.h). A render target's framebuffer is
// a container: one is made in each context the target is drawn in.
#include "fx/gl/ContextNames.h"
#include "fx/gl/ShareGroup.h"

#include <GL/glew.h>

namespace fx {

struct Texture {
    GLuint id = 0;
    GLint width = 0;
    GLint height = 0;
    GLenum internalFormat = 0;
    ShareGroupRef group;  // where id was made

    // pixels: rows packed byte to byte, bottom row first, or null. A pixel format or
    // type of 0 is derived from the internal format.
    bool create(GLint width, GLint height, GLenum internalFormat, bool linear, bool repeat,
                const void* pixels = nullptr, GLenum pixelFormat = 0, GLenum pixelType = 0);
    // Replaces every texel from client memory (a bound pixel-unpack buffer is
    // unbound first, and stays so): rows packed byte to byte, bottom row first,
    // in the transfer format derived from the internal format.
    void upload(const void* pixels) const;
    void release();
};

// Transfer format and type that go with a sized internal format.
GLenum pixelFormatFor(GLenum internalFormat);
GLenum pixelTypeFor(GLenum internalFormat);

struct RenderTarget {
    Texture texture;

    // Keeps the target when size and format match, else creates it anew.
    bool ensure(GLint width, GLint height, GLenum internalFormat, bool linear, bool repeat);
    // The texture cleared to transparent black, and its framebuffer in the current context.
    bool create(GLint width, GLint height, GLenum internalFormat, bool linear, bool repeat);
    void release();
    // The current context's framebuffer onto the texture, made on first use
    // there; 0 when the target was not created complete.
    GLuint framebuffer() const;
    // Binds GL_FRAMEBUFFER to framebuffer(), or to fallback when that is 0.
    void bind(GLuint fallback) const;

private:
    // Makes, completes and leaves bound the current context's framebuffer; 0
    // (after logging) when it is incomplete.
    GLuint attach() const;

    bool complete = false;  // the texture is made and a framebuffer onto it was complete
    mutable ContextNames framebuffers{Container::Framebuffer};  // made as the target is used
};

}  // namespace fx
