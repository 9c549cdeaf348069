#include "fx/subject/SubjectInput.h"

#include <cstddef>

namespace fx {

void writeSegmentationInput(const uint8_t* pixels, int32_t width, int32_t height, float* input) {
    for (int32_t row = height - 1; row >= 0; --row) {
        const uint8_t* px = pixels + static_cast<std::size_t>(row) * width * 4;
        for (int32_t x = 0; x < width; ++x, px += 4) {
            *input++ = unitFromByte(px[0]);
            *input++ = unitFromByte(px[1]);
            *input++ = unitFromByte(px[2]);
        }
    }
}

void writeFaceInput(const uint8_t* pixels, float* input) {
    for (int32_t row = kFaceCropSize - 1; row >= 0; --row) {
        const uint8_t* px = pixels + static_cast<std::size_t>(row) * kFaceCropSize * 4;
        for (int32_t x = 0; x < kFaceCropSize; ++x, px += 4) {
            for (int c = 0; c < 3; ++c) *input++ = static_cast<float>(px[c]) * (2.0f / 255.0f) - 1.0f;
        }
    }
}

}  // namespace fx
