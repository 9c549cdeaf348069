#pragma once
// Human-readable summary of a converted model, for `fxmodel info`.
#include <ostream>

#include "tools/convert/ConvertedModel.h"

namespace fxtool {

// Multiply-adds of one run, counted over the weighted layers.
int64_t multiplyAdds(const ConvertedModel& model);

// Counts, input and outputs, activation floats, multiply-adds, then one line
// per layer: kind, tensors, parameter words and output shape.
void printSummary(const ConvertedModel& model, std::ostream& out);

}  // namespace fxtool
