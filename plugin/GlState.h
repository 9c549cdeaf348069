#pragma once
// Hands the host default GL state back after the plugin's GL work.
namespace fx {

// Program, vertex array, array/pack/unpack buffers, 2D textures on units 7..0,
// active unit 0, blending, scissor and colour mask. The framebuffer binding and
// the viewport are the caller's.
void resetGlState();

}  // namespace fx
