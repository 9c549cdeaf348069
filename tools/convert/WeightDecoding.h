#pragma once
// Turns a constant tensor of the model file into binary16 values.
#include <cstdint>
#include <vector>

#include "tools/tflite/TfliteFile.h"

namespace fxtool {

// Appends the tensor's values, in its own element order, as binary16 patterns.
// float16 data is copied bit for bit, float32 rounded, and int8 / int32 data
// scaled by its per-channel (along `channelAxis`) or per-tensor scale first.
// Throws ConvertError for types or quantisation it cannot read.
void appendHalfValues(const TfTensor& tensor, int channelAxis, std::vector<uint16_t>& out);

}  // namespace fxtool
