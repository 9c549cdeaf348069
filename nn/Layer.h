#pragma once
// One loaded layer: the row's kind and tensors, its decoded parameters, its
// weights widened to float, and what load-time fusion folded into it.
#include <cstdint>
#include <vector>

#include "nn/LayerParams.h"
#include "nn/kernels/KernelTable.h"

namespace fx {

// What a convolution does with each result: act, then (with a residual) adds the
// residual tensor's value and applies residualAct. A residual narrower than the
// output (a folded channel Pad) counts as zero in the missing channels.
struct Epilogue {
    Act act = Act::None;
    int32_t residual = -1;
    Act residualAct = Act::None;
};

struct Layer {
    LayerKind kind = LayerKind::Copy;
    int32_t input = -1;
    // Second input of Add, Mul and Concat; a folded Add's other operand in a
    // bilinear Resize or a GlobalAveragePool.
    int32_t input2 = -1;
    int32_t output = -1;

    WindowParams window;  // convolutions and pools
    ResizeParams resize;
    PadParams pad;
    ConcatParams concat;
    DepthToSpaceParams depthToSpace;
    int32_t padTop = 0, padLeft = 0;  // window padding before the data: SAME's share plus any folded Pad
    // Convolutions; act only for TransposeConv2D, Add and Mul; a Mul's residual is a folded Add's operand.
    Epilogue epilogue;
    int32_t input2ScaleY = 1, input2ScaleX = 1;  // Add and Mul: input2 read through a folded nearest upscale

    // Conv2D: kernelH x kernelW x Cin x Cout (output channel fastest), or, when
    // `panels` is set, in panels of kPanelWidth output channels with all
    // kernelH x kernelW x Cin rows of a panel together, the last panel zero-filled.
    // DepthwiseConv2D: kernelH x kernelW x C. TransposeConv2D: as stored, or,
    // with `panels`, Cin rows of (ky, kx, co) columns in panels.
    std::vector<float> weights;
    std::vector<float> bias;  // one per output column (with panels: up to a whole panel, zero-filled)
    bool panels = false;
    // Conv2D with panels and a window larger than one pixel: where each patch
    // value (ky, kx, ci) lies in the input relative to the window's first
    // pixel; empty when those distances do not fit.
    std::vector<int32_t> patchOffsets;
};

}  // namespace fx
