#pragma once
// Checks that the current context is in the default state a host hands a plugin
// and expects back: no program, unit 0 active, no texture on any target of any
// unit, no buffer on any binding point, no vertex array, fill mode, no culling,
// counter-clockwise front faces, blending off with (add, 1, 0), depth writes on
// with the test off and func LESS, scissor off, colour writes on; no sampler
// object on any unit; stencil test, sRGB writes, logic op, rasteriser discard,
// alpha to coverage, sample mask and clip distance 0 off; pixel store at its
// defaults.
#include <string>

namespace fxhost {

// Empty when the state is default, else one line per difference. The check
// leaves the state as it found it.
std::string glStateProblems();

}  // namespace fxhost
