// The conversion to premultiplied, bottom-first RGBA done within one buffer
// gives what the conversion into a second buffer gives, for odd and even heights.
#include "host/media/Pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
