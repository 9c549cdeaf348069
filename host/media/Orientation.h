#pragma once
// Turning a stored picture upright by its stream's display matrix, as players
// and FFmpeg's own tools show it.
#include <cstdint>
#include <vector>

namespace fxmedia {

// How a stored picture is turned to be shown upright: mirrored left to right
// first, then turned clockwise.
struct Orientation {
    int clockwiseQuarterTurns = 0;  // 0 to 3
    bool mirrored = false;
};

// From a display matrix (nine 16.16 and 2.30 fixed-point numbers, as FFmpeg keeps
// them; null: upright), as FFmpeg's own tools turn the picture.
Orientation orientationOf(const int32_t* matrix);

// Turns straight RGBA, top row first, `width` x `height` as stored, into `out`
// (the width and height swap for a quarter turn); 8 or 16 bits a channel.
void orientPixels(const uint8_t* rgba, int width, int height, Orientation orientation, std::vector<uint8_t>* out);
void orientPixels(const uint16_t* rgba, int width, int height, Orientation orientation, std::vector<uint16_t>* out);

}  // namespace fxmedia
