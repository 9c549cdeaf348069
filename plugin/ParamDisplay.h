#pragma once
// The text a host shows for a parameter value.
#include "contracts/EffectInfo.h"

#include <cstddef>

namespace fx {

// Float rows with a display of "min|max|format" print (max - min) * value + min
// with that format; every other row prints the value with "%.2f".
void formatParamDisplay(const ParamInfo& row, float value, char* out, std::size_t outSize);

}  // namespace fx
