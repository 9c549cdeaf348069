#pragma once
// Checks that the current context is in the default state a host hands a plugin
// and expects back: no program, unit 0 active, no texture on any target of any
// unit, no buffer on any binding point, no vertex array, fill mode, no culling,
// counter-clockwise front faces, blending off with (add, 1, 0), depth writes on
// with the test off and func LESS, scissor off, colour writes on; no sampler
// object on any unit; stencil test, logic op, rasteriser discard, alpha to
// coverage, sample mask and clip distance 0 off; pixel store at its defaults.
// Beside it, the state a plugin hands back exactly as the host had it: the
// viewport, the clear colour, the read and draw framebuffers and sRGB writes.
// GL thread only, with a context current.
#include <string>

namespace fxhost {

// Empty when the state is default, else one line per difference. The check
// leaves the state as it found it.
std::string glStateProblems();

// The host's own state, which no call into a plugin may change.
struct HostGlState {
    int viewport[4] = {0, 0, 0, 0};
    float clearColour[4] = {0, 0, 0, 0};
    int readFramebuffer = 0;
    int drawFramebuffer = 0;
    bool srgbWrites = false;
};

HostGlState hostGlState();

// Empty when the host's state is as it was in `before`, else one line per difference.
std::string hostGlStateChanges(const HostGlState& before);

}  // namespace fxhost
