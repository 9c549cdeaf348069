#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nn/Model.h"
#include "tools/convert/HalfRounding.h"

namespace {

using fxtool::floatToHalf;

TEST(FloatToHalf, RoundsToNearestWithTiesToEven) {
    const struct {
        float value;
        uint16_t bits;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},  // below the midpoint to 65536
        {65520.0f, 0x7C00},  // the midpoint rounds up to infinity
        {1e9f, 0x7C00},
        {1.0f + 0x1p-11f, 0x3C00},  // tie between 0x3C00 and 0x3C01: even
        {1.0f + 0x3p-11f, 0x3C02},  // tie between 0x3C01 and 0x3C02: even
        {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},
        {0x1p-14f, 0x0400},  // smallest normal
        {0x1p-24f, 0x0001},  // smallest subnormal
        {0x1p-25f, 0x0000},  // tie between 0 and 1 ulp: even
        {0x1.8p-25f, 0x0001},
        {0x1p-26f, 0x0000},
        {0x3FFp-24f, 0x03FF},    // largest subnormal
        {0x1.FFFp-15f, 0x0400},  // rounds up across into the normals
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::numeric_limits<float>::denorm_min(), 0x0000},
    };
    for (const auto& c : cases) EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
    EXPECT_EQ(floatToHalf(std::nanf("")) & 0x7E00, 0x7E00);
}

TEST(FloatToHalf, InvertsTheExactWidening) {
    for (uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF)) continue;  // NaNs lose their payload
        ASSERT_EQ(floatToHalf(fx::halfToFloat(uint16_t(bits))), bits);
    }
}

}  // namespace
