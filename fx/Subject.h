#pragma once
// The person analyser. This is its idle form: no GL objects, no thread, the record
// defaults in `smoothed` and an empty mask target, so the plugin gets its own
// white mask.
#include "fx/Texture.h"
#include "plugin/FrameContext.h"

#include <cstdint>

namespace fx {

class Subject {
public:
    SubjectResult smoothed;
    RenderTarget maskTarget;
    Texture whiteMask;

    bool initGL() { return true; }
    void update(uint32_t /*inputTexture*/, float /*maxU*/, float /*maxV*/, int32_t /*width*/,
                int32_t /*height*/, PersonMode /*mode*/, float /*edgeSoft*/, bool /*wantFace*/,
                double /*time*/, double /*deltaTime*/, uint32_t hostFbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    }
    void deinitGL() {}
};

}  // namespace fx
