#include "fx/subject/SubjectInput.h"

#include "fx/analysis/NetworkInput.h"

#include <array>
#include <cstddef>

namespace fx {
namespace {

// Each colour byte's share of luma, so that loops over a job's pixels look it up.
struct LumaTables {
    float share[3][256];  // 0.2126, 0.7152 and 0.0722 times unitFromByte
};

const LumaTables& lumaTables() {
    static const LumaTables tables = [] {
        LumaTables made{};
        constexpr float kShares[3] = {0.2126f, 0.7152f, 0.0722f};
        for (int byte = 0; byte < 256; ++byte)
            for (int channel = 0; channel < 3; ++channel)
                made.share[channel][byte] = kShares[channel] * unitFromByte(static_cast<uint8_t>(byte));
        return made;
    }();
    return tables;
}

float pixelLuma(const LumaTables& tables, const uint8_t* pixel) {
    return tables.share[0][pixel[0]] + tables.share[1][pixel[1]] + tables.share[2][pixel[2]];
}

}  // namespace

void writePixelLuma(const uint8_t* pixels, int32_t width, int32_t height, std::vector<float>& out) {
    const LumaTables& tables = lumaTables();
    out.resize(static_cast<std::size_t>(width) * height);
    float* luma = out.data();
    for (int32_t row = height - 1; row >= 0; --row) {
        const uint8_t* px = pixels + static_cast<std::size_t>(row) * width * 4;
        for (int32_t x = 0; x < width; ++x, px += 4) *luma++ = pixelLuma(tables, px);
    }
}

void writeFaceInput(const uint8_t* pixels, float* input) {
    // The face detector sees colours in -1..1.
    static const std::array<float, 256> signedUnits = [] {
        std::array<float, 256> made{};
        for (int byte = 0; byte < 256; ++byte) made[byte] = static_cast<float>(byte) * (2.0f / 255.0f) - 1.0f;
        return made;
    }();
    writeRgbInput(pixels, kFaceCropSize, kFaceCropSize, signedUnits.data(), input);
}

}  // namespace fx
