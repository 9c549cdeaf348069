#pragma once
// Maps a TFLite model onto the embedded model format.
#include <string>
#include <vector>

#include "tools/convert/ConvertedModel.h"
#include "tools/tflite/TfliteFile.h"

namespace fxtool {

struct ConvertOptions {
    // The graph outputs to keep, by name, in the order the model's outputs
    // take; empty keeps the file's own (of which there may then be two at most).
    std::vector<std::string> outputs;
};

// Builds the three tables for `file`: constant weights behind DEQUANTIZE are
// taken directly, sparse ones made dense, QUANTIZE / DEQUANTIZE of activations
// are dropped, a symmetric PAD in front of a stride-1 VALID convolution becomes
// SAME padding, a join of n tensors n - 1 joins of two, and every other
// operator one layer that writes tensor (layer index + 1). Operators that none
// of the kept outputs depends on are left out unread. Throws ConvertError
// naming the operator or field it cannot map.
ConvertedModel convertModel(const TfliteFile& file, const ConvertOptions& options = {});

// Reads, converts and checks a whole model file with fx::validateModel, the
// check the executor applies on load. Throws FormatError or ConvertError.
ConvertedModel convertModelFile(std::span<const uint8_t> bytes, const ConvertOptions& options = {});

}  // namespace fxtool
