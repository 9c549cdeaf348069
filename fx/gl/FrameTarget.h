#pragma once
// Render targets whose texels live for one frame: every frame draws such a
// target whole before it reads it, so the instances drawing in one context can
// draw into one target of each role and size. An instance made beside another
// then allocates none of them: on a CPU driver a new 960 x 540 half-float target
// costs its first frame about 1.7 ms of zeroing and page faults, and more in the
// driver's threads. Targets are counted and released with their last user.
//
// Threads: a context is current on one thread at a time, and only the
// instances of the current context share a target, so no two threads draw into
// one; the list of targets is guarded.
#include "fx/gl/Texture.h"

#include <memory>

namespace fx {

class FrameTarget {
public:
    // role: what the target holds for its users (one name per use, e.g. the
    // sort's two ping-pong targets are two roles); a static string.
    explicit FrameTarget(const char* name) : role(name) {}
    FrameTarget(const FrameTarget&) = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    // One target and what it was made for; its users count it.
    struct Shared {
        const char* role;
        const void* context;
        ShareGroupRef group;
        GLint width, height;
        GLenum internalFormat;
        bool linear, repeat;
        RenderTarget target;
        int users = 0;
    };

    // The current context's target of this role, size and format, shared with
    // the other users there; made now when there is none. False when it cannot be.
    bool ensure(GLint width, GLint height, GLenum internalFormat, bool linear, bool repeat);
    // Drops this use; the target goes with its last.
    void release();

    GLuint texture() const { return shared ? shared->target.texture.id : 0; }
    // Binds GL_FRAMEBUFFER to the target, or to fallback when there is none.
    void bind(GLuint fallback) const;

private:
    const char* const role;
    std::shared_ptr<Shared> shared;
};

}  // namespace fx
