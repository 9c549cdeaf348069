#include "host/media/Pixels.h"

#include <algorithm>
#include <limits>

namespace fxmedia {
namespace {

// Rounded to the nearest step of the channel's range; 64 bits hold 16-bit products.
template <typename Channel>
Channel premultiplied(Channel channel, Channel alpha) {
    constexpr uint64_t kMax = std::numeric_limits<Channel>::max();
    return Channel((uint64_t(channel) * alpha + kMax / 2) / kMax);
}

template <typename Channel>
Channel unpremultiplied(Channel channel, Channel alpha) {
    constexpr uint64_t kMax = std::numeric_limits<Channel>::max();
    if (alpha == 0) return 0;
    const uint64_t value = (uint64_t(channel) * kMax + alpha / 2) / alpha;
    return Channel(value > kMax ? kMax : value);
}

// Row y of the output is row height - 1 - y of the input, each channel passed through `convert`.
template <typename Channel, Channel (*convert)(Channel, Channel)>
void convertAndFlip(const Channel* in, int width, int height, Channel* out) {
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        const Channel* from = in + size_t(height - 1 - y) * row;
        Channel* to = out + size_t(y) * row;
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            for (int c = 0; c < 3; ++c) to[c] = convert(from[c], from[3]);
            to[3] = from[3];
        }
    }
}

// Rows y and height - 1 - y trade places, premultiplied on the way.
template <typename Channel>
void premultiplyAndFlipRows(Channel* rgba, int width, int height) {
    const size_t row = size_t(width) * 4;
    const auto premultiplyRow = [](Channel* pixels, size_t channels) {
        for (size_t i = 0; i < channels; i += 4)
            for (size_t c = 0; c < 3; ++c) pixels[i + c] = premultiplied(pixels[i + c], pixels[i + 3]);
    };
    for (int top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
        Channel* upper = rgba + size_t(top) * row;
        Channel* lower = rgba + size_t(bottom) * row;
        if (upper != lower) std::swap_ranges(upper, upper + row, lower);
        premultiplyRow(upper, row);
        if (upper != lower) premultiplyRow(lower, row);
    }
}

}  // namespace

void premultiplyAndFlipInPlace(uint8_t* rgba, int width, int height) { premultiplyAndFlipRows(rgba, width, height); }

void premultiplyAndFlipInPlace(uint16_t* rgba, int width, int height) { premultiplyAndFlipRows(rgba, width, height); }

uint8_t premultiply(uint8_t channel, uint8_t alpha) { return premultiplied(channel, alpha); }
uint8_t unpremultiply(uint8_t channel, uint8_t alpha) { return unpremultiplied(channel, alpha); }
uint16_t premultiply(uint16_t channel, uint16_t alpha) { return premultiplied(channel, alpha); }
uint16_t unpremultiply(uint16_t channel, uint16_t alpha) { return unpremultiplied(channel, alpha); }

void premultiplyAndFlip(const uint8_t* straightTopFirst, int width, int height, uint8_t* out) {
    convertAndFlip<uint8_t, premultiplied<uint8_t>>(straightTopFirst, width, height, out);
}

void unpremultiplyAndFlip(const uint8_t* premultipliedBottomFirst, int width, int height, uint8_t* out) {
    convertAndFlip<uint8_t, unpremultiplied<uint8_t>>(premultipliedBottomFirst, width, height, out);
}

void premultiplyAndFlip(const uint16_t* straightTopFirst, int width, int height, uint16_t* out) {
    convertAndFlip<uint16_t, premultiplied<uint16_t>>(straightTopFirst, width, height, out);
}

void unpremultiplyAndFlip(const uint16_t* premultipliedBottomFirst, int width, int height, uint16_t* out) {
    convertAndFlip<uint16_t, unpremultiplied<uint16_t>>(premultipliedBottomFirst, width, height, out);
}

}  // namespace fxmedia
