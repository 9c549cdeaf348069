#pragma once
// Load-time rewrites of the layer list that give the same results up to the
// order of rounding: an activation row folds into the layer that produces its
// input, a residual Add into the convolution that produces one operand, a zero
// spatial Pad into the convolution that reads it, and a channel Pad before such
// an Add into a residual narrower than the output. A 1x1 convolution after an
// upscale moves before it (on fewer pixels), into a tensor appended to
// `shapes`; a nearest upscale by whole factors that only an Add or Mul reads
// becomes the way that operation reads its second input, and an Add of a
// bilinear upscale or of a Mul becomes the addend that layer adds as it stores;
// a GlobalAveragePool of an Add that only it reads sums both operands itself.
#include <cstdint>
#include <vector>

#include "nn/Layer.h"

namespace fx {

// Tensors in `kept` (the model's input and outputs) are never folded away.
void fuseLayers(std::vector<Layer>& layers, std::vector<TensorShape>& shapes, const std::vector<int32_t>& kept);

}  // namespace fx
