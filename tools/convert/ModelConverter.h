#pragma once
// Maps a TFLite model onto the embedded model format.
#include "tools/convert/ConvertedModel.h"
#include "tools/tflite/TfliteFile.h"

namespace fxtool {

// Builds the three tables for `file`: constant weights behind DEQUANTIZE are
// taken directly, QUANTIZE / DEQUANTIZE of activations are dropped, a symmetric
// PAD in front of a stride-1 VALID convolution becomes SAME padding, and every
// other operator becomes one layer that writes tensor (layer index + 1).
// Throws ConvertError naming the operator or field it cannot map.
ConvertedModel convertModel(const TfliteFile& file);

// Reads, converts and checks a whole model file with fx::validateModel, the
// check the executor applies on load. Throws FormatError or ConvertError.
ConvertedModel convertModelFile(std::span<const uint8_t> bytes);

}  // namespace fxtool
