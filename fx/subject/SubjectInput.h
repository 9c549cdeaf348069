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

// Each colour byte's share of luma (BT.709) in units the networks see
// (unitFromByte), so that loops over a job's pixels look it up.
struct LumaTables {
    float share[3][256];  // 0.2126, 0.7152 and 0.0722 times unitFromByte
};
const LumaTables& lumaTables();

// The luma (0..1) of an RGBA8 pixel that the statistics and the motion estimate use.
inline float pixelLuma(const LumaTables& tables, const uint8_t* pixel) {
    return tables.share[0][pixel[0]] + tables.share[1][pixel[1]] + tables.share[2][pixel[2]];
}

// The pixelLuma of every pixel of an RGBA8 image (rows bottom to top) into out,
// width x height values, top row first.
void writePixelLuma(const uint8_t* pixels, int32_t width, int32_t height, std::vector<float>& out);

// The 128 x 128 face crop as 128 x 128 x 3 floats in -1..1.
void writeFaceInput(const uint8_t* pixels, float* input);

}  // namespace fx
