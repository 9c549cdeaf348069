#include "fx/subject/StageImage.h"

#include "fx/analysis/NetworkInput.h"

#include <algorithm>
#include <cmath>

namespace fx {

float boxOverlap(const FrameBox& a, const FrameBox& b) {
    const float w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const float h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    const float shared = w > 0 && h > 0 ? w * h : 0.0f;
    const float covered = a.area() + b.area() - shared;
    return covered > 0 ? shared / covered : 0.0f;
}

FrameBox boxUnion(const FrameBox& a, const FrameBox& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

FrameBox grownBox(const FrameBox& box, float share) {
    const float grow = box.height() * share;
    return {box.x0 - grow, box.y0 - grow, box.x1 + grow, box.y1 + grow};
}

void writeStageCrop(const StageView& stage, const FrameBox& box, int32_t width, int32_t height, float* input) {
    const float stepX = box.width() * static_cast<float>(stage.width) / static_cast<float>(width);
    const float stepY = box.height() * static_cast<float>(stage.height) / static_cast<float>(height);
    const float startX = box.x0 * static_cast<float>(stage.width) + 0.5f * stepX - 0.5f;
    const float startY = box.y0 * static_cast<float>(stage.height) + 0.5f * stepY - 0.5f;
    const int32_t lastX = stage.width - 1, lastY = stage.height - 1;
    const std::size_t rowBytes = static_cast<std::size_t>(stage.width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        const float sy = std::clamp(startY + static_cast<float>(y) * stepY, 0.0f, static_cast<float>(lastY));
        const int32_t y0 = static_cast<int32_t>(sy);
        const int32_t y1 = std::min(y0 + 1, lastY);
        const float fy = sy - static_cast<float>(y0);
        // Rows are stored bottom to top.
        const uint8_t* upper = stage.pixels + static_cast<std::size_t>(lastY - y0) * rowBytes;
        const uint8_t* lower = stage.pixels + static_cast<std::size_t>(lastY - y1) * rowBytes;
        for (int32_t x = 0; x < width; ++x) {
            const float sx = std::clamp(startX + static_cast<float>(x) * stepX, 0.0f, static_cast<float>(lastX));
            const int32_t x0 = static_cast<int32_t>(sx);
            const int32_t x1 = std::min(x0 + 1, lastX);
            const float fx = sx - static_cast<float>(x0);
            for (int c = 0; c < 3; ++c) {
                const float top = unitFromByte(upper[4 * x0 + c]) * (1 - fx) + unitFromByte(upper[4 * x1 + c]) * fx;
                const float bottom =
                    unitFromByte(lower[4 * x0 + c]) * (1 - fx) + unitFromByte(lower[4 * x1 + c]) * fx;
                *input++ = top * (1 - fy) + bottom * fy;
            }
        }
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
        for (int32_t x = 0; x < width; ++x, a += 8, b += 8, to += 4)
            for (int c = 0; c < 4; ++c) to[c] = static_cast<uint8_t>((a[c] + a[c + 4] + b[c] + b[c + 4] + 2) / 4);
    }
}

}  // namespace fx
