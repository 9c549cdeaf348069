#pragma once
// The kernels that have a version per instruction-set level, behind one table of
// function pointers per level. The wide levels live in files compiled with their
// own flags (nn/isa/); their arguments are plain records, so those files
// instantiate nothing of the shared headers that another file might link to.
#include <cstddef>
#include <cstdint>

#include "nn/Isa.h"
#include "nn/kernels/Act.h"

namespace fx {

// Output channels per panel of packed convolution weights.
constexpr size_t kPanelWidth = 16;

// act, then (with a residual) + residual value, then residualAct. The residual
// has residualChannels channels per pixel (at most the output's); the output's
// channels beyond them add zero.
struct EpilogueArgs {
    Act act = Act::None;
    const float* residual = nullptr;
    size_t residualChannels = 0;
    Act residualAct = Act::None;
};

// out[p][co] = epilogue(bias[co] + sum over k of in[p * inStride + k] * W[k][co])
// for pixels p in [0, pixels), with W in panels of kPanelWidth output channels
// (panel j holds rows k = 0..depth-1 of channels 16j..16j+15). With offsets,
// pixel p's k-th value is in[p * inStride + offsets[k]] instead: a convolution
// window read where it lies in the input, without gathering it into a row.
struct GemmArgs {
    const float* in;
    size_t inStride;
    float* out;
    size_t pixels, depth, cout;
    const float* panels;
    const float* bias;  // rounded up to whole panels
    EpilogueArgs epilogue;
    const int32_t* offsets = nullptr;  // depth entries
};

// Depthwise convolution of an inH x inW x channels image with a kernelH x kernelW
// window; taps outside the input count as zero.
struct DepthwiseArgs {
    const float* in;
    int32_t inH, inW, channels;
    float* out;
    int32_t outH, outW;
    const float* weights;  // kernelH x kernelW x channels
    const float* bias;
    int32_t kernelH, kernelW, strideY, strideX, padTop, padLeft;
    EpilogueArgs epilogue;
};

enum class BinaryOp : int32_t { Add, Mul };

// out[p][ch] = act(a[p][ch] op b[p][ch]) over pixels x channels; an operand
// marked perChannel holds one value per channel, read for every pixel. With
// bScaleY or bScaleX above 1 (a nearest upscale folded in), the output's rows
// are `width` pixels and b holds one pixel for each bScaleY x bScaleX block
// of them: output pixel (y, x) reads b's pixel (y / bScaleY, x / bScaleX).
struct BinaryArgs {
    const float* a;
    const float* b;
    float* out;
    size_t pixels, channels;
    bool aPerChannel, bPerChannel;
    BinaryOp op;
    Act act;
    size_t width = 0, bScaleY = 1, bScaleX = 1;
};

// Max or average pool of an inH x inW x channels image; each output folds the
// taps of its window that lie inside the input (an average divides by their count).
struct PoolArgs {
    const float* in;
    int32_t inH, inW, channels;
    float* out;
    int32_t outH, outW;
    int32_t kernelH, kernelW, strideY, strideX, padTop, padLeft;
    bool max;
    Act act;  // None, Relu or Relu6
};

// Bilinear resize of an inH x inW x channels image: output position o samples
// input position o * scale, or (o + 0.5) * scale - 0.5 with halfPixelCenters,
// held inside the input.
struct ResizeArgs {
    const float* in;
    int32_t inH, inW, channels;
    float* out;
    int32_t outH, outW;
    float scaleY, scaleX;
    bool halfPixelCenters;
};

// ---- quantised (unsigned 8-bit) tensors --------------------------------------

// Panels of quantised weights: kPanelWidth output channels x 4 depth values,
// the four bytes of one channel together, as the 4-way byte dot product reads them.
constexpr size_t kQuantDepthStep = 4;

// TFLite's requantisation of int32 sums, one multiplier (in [2^30, 2^31)) and
// shift (a left shift when positive) per output channel: the fixed-point
// product rounded, divided by 2^-shift rounding half away from zero, plus the
// output zero point, held in [outMin, outMax].
struct RequantArgs {
    const int32_t* bias;  // per channel, the sums' zero points folded in
    const int32_t* multiplier;
    const int32_t* shift;
    int32_t outZero, outMin, outMax;
};

// out[p][co] = requant(bias[co] + sum over k of in[p * inStride + k] * W[k][co])
// for uint8 inputs and int8 weights in panels (panel j: depth / 4 blocks of
// 16 channels x 4 bytes). depth is a multiple of 4; a row is read up to depth
// bytes even where inStride is less. The per-channel records cover whole panels.
struct QuantGemmArgs {
    const uint8_t* in;
    size_t inStride;
    uint8_t* out;
    size_t pixels, depth, cout;
    const int8_t* panels;
    RequantArgs requant;
};

// out[p][c] = requant(int(sums[p][c]) + bias[c]): the integer sums of the float
// kernels (exact, far below 2^24) back to uint8.
struct RequantSumsArgs {
    const float* sums;
    uint8_t* out;
    size_t pixels, channels;
    RequantArgs requant;
};

// TFLite's quantised Add: both operands less their zero points, shifted left
// by 20, each scaled by its fixed-point multiplier (shifts <= 0), summed, scaled
// to the output, plus its zero point, held in [outMin, outMax].
struct QuantAddArgs {
    const uint8_t* a;
    const uint8_t* b;
    uint8_t* out;
    size_t count;
    int32_t aZero, bZero, outZero;
    int32_t aMultiplier, aShift, bMultiplier, bShift, outMultiplier, outShift;
    int32_t outMin, outMax;
};

// The quantised kernels of a level whose CPU has the 4-way byte dot product;
// used only where cpuHasVnni() says so.
struct QuantKernels {
    void (*gemm)(const QuantGemmArgs& args);
    void (*requantSums)(const RequantSumsArgs& args);
    void (*add)(const QuantAddArgs& args);
    // out = q - zero, as floats
    void (*widen)(const uint8_t* in, float* out, size_t count, int32_t zero);
    // out = round(in / scale) + zero (halves away from zero), held in [0, 255]
    void (*quantize)(const float* in, uint8_t* out, size_t count, float scale, int32_t zero);
};

struct KernelTable {
    Isa isa;
    void (*gemm)(const GemmArgs& args);  // null: the level keeps the tap-major baseline kernels
    void (*depthwise)(const DepthwiseArgs& args);
    void (*activate)(const float* in, float* out, size_t count, Act act);  // out may be in
    void (*binary)(const BinaryArgs& args);                                // out may be a or b
    void (*pool)(const PoolArgs& args);
    void (*resizeBilinear)(const ResizeArgs& args);
    const QuantKernels* quant = nullptr;  // null: quantised networks run in float on this level
};

const KernelTable& kernelTable(Isa isa);

extern const KernelTable kSse2Kernels;
extern const KernelTable kAvx2Kernels;
extern const KernelTable kAvx512Kernels;

}  // namespace fx
