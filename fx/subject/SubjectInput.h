#pragma once
// Network inputs from a job's RGBA8 images (rows bottom to top): interleaved RGB
// floats, top row first.
#include <cstdint>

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

// width x height x 3 floats in 0..1.
void writeSegmentationInput(const uint8_t* pixels, int32_t width, int32_t height, float* input);

// The 128 x 128 face crop as 128 x 128 x 3 floats in -1..1.
void writeFaceInput(const uint8_t* pixels, float* input);

}  // namespace fx
