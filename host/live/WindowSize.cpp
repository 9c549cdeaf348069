#include "host/live/WindowSize.h"

#include <algorithm>
#include <cmath>

namespace fxlive {
namespace {

// Without a work area to go by, the largest window of an ordinary 4K screen.
constexpr int kFallbackWidth = 3840, kFallbackHeight = 2160;
// A window this tall leaves the panel room, where the screen has it.
constexpr int kComfortableHeight = 720;

}  // namespace

WindowSize firstWindowSize(const WindowLayout& layout) {
    const int areaWidth = layout.areaWidth > 0 ? layout.areaWidth : kFallbackWidth;
    const int areaHeight = layout.areaHeight > 0 ? layout.areaHeight : kFallbackHeight;
    const double picturesWidth = double(std::max(layout.outputWidth, 1)) * std::max(layout.outputs, 1);
    const double picturesHeight = std::max(layout.outputHeight, 1);
    const double room = std::max(areaWidth - layout.panelWidth, 1);
    const double scale = std::min({1.0, room / picturesWidth, areaHeight / picturesHeight});
    WindowSize size;
    size.width = layout.panelWidth + int(std::floor(picturesWidth * scale));
    size.height = std::max(int(std::floor(picturesHeight * scale)), std::min(kComfortableHeight, areaHeight));
    // The smallest window wins over a work area smaller still.
    size.width = std::max(std::min(size.width, areaWidth), layout.minWidth);
    size.height = std::max(std::min(size.height, areaHeight), layout.minHeight);
    return size;
}

}  // namespace fxlive
