/*
 * Makes and deletes the sampler object and binds it to a texture unit beside the input. A bound
 * sampler overrides the parameters of whatever texture the unit holds, so call
 * unbindInputSampler() before the unit serves other textures.
 */
#include "fx/gl/InputSampler.h"

namespace fx {

bool InputSampler::create() {
    release();
    glGenSamplers(1, &id);
    if (id == 0) return false;
    group = currentShareGroup();
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

void InputSampler::release() {
    // Elsewhere the same number may name another sampler.
    if (id != 0 && inShareGroup(group)) glDeleteSamplers(1, &id);
    id = 0;
    group.reset();
}

void bindInput(GLuint unit, GLuint texture, GLuint sampler) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(unit, sampler);
}

void unbindInputSampler(GLuint unit) { glBindSampler(unit, 0); }

}  // namespace fx
