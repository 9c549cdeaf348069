#pragma once
// How the plugin reads a host's input texture: through a sampler object of its
// own (linear, no mipmaps, clamped to the edges), whatever filter and wrap modes
// the host left on its texture. A texture left with a mipmap filter and no
// mipmaps would otherwise sample black. GL thread only.
#include "fx/gl/ShareGroup.h"

#include <GL/glew.h>

namespace fx {

// A sampler object is shared like a texture: it is deleted only in its own share
// group (ShareGroup.h).
struct InputSampler {
    GLuint id = 0;
    ShareGroupRef group;  // where id was made

    bool create();
    void release();
};

// Makes `unit` active and binds the input texture there with `sampler` beside it;
// the unit reads every texture through that sampler until unbindInputSampler.
// A sampler of 0 leaves the texture's own filtering.
void bindInput(GLuint unit, GLuint texture, GLuint sampler);
void unbindInputSampler(GLuint unit);

}  // namespace fx
