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

}  // namespace fxtool
