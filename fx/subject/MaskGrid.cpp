#include "fx/subject/MaskGrid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {

void pasteMask(const float* mask, int32_t width, int32_t height, const FrameBox& area, const FrameBox& window,
               MaskGrid& grid) {
    const float gw = static_cast<float>(grid.width), gh = static_cast<float>(grid.height);
    const FrameBox part{std::max({window.x0, area.x0, 0.0f}), std::max({window.y0, area.y0, 0.0f}),
                        std::min({window.x1, area.x1, 1.0f}), std::min({window.y1, area.y1, 1.0f})};
    // The grid cells whose centres lie in the part.
    const auto firstCell = [](float edge, float cells) { return static_cast<int32_t>(std::ceil(edge * cells - 0.5f)); };
    const int32_t gx0 = std::max(0, firstCell(part.x0, gw)), gx1 = std::min(grid.width, firstCell(part.x1, gw));
    const int32_t gy0 = std::max(0, firstCell(part.y0, gh)), gy1 = std::min(grid.height, firstCell(part.y1, gh));
    if (gx0 >= gx1 || gy0 >= gy1) return;
    const float sx = static_cast<float>(width) / area.width(), sy = static_cast<float>(height) / area.height();
    const auto tap = [](float at, int32_t size, int32_t& first, int32_t& second) {
        at = std::clamp(at, 0.0f, static_cast<float>(size - 1));
        first = static_cast<int32_t>(at);
        second = std::min(first + 1, size - 1);
        return at - static_cast<float>(first);
    };
    // Grids are at most 2048 cells wide: the columns' taps fit on the stack.
    constexpr int32_t kMostColumns = 2048;
    int32_t left[kMostColumns], right[kMostColumns];
    float weight[kMostColumns];
    const int32_t columns = std::min(gx1 - gx0, kMostColumns);
    for (int32_t i = 0; i < columns; ++i) {
        const float u = (static_cast<float>(gx0 + i) + 0.5f) / gw;
        weight[i] = tap((u - area.x0) * sx - 0.5f, width, left[i], right[i]);
    }
    for (int32_t gy = gy0; gy < gy1; ++gy) {
        const float v = (static_cast<float>(gy) + 0.5f) / gh;
        int32_t y0 = 0, y1 = 0;
        const float fy = tap((v - area.y0) * sy - 0.5f, height, y0, y1);
        const float* a = mask + static_cast<std::size_t>(y0) * width;
        const float* b = mask + static_cast<std::size_t>(y1) * width;
        float* row = grid.values.data() + static_cast<std::size_t>(gy) * grid.width + gx0;
        for (int32_t i = 0; i < columns; ++i) {
            const float top = a[left[i]] + (a[right[i]] - a[left[i]]) * weight[i];
            const float bottom = b[left[i]] + (b[right[i]] - b[left[i]]) * weight[i];
            row[i] = std::max(row[i], top + (bottom - top) * fy);
        }
    }
}

}  // namespace fx
