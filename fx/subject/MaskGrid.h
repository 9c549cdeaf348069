#pragma once
// The frame's mask grid, into which the worker composes its performers' masks:
// each crop's mask lands on the part of the frame it shows. Pure CPU code, no
// threads and no GL.
#include "fx/subject/StageImage.h"

#include <cstdint>
#include <vector>

namespace fx {

// Probabilities, top row first.
struct MaskGrid {
    std::vector<float> values;
    int32_t width = 0;
    int32_t height = 0;
};

// Raises the grid's cells inside `window` to `mask` (width x height, showing
// the part `area` of the frame), sampled bilinearly, where it is higher. Grids
// are at most 2048 cells wide.
void pasteMask(const float* mask, int32_t width, int32_t height, const FrameBox& area, const FrameBox& window,
               MaskGrid& grid);

}  // namespace fx
