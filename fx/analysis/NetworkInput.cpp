#include "fx/analysis/NetworkInput.h"

#include <array>
#include <cstddef>

namespace fx {
namespace {

// unitFromByte of every byte, so that loops over a job's pixels look their
// values up instead of dividing.
const float* byteUnits() {
    static const std::array<float, 256> units = [] {
        std::array<float, 256> made{};
        for (int byte = 0; byte < 256; ++byte) made[byte] = unitFromByte(static_cast<uint8_t>(byte));
        return made;
    }();
    return units.data();
}

}  // namespace

void writeRgbInput(const uint8_t* pixels, int32_t width, int32_t height, float* input) {
    writeRgbInput(pixels, width, height, byteUnits(), input);
}

void writeRgbInput(const uint8_t* pixels, int32_t width, int32_t height, const float* byteValues, float* input) {
    for (int32_t row = height - 1; row >= 0; --row) {
        const uint8_t* px = pixels + static_cast<std::size_t>(row) * width * 4;
        for (int32_t x = 0; x < width; ++x, px += 4) {
            *input++ = byteValues[px[0]];
            *input++ = byteValues[px[1]];
            *input++ = byteValues[px[2]];
        }
    }
}

}  // namespace fx
