#include "fx/PassEffect.h"

#include "fx/LookShader.h"
#include "fx/gl/HostOutput.h"
#include "fx/gl/InputSampler.h"

namespace fx {

bool PassEffect::initGL() {
    look.request(ProgramCache::process(), fullScreenVertexShader, lookSource(body, info.paramTable, info.paramCount),
                 info.name);
    return buildPasses();
}

void PassEffect::deinitGL() {
    releasePasses();
    look.release();
    vao.release();
}

void PassEffect::render(const FrameContext& ctx) {
    prePass(ctx);
    bindHostOutput(ctx);
    glDisable(GL_BLEND);
    applyLookUniforms(look, ctx, info.paramCount);
    bindInputs(ctx, look);
    drawFullScreen(vao);
    unbindInputSampler(0);
}

bool PassEffect::needsSubject(const float* /*params*/) { return true; }

void PassEffect::resume() {}

bool PassEffect::ready() {
    // Each is asked, so that every completed build is taken up this frame.
    const bool lookReady = look.ready();
    return passesReady() && lookReady;
}

bool PassEffect::buildPasses() { return true; }

bool PassEffect::passesReady() { return true; }

void PassEffect::releasePasses() {}

void PassEffect::prePass(const FrameContext& /*ctx*/) {}

void PassEffect::bindInputs(const FrameContext& /*ctx*/, Program& /*look*/) {}

}  // namespace fx
