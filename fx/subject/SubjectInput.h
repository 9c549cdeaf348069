#pragma once
// The person analyser's image sizes, the luma of a job's pixels, and the face
// detector's input from the face crop (RGBA8, rows bottom to top). The
// segmentation input is fx::writeRgbInput's.
#include <cstdint>
#include <vector>

namespace fx {

// The analysis image: 256 wide, 144 high for wide frames, else 256.
constexpr int32_t kAnalysisWidth = 256;
constexpr int32_t kWideAnalysisHeight = 144;
constexpr int32_t kSquareAnalysisHeight = 256;

constexpr int32_t kFaceCropSize = 128;
constexpr int32_t kFaceCropBytes = kFaceCropSize * kFaceCropSize * 4;

// The luma (BT.709, 0..1 in the units the networks see: unitFromByte) that the
// statistics and the motion estimate use, of every pixel of an RGBA8 image (rows
// bottom to top) into out, width x height values, top row first.
void writePixelLuma(const uint8_t* pixels, int32_t width, int32_t height, std::vector<float>& out);

// The 128 x 128 face crop as 128 x 128 x 3 floats in -1..1.
void writeFaceInput(const uint8_t* pixels, float* input);

}  // namespace fx
