#pragma once
// Network inputs from an analyser's RGBA8 job image (rows bottom to top, as GL
// reads them back): interleaved RGB floats, top row first. Any thread.
#include <cstdint>

namespace fx {

// The value a network sees for one colour byte; the person analyser's luma
// statistics use the same value.
inline float unitFromByte(uint8_t byte) { return static_cast<float>(byte) / 255.0f; }

// width x height x 3 floats in 0..1; alpha is left out.
void writeRgbInput(const uint8_t* pixels, int32_t width, int32_t height, float* input);
// The same with each colour byte's value looked up in `byteValues` (256 floats),
// for networks that see colours in another range.
void writeRgbInput(const uint8_t* pixels, int32_t width, int32_t height, const float* byteValues, float* input);

}  // namespace fx
