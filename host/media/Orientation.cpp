#include "host/media/Orientation.h"

extern "C" {
#include <libavutil/display.h>
}

#include <algorithm>
#include <cmath>

namespace fxmedia {

Orientation orientationOf(const int32_t* matrix) {
    Orientation orientation;
    if (!matrix) return orientation;
    int32_t upright[9];
    std::copy(matrix, matrix + 9, upright);
    // A negative determinant mirrors; what is left once the mirroring is undone is a rotation.
    orientation.mirrored = double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3] < 0;
    if (orientation.mirrored) av_display_matrix_flip(upright, 1, 0);
    const double counterclockwise = av_display_rotation_get(upright);
    if (!std::isfinite(counterclockwise)) return Orientation{};
    const long quarter = std::lround(-counterclockwise / 90.0);
    orientation.clockwiseQuarterTurns = int(((quarter % 4) + 4) % 4);
    return orientation;
}

namespace {

template <typename Channel>
void orient(const Channel* rgba, int width, int height, Orientation orientation, std::vector<Channel>* out) {
    const bool sideways = orientation.clockwiseQuarterTurns % 2 == 1;
    const int outWidth = sideways ? height : width;
    out->resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = orientation.mirrored ? width - 1 - x : x;  // mirrored first, then turned
            int ox = sx, oy = y;
            switch (orientation.clockwiseQuarterTurns) {
            case 1:
                ox = height - 1 - y, oy = sx;
                break;
            case 2:
                ox = width - 1 - sx, oy = height - 1 - y;
                break;
            case 3:
                ox = y, oy = width - 1 - sx;
                break;
            default:
                break;
            }
            std::copy_n(&rgba[(size_t(y) * size_t(width) + size_t(x)) * 4], 4,
                        &(*out)[(size_t(oy) * size_t(outWidth) + size_t(ox)) * 4]);
        }
}

}  // namespace

void orientPixels(const uint8_t* rgba, int width, int height, Orientation orientation, std::vector<uint8_t>* out) {
    orient(rgba, width, height, orientation, out);
}

void orientPixels(const uint16_t* rgba, int width, int height, Orientation orientation, std::vector<uint16_t>* out) {
    orient(rgba, width, height, orientation, out);
}

}  // namespace fxmedia
