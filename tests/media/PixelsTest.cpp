// The conversions between straight, top-first and premultiplied, bottom-first
// RGBA give exactly what the rounded quotients give (the divide per channel they
// replace), at 8 and 16 bits, and the conversion within one buffer gives what the
// conversion into a second buffer gives, for odd and even heights.
#include "host/media/Pixels.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// The rounded quotients, worked out with a divide.
template <typename Channel>
Channel dividedPremultiply(Channel channel, Channel alpha) {
    constexpr uint64_t kMax = std::numeric_limits<Channel>::max();
    return Channel((uint64_t(channel) * alpha + kMax / 2) / kMax);
}

template <typename Channel>
Channel dividedUnpremultiply(Channel channel, Channel alpha) {
    constexpr uint64_t kMax = std::numeric_limits<Channel>::max();
    if (alpha == 0) return 0;
    const uint64_t value = (uint64_t(channel) * kMax + alpha / 2) / alpha;
    return Channel(value > kMax ? kMax : value);
}

// Every channel against every alpha in `values`, one pixel each (channel in red,
// green and blue, shifted a step in green and blue), over a two-row picture so
// that the flip shows too.
template <typename Channel>
void expectConversionsMatchTheQuotients(const std::vector<uint32_t>& values) {
    std::vector<Channel> straight;
    for (const uint32_t alpha : values)
        for (const uint32_t channel : values)
            straight.insert(straight.end(),
                            {Channel(channel), Channel(channel ^ 1), Channel(channel >> 1), Channel(alpha)});
    if (straight.size() % 8) straight.insert(straight.end(), {0, 0, 0, 0});  // two whole rows
    const int width = int(straight.size() / 8), height = 2;
    std::vector<Channel> premultiplied(straight.size()), unpremultiplied(straight.size());
    fxmedia::premultiplyAndFlip(straight.data(), width, height, premultiplied.data());
    fxmedia::unpremultiplyAndFlip(straight.data(), width, height, unpremultiplied.data());
    const size_t row = size_t(width) * 4;
    for (size_t i = 0; i < straight.size(); ++i) {
        const size_t flipped = (i < row ? i + row : i - row);
        const Channel alpha = straight[flipped | 3];
        const bool isAlpha = (i & 3) == 3;
        const Channel channel = straight[flipped];
        ASSERT_EQ(premultiplied[i], isAlpha ? alpha : dividedPremultiply(channel, alpha))
            << "channel " << channel << " alpha " << alpha;
        ASSERT_EQ(unpremultiplied[i], isAlpha ? alpha : dividedUnpremultiply(channel, alpha))
            << "channel " << channel << " alpha " << alpha;
    }
}

std::vector<uint32_t> allValuesUpTo(uint32_t last) {
    std::vector<uint32_t> values;
    for (uint32_t value = 0; value <= last; ++value) values.push_back(value);
    return values;
}

TEST(Pixels, EightBitConversionsMatchTheQuotientsForEveryChannelAndAlpha) {
    expectConversionsMatchTheQuotients<uint8_t>(allValuesUpTo(255));
}

TEST(Pixels, SixteenBitConversionsMatchTheQuotients) {
    // The ends of the range, where rounding and the clamp decide, and steps between.
    std::vector<uint32_t> values = {0, 1, 2, 3, 127, 128, 254, 255, 256, 257, 32767, 32768, 65279, 65533, 65534, 65535};
    for (uint32_t value = 5; value < 65535; value = value * 3 + 7) values.push_back(value);
    expectConversionsMatchTheQuotients<uint16_t>(values);
}

template <typename Channel>
void expectInPlaceMatches(int width, int height) {
    std::vector<Channel> straight(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < straight.size(); ++i) straight[i] = Channel(i * 2654435761u >> 7);  // alpha of all kinds
    std::vector<Channel> expected(straight.size());
    fxmedia::premultiplyAndFlip(straight.data(), width, height, expected.data());
    fxmedia::premultiplyAndFlipInPlace(straight.data(), width, height);
    EXPECT_EQ(straight, expected) << width << "x" << height;
}

TEST(Pixels, PremultiplyingInPlaceMatchesIntoASecondBuffer) {
    for (const int height : {1, 2, 5, 8}) {
        expectInPlaceMatches<uint8_t>(3, height);
        expectInPlaceMatches<uint16_t>(3, height);
    }
}

}  // namespace
