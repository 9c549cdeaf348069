#include "host/media/Pixels.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Every channel of a frame passes through here twice (on the way in and out),
// so the conversions are written without a divide per channel: straight loops
// over 32-bit lanes that the compiler turns into vector code. Each formula was
// checked against the exact rounded quotient for every channel and alpha.
namespace fxmedia {
namespace {

// round(channel * alpha / 255) as two shifts of t = channel * alpha + 128.
inline uint32_t premultiplied8(uint32_t channel, uint32_t alpha) {
    const uint32_t t = channel * alpha + 128;
    return (t + (t >> 8)) >> 8;
}

// round(channel * alpha / 65535) likewise; t stays below 2^32.
inline uint32_t premultiplied16(uint32_t channel, uint32_t alpha) {
    const uint32_t t = channel * alpha + 32768u;
    return (t + (t >> 16)) >> 16;
}

// round(channel * 255 / alpha), at most 255, and 0 where alpha is 0. A channel
// above its alpha gives 255 whatever it is, so it is clamped first; the quotient
// then stays below 256 and a float division truncates to the exact integer.
inline uint32_t unpremultiplied8(uint32_t channel, uint32_t alpha) {
    // Signed lanes: the vector units convert those to float directly.
    const int32_t clamped = int32_t(std::min(channel, alpha)), signedAlpha = int32_t(alpha);
    const float divisor = float(std::max(signedAlpha, 1));
    const int32_t value = int32_t(float(clamped * 255 + signedAlpha / 2) / divisor);
    return uint32_t(signedAlpha ? value : 0);
}

// The same at 16 bits, where the numerator needs a double to be exact.
inline uint32_t unpremultiplied16(uint32_t channel, uint32_t alpha) {
    const uint32_t clamped = std::min(channel, alpha);
    const double divisor = double(std::max(alpha, 1u));
    const uint32_t value = uint32_t(double(clamped * 65535u + alpha / 2) / divisor);
    return alpha ? value : 0;
}

template <typename Channel>
bool opaque(const Channel* row, size_t pixels) {
    Channel all = std::numeric_limits<Channel>::max();
    for (size_t i = 3; i < pixels * 4; i += 4) all &= row[i];
    return all == std::numeric_limits<Channel>::max();
}

// One row's pixels through `convert`, alpha passed on; `from` may be `to`. Both
// conversions leave an opaque pixel as it is, and most rows of most clips are
// opaque: those are copied.
template <typename Channel, uint32_t (*convert)(uint32_t, uint32_t)>
void convertRow(const Channel* from, Channel* to, size_t pixels) {
    if (opaque(from, pixels)) {
        if (from != to) std::memcpy(to, from, pixels * 4 * sizeof(Channel));
        return;
    }
    for (size_t i = 0; i < pixels * 4; i += 4) {
        const uint32_t alpha = from[i + 3];
        const Channel red = Channel(convert(from[i], alpha));
        const Channel green = Channel(convert(from[i + 1], alpha));
        const Channel blue = Channel(convert(from[i + 2], alpha));
        to[i] = red;
        to[i + 1] = green;
        to[i + 2] = blue;
        to[i + 3] = Channel(alpha);
    }
}

// Row y of the output is row height - 1 - y of the input, converted.
template <typename Channel, uint32_t (*convert)(uint32_t, uint32_t)>
void convertAndFlip(const Channel* in, int width, int height, Channel* out) {
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y)
        convertRow<Channel, convert>(in + size_t(height - 1 - y) * row, out + size_t(y) * row, size_t(width));
}

// Rows y and height - 1 - y trade places, premultiplied on the way.
template <typename Channel, uint32_t (*convert)(uint32_t, uint32_t)>
void convertAndFlipInPlace(Channel* rgba, int width, int height) {
    const size_t row = size_t(width) * 4;
    for (int top = 0, bottom = height - 1; top <= bottom; ++top, --bottom) {
        Channel* upper = rgba + size_t(top) * row;
        Channel* lower = rgba + size_t(bottom) * row;
        if (upper != lower) std::swap_ranges(upper, upper + row, lower);
        convertRow<Channel, convert>(upper, upper, size_t(width));
        if (upper != lower) convertRow<Channel, convert>(lower, lower, size_t(width));
    }
}

}  // namespace

void premultiplyAndFlipInPlace(uint8_t* rgba, int width, int height) {
    convertAndFlipInPlace<uint8_t, premultiplied8>(rgba, width, height);
}

void premultiplyAndFlipInPlace(uint16_t* rgba, int width, int height) {
    convertAndFlipInPlace<uint16_t, premultiplied16>(rgba, width, height);
}

uint8_t premultiply(uint8_t channel, uint8_t alpha) { return uint8_t(premultiplied8(channel, alpha)); }
uint8_t unpremultiply(uint8_t channel, uint8_t alpha) { return uint8_t(unpremultiplied8(channel, alpha)); }
uint16_t premultiply(uint16_t channel, uint16_t alpha) { return uint16_t(premultiplied16(channel, alpha)); }
uint16_t unpremultiply(uint16_t channel, uint16_t alpha) { return uint16_t(unpremultiplied16(channel, alpha)); }

void premultiplyAndFlip(const uint8_t* straightTopFirst, int width, int height, uint8_t* out) {
    convertAndFlip<uint8_t, premultiplied8>(straightTopFirst, width, height, out);
}

void unpremultiplyAndFlip(const uint8_t* premultipliedBottomFirst, int width, int height, uint8_t* out) {
    convertAndFlip<uint8_t, unpremultiplied8>(premultipliedBottomFirst, width, height, out);
}

void premultiplyAndFlip(const uint16_t* straightTopFirst, int width, int height, uint16_t* out) {
    convertAndFlip<uint16_t, premultiplied16>(straightTopFirst, width, height, out);
}

void unpremultiplyAndFlip(const uint16_t* premultipliedBottomFirst, int width, int height, uint16_t* out) {
    convertAndFlip<uint16_t, unpremultiplied16>(premultipliedBottomFirst, width, height, out);
}

}  // namespace fxmedia
