#pragma once
// Fragment bodies of the person analyser's passes (see fx::fragmentSource).

namespace fx {

// Edge-aware upsampling of the network mask, guided by the input's colour, with
// the "Edge Soft" ramp; the mask in all four channels.
extern const char* const subjectRefineBody;
// The input's alpha in all four channels.
extern const char* const subjectAlphaBody;

}  // namespace fx
