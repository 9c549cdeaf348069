#include "tools/convert/HalfRounding.h"

#include <cstring>

namespace fxtool {

namespace {

// Drops the low `shift` bits of `bits`, rounding to nearest with ties to even.
uint32_t roundShift(uint32_t bits, int shift) {
    uint32_t kept = bits >> shift;
    uint32_t rest = bits & ((1u << shift) - 1);
    uint32_t half = 1u << (shift - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    return kept;
}

}  // namespace

uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    uint32_t magnitude = bits & 0x7FFFFFFF;
    int exponent = int(magnitude >> 23);

    if (exponent == 0xFF) return sign | (magnitude & 0x7FFFFF ? 0x7E00 : 0x7C00);
    if (exponent >= 143) return sign | 0x7C00;  // 2^16 and above
    if (exponent >= 113) {
        // Normal half: rebias the exponent; a carry out of the mantissa moves
        // into the exponent, and out of the largest finite value into infinity.
        uint32_t rebased = magnitude - (uint32_t(112) << 23);
        return sign | uint16_t(roundShift(rebased, 13));
    }
    // Subnormal half (units of 2^-24); a carry to 1024 yields the smallest normal.
    int shift = 126 - exponent;
    if (shift > 24) return sign;
    uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
    return sign | uint16_t(roundShift(mantissa, shift));
}

}  // namespace fxtool
