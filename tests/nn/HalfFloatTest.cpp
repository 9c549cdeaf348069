#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nn/Model.h"

namespace {

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Independent widening: value = (-1)^s * significand * 2^exponent built with ldexp.
uint32_t referenceBits(uint16_t h) {
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    const bool negative = h & 0x8000;
    if (e == 31 && m != 0) return 0x7FC00000u;
    double value = e == 31 ? INFINITY : e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(m + 1024), e - 25);
    if (negative) value = -value;
    return bitsOf(float(value));
}

TEST(HalfToFloat, EdgeValues) {
    struct Case {
        uint16_t half;
        float expected;
    };
    const Case cases[] = {
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x0001, std::ldexp(1.0f, -24)},
        {0x03FF, 1023.0f * std::ldexp(1.0f, -24)},
        {0x0400, std::ldexp(1.0f, -14)},
        {0x7BFF, 65504.0f},
        {0x7C00, INFINITY},
        {0xFC00, -INFINITY},
        {0x0000, 0.0f},
        {0x3555, 0.333251953125f},
    };
    for (const Case& c : cases) EXPECT_EQ(bitsOf(fx::halfToFloat(c.half)), bitsOf(c.expected)) << std::hex << c.half;
    EXPECT_EQ(bitsOf(fx::halfToFloat(0x8000)), 0x80000000u);  // -0.0 keeps its sign
    EXPECT_EQ(bitsOf(fx::halfToFloat(0x7E01)), 0x7FC00000u);  // NaN payload is dropped
    EXPECT_EQ(bitsOf(fx::halfToFloat(0xFE01)), 0x7FC00000u);
}

TEST(HalfToFloat, MatchesBitLevelReferenceForEveryPattern) {
    int mismatches = 0;
    for (uint32_t h = 0; h < 0x10000u; ++h)
        if (bitsOf(fx::halfToFloat(uint16_t(h))) != referenceBits(uint16_t(h)) && ++mismatches < 5)
            ADD_FAILURE() << "pattern 0x" << std::hex << h;
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
