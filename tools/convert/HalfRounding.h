#pragma once
#include <cstdint>

namespace fxtool {

// binary32 -> binary16 bit pattern, rounding to nearest with ties to even;
// overflow gives infinity and NaNs stay NaN.
uint16_t floatToHalf(float value);

}  // namespace fxtool
