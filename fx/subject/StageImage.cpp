#include "fx/subject/StageImage.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx {

float boxOverlap(const FrameBox& a, const FrameBox& b) {
    const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    const float shared = w > 0 && h > 0 ? w * h : 0.0f;
    const float covered = a.area() + b.area() - shared;
    return covered > 0 ? shared / covered : 0.0f;
}

FrameBox boxUnion(const FrameBox& a, const FrameBox& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1),
            a.y0 <= b.y0 ? a.headX() : b.headX()};
}

FrameBox grownBox(const FrameBox& box, float share) {
    const float grow = box.height() * share;
    return {box.x0 - grow, box.y0 - grow, box.x1 + grow, box.y1 + grow, box.topX};
}

namespace {

// Where one output column or row samples the stage: the two neighbours and the
// weight of the second.
struct Tap {
    int32_t first, second;
    float weight;
};

void makeTaps(float start, float step, int32_t count, int32_t last, Tap* taps) {
    for (int32_t i = 0; i < count; ++i) {
        const float at = std::clamp(start + static_cast<float>(i) * step, 0.0f, static_cast<float>(last));
        const int32_t first = static_cast<int32_t>(at);
        taps[i] = {first, std::min(first + 1, last), at - static_cast<float>(first)};
    }
}

// A part that maps pixel for pixel onto the stage (the finder's tiles): its
// first column and row, or false.
bool pixelForPixel(float stepX, float stepY, float startX, float startY, int32_t width, int32_t height,
                   const StageView& stage, int32_t& column, int32_t& row) {
    column = static_cast<int32_t>(std::lround(startX));
    row = static_cast<int32_t>(std::lround(startY));
    return stepX == 1.0f && stepY == 1.0f && std::fabs(startX - static_cast<float>(column)) < 1e-3f &&
           std::fabs(startY - static_cast<float>(row)) < 1e-3f && column >= 0 && row >= 0 &&
           column + width <= stage.width && row + height <= stage.height;
}

void copyStagePart(const StageView& stage, int32_t column, int32_t row, int32_t width, int32_t height,
                   float* input) {
    const std::size_t rowBytes = static_cast<std::size_t>(stage.width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        // Rows are stored bottom to top.
        const uint8_t* px = stage.pixels + static_cast<std::size_t>(stage.height - 1 - row - y) * rowBytes + 4 * column;
        for (int32_t x = 0; x < width; ++x, px += 4)
            for (int c = 0; c < 3; ++c) *input++ = static_cast<float>(px[c]) * (1.0f / 255.0f);
    }
}

}  // namespace

void writeStageCrop(const StageView& stage, const FrameBox& box, int32_t width, int32_t height, float* input) {
    const float stepX = box.width() * static_cast<float>(stage.width) / static_cast<float>(width);
    const float stepY = box.height() * static_cast<float>(stage.height) / static_cast<float>(height);
    const float startX = box.x0 * static_cast<float>(stage.width) + 0.5f * stepX - 0.5f;
    const float startY = box.y0 * static_cast<float>(stage.height) + 0.5f * stepY - 0.5f;
    int32_t firstColumn = 0, firstRow = 0;
    if (pixelForPixel(stepX, stepY, startX, startY, width, height, stage, firstColumn, firstRow)) {
        copyStagePart(stage, firstColumn, firstRow, width, height, input);
        return;
    }
    const int32_t lastY = stage.height - 1;
    // Network images are at most 4096 a side: the columns' taps fit on the stack.
    constexpr int32_t kMostColumns = 4096;
    Tap columns[kMostColumns];
    const int32_t sampled = std::min(width, kMostColumns);
    makeTaps(startX, stepX, sampled, stage.width - 1, columns);
    const std::size_t rowBytes = static_cast<std::size_t>(stage.width) * 4;
    constexpr float kUnit = 1.0f / 255.0f;  // unitFromByte, folded into the weights
    for (int32_t y = 0; y < height; ++y) {
        Tap row;
        makeTaps(startY + static_cast<float>(y) * stepY, 0.0f, 1, lastY, &row);
        // Rows are stored bottom to top.
        const uint8_t* upper = stage.pixels + static_cast<std::size_t>(lastY - row.first) * rowBytes;
        const uint8_t* lower = stage.pixels + static_cast<std::size_t>(lastY - row.second) * rowBytes;
        const float wy1 = row.weight * kUnit, wy0 = kUnit - wy1;
        for (int32_t x = 0; x < sampled; ++x) {
            const Tap& column = columns[x];
            const uint8_t* a = upper + 4 * column.first;
            const uint8_t* b = upper + 4 * column.second;
            const uint8_t* c = lower + 4 * column.first;
            const uint8_t* d = lower + 4 * column.second;
            const float wx1 = column.weight, wx0 = 1.0f - wx1;
            for (int ch = 0; ch < 3; ++ch) {
                const float top = static_cast<float>(a[ch]) * wx0 + static_cast<float>(b[ch]) * wx1;
                const float bottom = static_cast<float>(c[ch]) * wx0 + static_cast<float>(d[ch]) * wx1;
                *input++ = top * wy0 + bottom * wy1;
            }
        }
        input += 3 * static_cast<std::size_t>(width - sampled);
    }
}

void halveStage(const StageView& stage, std::vector<uint8_t>& out) {
    const int32_t width = stage.width / 2, height = stage.height / 2;
    out.resize(static_cast<std::size_t>(width) * height * 4);
    const std::size_t rowBytes = static_cast<std::size_t>(stage.width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = stage.pixels + static_cast<std::size_t>(2 * y) * rowBytes;
        const uint8_t* b = a + rowBytes;
        uint8_t* to = out.data() + static_cast<std::size_t>(y) * width * 4;
        int32_t x = 0;
#if defined(__SSE2__)
        // Eight pixels of each row make four: the rows averaged, then the even
        // and odd pixels (rounding twice, as pavgb does, not once).
        for (; x + 4 <= width; x += 4, a += 32, b += 32, to += 16) {
            const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            const __m128 first = _mm_castsi128_ps(_mm_avg_epu8(load(a), load(b)));
            const __m128 second = _mm_castsi128_ps(_mm_avg_epu8(load(a + 16), load(b + 16)));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_avg_epu8(even, odd));
        }
#endif
        for (; x < width; ++x, a += 8, b += 8, to += 4)
            for (int c = 0; c < 4; ++c) {
                const int top = (a[c] + b[c] + 1) / 2, bottom = (a[c + 4] + b[c + 4] + 1) / 2;
                to[c] = static_cast<uint8_t>((top + bottom + 1) / 2);
            }
    }
}

}  // namespace fx
