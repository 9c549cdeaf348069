#include "fx/gl/TargetSize.h"

#include <algorithm>

namespace fx {

TargetSize cappedSize(int32_t width, int32_t height, int32_t longSide, int32_t maxTextureSide) {
    const int32_t limit = std::max(1, std::min(longSide, maxTextureSide));
    int64_t w = 0;
    int64_t h = 0;
    // 64-bit products: a side of 2^31 - 1 times the limit does not overflow.
    if (height > width) {
        h = std::min(height, limit);
        w = int64_t(width) * h / std::max(height, 1);
    } else {
        w = std::min(width, limit);
        h = int64_t(height) * w / std::max(width, 1);
    }
    return {static_cast<int32_t>(std::max<int64_t>(w, 1)), static_cast<int32_t>(std::max<int64_t>(h, 1))};
}

}  // namespace fx
