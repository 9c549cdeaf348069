#pragma once
// The baseline kernels, one function per layer kind (SSE2, always available).
// Each reads its inputs and overwrites every element of its output; shapes come
// from the views, parameters from the loaded layer. The model was validated at
// load, so the kernels check nothing and never allocate.
#include "nn/Layer.h"
#include "nn/kernels/KernelTable.h"
#include "nn/kernels/Tensor.h"

namespace fx {

// The baseline's steps: 1x1 convolutions in tiles of 4 pixels by 8 channels,
// direct and depthwise convolutions 16 channels at a time; then 4, then 1.
constexpr size_t kSse2Lanes = 4, kSse2TilePixels = 4, kSse2TileChannels = 8, kSse2ChannelBlock = 16;

// Conv2D on tap-major weights, epilogue included; picks one of the two below
// and finishes with applyEpilogue.
void conv2D(const Layer& layer, ConstTensor in, Tensor out, const EpilogueArgs& epilogue);
void directConv2D(const Layer& layer, ConstTensor in, Tensor out);     // any kernel and stride; model activation only
void pointwiseConv2D(const Layer& layer, ConstTensor in, Tensor out);  // 1x1, stride 1; model activation only
void transposeConv2D(const Layer& layer, ConstTensor in, Tensor out);

// The SSE2 entries of kSse2Kernels.
void depthwiseConv2D(const DepthwiseArgs& args);
void activateValues(const float* in, float* out, size_t count, Act act);
void binaryValues(const BinaryArgs& args);
void poolValues(const PoolArgs& args);
void resizeBilinearValues(const ResizeArgs& args);
void depthToSpaceOneChannelValues(const DepthToSpaceArgs& args);

// The parts of an epilogue beyond the model's own Relu / Relu6 (which the
// baseline kernels apply as they store): HardSwish or Sigmoid, the residual sum
// and its activation, over `pixels` pixels of `channels` values at out.
void applyEpilogue(float* out, size_t pixels, size_t channels, const EpilogueArgs& epilogue);

// The model activation word a baseline kernel applies itself for `act`.
int32_t inlineActivation(Act act);

// The arguments of an Add or Mul layer: an input with fewer elements than the
// output is its per-channel vector; `addend` is a folded Add's other operand or null.
BinaryArgs binaryArgs(const Layer& layer, ConstTensor a, ConstTensor b, const float* addend, Tensor out);

// The channel means of in, or of in + addend (a folded Add) where there is an addend.
void globalAveragePool(ConstTensor in, const float* addend, Tensor out);
// The arguments of an AveragePool or MaxPool layer.
PoolArgs poolArgs(const Layer& layer, ConstTensor in, Tensor out);

// Nearest-neighbour Resize; bilinear runs through resizeBilinear(resizeArgs(...)),
// with the folded Add's other operand as `addend` (or null).
void resizeNearest(ConstTensor in, Tensor out);
ResizeArgs resizeArgs(const Layer& layer, ConstTensor in, const float* addend, Tensor out);
void pad(const Layer& layer, ConstTensor in, Tensor out);
void copy(ConstTensor in, Tensor out);
void concat(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out);
void depthToSpace(const Layer& layer, ConstTensor in, Tensor out);

}  // namespace fx
