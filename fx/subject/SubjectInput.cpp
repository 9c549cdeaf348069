#include "fx/subject/SubjectInput.h"

#include "fx/analysis/NetworkInput.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx {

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

void writePixelLuma(const uint8_t* pixels, int32_t width, int32_t height, std::vector<float>& out) {
    const LumaTables& tables = lumaTables();
    out.resize(static_cast<std::size_t>(width) * height);
    float* luma = out.data();
    for (int32_t row = height - 1; row >= 0; --row) {
        const uint8_t* px = pixels + static_cast<std::size_t>(row) * width * 4;
        int32_t x = 0;
#if defined(__SSE2__)
        // Four pixels a step with pixelLuma's very operations: each byte over 255,
        // times its share, summed red, green, blue.
        const __m128i byte = _mm_set1_epi32(0xff);
        const __m128 divisor = _mm_set1_ps(255.0f);
        const __m128 red = _mm_set1_ps(0.2126f), green = _mm_set1_ps(0.7152f), blue = _mm_set1_ps(0.0722f);
        const auto channel = [&](__m128i rgba, int shift) {
            return _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(rgba, shift), byte)), divisor);
        };
        for (; x + 4 <= width; x += 4, px += 16, luma += 4) {
            const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
            const __m128 sum =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(red, channel(rgba, 0)), _mm_mul_ps(green, channel(rgba, 8))),
                           _mm_mul_ps(blue, channel(rgba, 16)));
            _mm_storeu_ps(luma, sum);
        }
#endif
        for (; x < width; ++x, px += 4) *luma++ = pixelLuma(tables, px);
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
