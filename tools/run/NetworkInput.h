#pragma once
// Fills a network's input tensor from a picture the way the analysers do.
#include <vector>

#include "tools/run/Picture.h"

namespace fxtool {

enum class InputRange {
    Unit,    // byte / 255: segmentation and depth networks
    Signed,  // byte * 2 / 255 - 1: face network
};

// A picture of exactly width x height is used as it is, any other is box-filtered
// to that size first; the values go out interleaved R, G, B, top row first.
void fillNetworkInput(const Picture& picture, int width, int height, InputRange range, std::vector<float>& input);

// Where the picture lies in a letterboxed input, in input coordinates (0 to 1).
struct Letterbox {
    float x = 0, y = 0, width = 1, height = 1;
};

// The picture box-filtered with its aspect kept into the middle of a width x
// height input, black around it, as the person detector takes a frame.
Letterbox fillLetterboxedInput(const Picture& picture, int width, int height, InputRange range,
                               std::vector<float>& input);

}  // namespace fxtool
