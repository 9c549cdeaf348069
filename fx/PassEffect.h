#pragma once
// The base of effects whose final image is one look shader: the effect supplies the
// GLSL body that defines `vec4 effect(vec2 uv)`, the base draws it over the host
// framebuffer with the shared look uniforms and mixes it with the source. Derived
// effects add their own passes through the four hooks.
#include "contracts/Effect.h"
#include "contracts/EffectInfo.h"
#include "fx/gl/Program.h"

namespace fx {

class PassEffect : public Effect {
public:
    // The descriptor labels the look program and says how many parameters reach
    // it; it must outlive the effect (descriptors are static).
    explicit PassEffect(const EffectInfo& descriptor) : info(descriptor) {}

    bool initGL() override;
    void deinitGL() override;
    void render(const FrameContext& ctx) override;
    bool needsSubject(const float* params) override;
    void resume() override;
    bool ready() override;

protected:
    // Requests the derived effect's own programs (from ProgramCache::process());
    // false fails initGL.
    virtual bool buildPasses();
    // Whether the programs buildPasses requested are ready.
    virtual bool passesReady();
    virtual void releasePasses();
    // Runs before the look pass; may bind other framebuffers, viewports and textures.
    virtual void prePass(const FrameContext& ctx);
    // Binds the effect's own inputs (units 4 and up) and sets their uniforms on look.
    virtual void bindInputs(const FrameContext& ctx, Program& look);

    const EffectInfo& info;
    const char* body = nullptr;
    Program look;
    VertexArray vao;
};

}  // namespace fx
