#pragma once
// TFLite's fixed-point multipliers, and their constants prepared at load in the
// forms the quantised kernels read (see RequantChannel and QuantAddOperand).
#include <cstdint>
#include <vector>

#include "nn/kernels/KernelTable.h"

namespace fx {

// TFLite's QuantizeMultiplier: real = multiplier * 2^(shift - 31), the
// multiplier in [2^30, 2^31); zero for a real too small to represent.
void quantizeMultiplier(double real, int32_t* multiplier, int32_t* shift);

// The constants of multiplier * 2^(shift - 31), for -31 <= shift <= 30.
RequantChannel requantChannel(int32_t multiplier, int32_t shift);

// Whether every sum in [lowest, highest] stays in 32 bits, as the kernels
// accumulate it, and the first shift of its requantisation (RequantChannel)
// stays in 32 bits too.
bool sumsFit(int64_t lowest, int64_t highest, int32_t multiplier, int32_t shift);

// Per 16 channels of bias (zero points folded in), multiplier and shift.
std::vector<RequantLanes> requantLanes(const std::vector<int32_t>& bias, const std::vector<int32_t>& multiplier,
                                       const std::vector<int32_t>& shift);

// One channel's constants in all 16 lanes (the bias 0), and channel c of lanes back.
RequantLanes requantLanesOf(const RequantChannel& channel);
RequantChannel requantChannelOf(const RequantLanes& lanes, int c);

// An Add operand's constants, for -31 <= shift <= 0.
QuantAddOperand addOperand(int32_t zero, int32_t multiplier, int32_t shift);

}  // namespace fx
