#pragma once
// Edges at output resolution: the coefficients of a guided filter of the mask
// by the frame's luma, computed on the mask grid. The GL side samples them at
// output resolution and draws a * luma + b against the frame's own luma there,
// so that the mask's edge follows the performer's edge in the picture rather
// than the grid's cells (a guided filter taken at low resolution and applied at
// full resolution). Pure CPU code, no threads and no GL.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// Box radius in grid cells, and the regularisation: luma variance below it
// makes no edge.
constexpr int32_t kGuideRadius = 2;
constexpr float kGuideEpsilon = 0.002f;

// Kept from job to job: vectors keep their capacity.
struct GuideScratch {
    std::vector<float> meanGuide, meanMask, guideMask, guideGuide;
    std::vector<float> row, window, boxed;  // a row, a window of rows and the means, of one box mean

    void reserve(std::size_t cells);
};

// The coefficients travel as 16-bit unsigned values (a GL_RG16 texture): the
// mask a cell gives at luma 0 and at luma 1 (b and a + b), each mapped from
// -kGuideRange..kGuideRange onto 0..65535.
constexpr float kGuideRange = 16.0f;

// guide, mask: width x height values, top row first. Writes the averaged
// coefficients of every cell, encoded and interleaved, rows bottom to top (as
// GL rows go), into out: 2 x width x height values.
void guidedCoefficients(const float* guide, const float* mask, int32_t width, int32_t height, GuideScratch& scratch,
                        std::vector<uint16_t>& out);

}  // namespace fx
