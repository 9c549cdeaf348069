#pragma once
// Sparse constants made dense at conversion time, so the engine only ever sees
// dense weights. A plain function, any thread.
#include <cstdint>
#include <vector>

#include "tools/tflite/TfliteFile.h"

namespace fxtool {

// The bytes of a sparse constant laid out densely in the row-major order of its
// shape, zeros where the file stores no value. Every index, segment and count
// is checked against the shape first: throws ConvertError naming the tensor and
// what does not fit.
std::vector<uint8_t> densify(const TfTensor& tensor);

}  // namespace fxtool
