#pragma once
// RGBA8 pictures between the two forms the programs meet: straight alpha, top row
// first (files and codecs) and premultiplied alpha, bottom row first (GL textures).
// Free of FFmpeg, so that builds without it (the Windows one) can use it too.
#include <cstddef>
#include <cstdint>

namespace fxmedia {

uint8_t premultiply(uint8_t channel, uint8_t alpha);
uint8_t unpremultiply(uint8_t channel, uint8_t alpha);

// Converts between the two forms; `out` holds width * height * 4 bytes. The
// conversion is its own row flip, so each function serves one direction only.
void premultiplyAndFlip(const uint8_t* straightTopFirst, int width, int height, uint8_t* out);
void unpremultiplyAndFlip(const uint8_t* premultipliedBottomFirst, int width, int height, uint8_t* out);

}  // namespace fxmedia
