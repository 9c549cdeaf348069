#pragma once
// Convolutions that run through a level's panel GEMM (KernelTable::gemm).
#include "nn/Layer.h"
#include "nn/kernels/KernelTable.h"
#include "nn/kernels/Tensor.h"

namespace fx {

// Output pixels gathered per GEMM call.
constexpr size_t kGatherPixels = 64;

// A 1x1, stride-1, unpadded Conv2D: the input is the GEMM's rows as it stands.
bool isPointwise(const Layer& layer);

// A TransposeConv2D whose kernel equals its stride and whose output is exactly
// stride times the input: every output pixel gets one tap.
bool isDepthToSpace(const Layer& layer, const TensorShape& in, const TensorShape& out);

// An isDepthToSpace TransposeConv2D to one channel with at most four taps: it
// runs through KernelTable::depthToSpaceOneChannel on its stored weights.
bool isOneChannelDepthToSpace(const Layer& layer, const TensorShape& in, const TensorShape& out);

// Floats of scratch the layer needs on the GEMM path (0 for none).
size_t gemmScratchFloats(const Layer& layer, const TensorShape& in);

inline size_t panelCount(size_t columns) { return (columns + kPanelWidth - 1) / kPanelWidth; }

// Fills layer.patchOffsets for a Conv2D read from an input of this shape.
void setPatchOffsets(Layer& layer, const TensorShape& in);

// Conv2D with weights in panels of kernelH x kernelW x Cin rows: windows inside
// the input are read in place (with patch offsets), the others gathered.
void gatheredConv2D(const KernelTable& kernels, const Layer& layer, ConstTensor in, Tensor out,
                    const EpilogueArgs& epilogue, float* scratch);

// isDepthToSpace TransposeConv2D with weights, for each ky, in panels of Cin
// rows and (kx, co) columns, the bias repeated for each kx; epilogue act only.
void depthToSpaceTransposeConv2D(const KernelTable& kernels, const Layer& layer, ConstTensor in, Tensor out,
                                 const EpilogueArgs& epilogue);

}  // namespace fx
