#include "nn/Requantization.h"

#include <cmath>
#include <cstdint>

namespace fx {

void quantizeMultiplier(double real, int32_t* multiplier, int32_t* shift) {
    if (real == 0.0) {
        *multiplier = *shift = 0;
        return;
    }
    int exponent = 0;
    const double q = std::frexp(real, &exponent);
    int64_t fixed = int64_t(std::round(q * double(int64_t(1) << 31)));
    if (fixed == (int64_t(1) << 31)) {
        fixed /= 2;
        ++exponent;
    }
    if (exponent < -31) exponent = 0, fixed = 0;
    *multiplier = int32_t(fixed);
    *shift = exponent;
}

RequantChannel requantChannel(int32_t multiplier, int32_t shift) {
    const int32_t e = shift < 0 ? -shift : 0;
    RequantChannel r;
    r.leftShift = shift > 0 ? shift : 0;
    r.multiplier = multiplier;
    r.rounding = (int64_t(1) << 30) + (e > 0 ? int64_t(1) << (e - 1 + 31) : 0);
    r.rightShift = e;
    return r;
}

bool sumsFit(int64_t lowest, int64_t highest, int32_t multiplier, int32_t shift) {
    if (lowest < INT32_MIN || highest > INT32_MAX) return false;
    // With a left shift the sum may wrap, as TFLite's does, and the rounding
    // is 2^30: any 32-bit value times m (< 2^31) stays clear. Below, |p| < 2^62.
    const RequantChannel r = requantChannel(multiplier, shift);
    const int64_t limit = int64_t(1) << 62;
    return r.leftShift > 0 ||
           (highest * r.multiplier + r.rounding < limit && lowest * r.multiplier + r.rounding >= -limit);
}

std::vector<RequantLanes> requantLanes(const std::vector<int32_t>& bias, const std::vector<int32_t>& multiplier,
                                       const std::vector<int32_t>& shift) {
    // Lanes past the last channel compute zeros that are never stored.
    std::vector<RequantLanes> lanes((bias.size() + 15) / 16, RequantLanes{});
    for (size_t c = 0; c < bias.size(); ++c) {
        RequantLanes& l = lanes[c / 16];
        const size_t lane = c % 16, wide = lane % 2 * 8 + lane / 2;  // even channels first
        const RequantChannel r = requantChannel(multiplier[c], shift[c]);
        l.bias[lane] = bias[c];
        l.leftShift[lane] = r.leftShift;
        l.rightShift[lane] = r.rightShift;
        l.multiplier[wide] = r.multiplier;
        l.rounding[wide] = r.rounding;
        if (r.rightShift > 0) l.negativeRounds |= 1u << lane;
    }
    return lanes;
}

RequantLanes requantLanesOf(const RequantChannel& channel) {
    RequantLanes lanes{};
    for (int i = 0; i < 16; ++i) {
        lanes.leftShift[i] = channel.leftShift;
        lanes.rightShift[i] = channel.rightShift;
        lanes.multiplier[i] = channel.multiplier;
        lanes.rounding[i] = channel.rounding;
    }
    lanes.negativeRounds = channel.rightShift > 0 ? 0xFFFF : 0;
    return lanes;
}

RequantChannel requantChannelOf(const RequantLanes& lanes, int c) {
    const int wide = c % 2 * 8 + c / 2;
    return {lanes.leftShift[c], lanes.multiplier[wide], lanes.rounding[wide], lanes.rightShift[c]};
}

QuantAddOperand addOperand(int32_t zero, int32_t multiplier, int32_t shift) {
    const int32_t e = -shift;
    return {zero, multiplier >> 11, multiplier & 2047, e > 0 ? int32_t(1) << (e - 1) : 0, e > 0 ? -1 : 0, e};
}

}  // namespace fx
