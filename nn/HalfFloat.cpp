/*
 * Widens one binary16 bit pattern to binary32 by rebuilding the bits case by case: zero or
 * subnormal, infinity or NaN, and normal numbers.
 */
#include <cstring>

#include "nn/Model.h"

namespace fx {

float halfToFloat(uint16_t bits) {
    const uint32_t sign = uint32_t(bits & 0x8000u) << 16;
    const uint32_t exponent = (bits >> 10) & 0x1Fu;
    const uint32_t mantissa = bits & 0x3FFu;
    uint32_t out;
    if (exponent == 0) {
        // Zero or subnormal: m * 2^-24 is exact in binary32.
        const float magnitude = float(mantissa) * 0x1p-24f;
        std::memcpy(&out, &magnitude, sizeof out);
        out |= sign;
    } else if (exponent == 31) {
        out = mantissa == 0 ? (sign | 0x7F800000u) : 0x7FC00000u;
    } else {
        // The exponent bias grows from 15 to 127, hence the 112: 0x3C00 has exponent 15, which
        // becomes 127 and gives 0x3F800000, or 1.0.
        out = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &out, sizeof value);
    return value;
}

}  // namespace fx
