#include "host/media/Pixels.h"

namespace fxmedia {

uint8_t premultiply(uint8_t channel, uint8_t alpha) { return uint8_t((channel * alpha + 127) / 255); }

uint8_t unpremultiply(uint8_t channel, uint8_t alpha) {
    if (alpha == 0) return 0;
    const int value = (channel * 255 + alpha / 2) / alpha;
    return uint8_t(value > 255 ? 255 : value);
}

void premultiplyAndFlip(const uint8_t* straightTopFirst, int width, int height, uint8_t* out) {
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = straightTopFirst + size_t(height - 1 - y) * row;
        uint8_t* to = out + size_t(y) * row;
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            for (int c = 0; c < 3; ++c) to[c] = premultiply(from[c], from[3]);
            to[3] = from[3];
        }
    }
}

void unpremultiplyAndFlip(const uint8_t* premultipliedBottomFirst, int width, int height, uint8_t* out) {
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = premultipliedBottomFirst + size_t(height - 1 - y) * row;
        uint8_t* to = out + size_t(y) * row;
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            for (int c = 0; c < 3; ++c) to[c] = unpremultiply(from[c], from[3]);
            to[3] = from[3];
        }
    }
}

}  // namespace fxmedia
