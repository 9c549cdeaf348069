#pragma once
// RGBA pictures between the two forms the programs meet: straight alpha, top row
// first (files and codecs) and premultiplied alpha, bottom row first (GL textures),
// at 8 bits a channel or, for sources that have more, 16.
// Free of FFmpeg, so that builds without it (the Windows one) can use it too.
#include <cstddef>
#include <cstdint>

namespace fxmedia {

uint8_t premultiply(uint8_t channel, uint8_t alpha);
uint8_t unpremultiply(uint8_t channel, uint8_t alpha);
uint16_t premultiply(uint16_t channel, uint16_t alpha);
uint16_t unpremultiply(uint16_t channel, uint16_t alpha);

// Converts between the two forms; `out` holds width * height * 4 channels. The
// conversion is its own row flip, so each function serves one direction only.
void premultiplyAndFlip(const uint8_t* straightTopFirst, int width, int height, uint8_t* out);
void unpremultiplyAndFlip(const uint8_t* premultipliedBottomFirst, int width, int height, uint8_t* out);
void premultiplyAndFlip(const uint16_t* straightTopFirst, int width, int height, uint16_t* out);
void unpremultiplyAndFlip(const uint16_t* premultipliedBottomFirst, int width, int height, uint16_t* out);
// The same conversion within the one buffer (no second picture of the size).
void premultiplyAndFlipInPlace(uint8_t* rgba, int width, int height);
void premultiplyAndFlipInPlace(uint16_t* rgba, int width, int height);

}  // namespace fxmedia
