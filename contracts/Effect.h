#pragma once
// The effect contract: how the plugin instance drives the effect it owns. Every
// call comes from the host's GL thread with the host's context current; an effect
// starts no thread of its own and is never called from two threads at once.
#include "contracts/FrameContext.h"

namespace fx {

class Effect {
public:
    virtual ~Effect() = default;
    // With the host context current. False makes the plugin's GL set-up fail.
    virtual bool initGL() = 0;
    // Releases every GL object; safe after a partial set-up.
    virtual void deinitGL() = 0;
    // Draws the finished frame, mixed with the source, into ctx.hostFbo.
    virtual void render(const FrameContext& ctx) = 0;
    // False skips the analyser's update for this frame.
    virtual bool needsSubject(const float* params) = 0;
    // Before the first rendered frame after one or more pass-through frames.
    virtual void resume() = 0;
    // Whether every program the effect draws with is ready. Programs are built
    // while frames go on; until then the plugin draws the input through.
    virtual bool ready() { return true; }
};

}  // namespace fx
