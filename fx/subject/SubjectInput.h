#pragma once
// Network inputs from a job's RGBA8 images (rows bottom to top): interleaved RGB
// floats, top row first.
#include <cstdint>
#include <vector>

namespace fx {

// The analysis image: 256 wide, 144 high for wide frames, else 256.
constexpr int32_t kAnalysisWidth = 256;
constexpr int32_t kWideAnalysisHeight = 144;
constexpr int32_t kSquareAnalysisHeight = 256;

constexpr int32_t kFaceCropSize = 128;
constexpr int32_t kFaceCropBytes = kFaceCropSize * kFaceCropSize * 4;

// The value the segmentation network sees for one colour byte; the luma
// statistics use the same value.
inline float unitFromByte(uint8_t byte) { return static_cast<float>(byte) / 255.0f; }

// unitFromByte of every byte, alone and times each channel's share of luma, so
// that loops over a job's pixels look their values up instead of dividing.
struct ByteUnits {
    float unit[256];
    float luma[3][256];  // 0.2126, 0.7152 and 0.0722 times unit
};
const ByteUnits& byteUnits();

// The luma (0..1) of an RGBA8 pixel that the statistics and the motion estimate use.
inline float pixelLuma(const ByteUnits& units, const uint8_t* pixel) {
    return units.luma[0][pixel[0]] + units.luma[1][pixel[1]] + units.luma[2][pixel[2]];
}

// The pixelLuma of every pixel of an RGBA8 image (rows bottom to top) into out,
// width x height values, top row first.
void writePixelLuma(const uint8_t* pixels, int32_t width, int32_t height, std::vector<float>& out);

// width x height x 3 floats in 0..1.
void writeSegmentationInput(const uint8_t* pixels, int32_t width, int32_t height, float* input);

// The 128 x 128 face crop as 128 x 128 x 3 floats in -1..1.
void writeFaceInput(const uint8_t* pixels, float* input);

}  // namespace fx
