#pragma once
// The kernels that have a version per instruction-set level, behind one table of
// function pointers per level. The wide levels live in files compiled with their
// own flags (nn/isa/); their arguments are plain records, so those files
// instantiate nothing of the shared headers that another file might link to.
#include <cstddef>
#include <cstdint>
#include <vector>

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

// out[p][ch] = act(a[p][ch] op b[p][ch]) over pixels x channels, plus
// addend[p][ch] where there is an addend (an Add folded in; never out); an
// operand marked perChannel holds one value per channel, read for every pixel. With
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
    const float* addend = nullptr;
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
// held inside the input. With an addend (an Add folded in), each output value
// is the sample plus the addend's value at the same place (outH x outW x
// channels); out is never the addend nor the input.
struct ResizeArgs {
    const float* in;
    int32_t inH, inW, channels;
    float* out;
    int32_t outH, outW;
    float scaleY, scaleX;
    bool halfPixelCenters;
    const float* addend = nullptr;
};

// A TransposeConv2D to one channel whose kernel (at most four taps) equals
// its stride and whose output is exactly stride times the input:
// out[iy * kernelH + ky][ix * kernelW + kx] =
//   act(bias + sum over c of in[iy][ix][c] * weights[(ky * kernelW + kx) * channels + c]).
struct DepthToSpaceArgs {
    const float* in;
    int32_t inH, inW, channels;
    float* out;
    const float* weights;
    float bias;
    int32_t kernelH, kernelW;
    Act act;
};

// Where a level's kernels change step, from whole vectors or tiles to what is
// left over. The plan checker measures the kernels' vector reads with these,
// and the kernel tests sweep sizes around each.
struct KernelSteps {
    size_t lanes;                       // floats per vector register
    size_t tilePixels, tileChannels;    // register tile of the 1x1 convolution (the GEMM's)
    size_t blockPixels;                 // GEMM pixels per cache block (0: none)
    size_t narrowColumns, narrowDepth;  // GEMMs up to both take the narrow path (0: none)
    size_t depthwisePixels;             // neighbouring outputs per depthwise step of stride 1 ...
    size_t depthwiseStride2Pixels;      // ... and of stride 2
    size_t channelBlock;                // channels per step of the direct and depthwise convolutions
    size_t resizeColumns;               // output columns per chunk of a bilinear resize (0: none)
};

// ---- quantised (unsigned 8-bit) tensors --------------------------------------

// Panels of quantised weights: kPanelWidth output channels x 4 depth values,
// the four bytes of one channel together, as the 4-way byte dot product reads them.
constexpr size_t kQuantDepthStep = 4;

// TFLite's requantisation of int32 sums (MultiplyByQuantizedMultiplier with a
// multiplier m in [2^30, 2^31) and a shift), prepared at load so that the
// kernels round in two shifts: with l = max(shift, 0), e = max(-shift, 0) and
// p = (x << l) * m, the doubling high multiply floor((p + 2^30) / 2^31) and
// the division by 2^e rounding half away from zero fold into
//   floor((floor((p + 2^30 + 2^(e-1) * 2^31) / 2^31) - [x < 0]) / 2^e)   (e > 0),
// because floor(floor(a / b) / c) = floor(a / (b c)), the high product is
// negative exactly when p < -2^30, and that differs from x < 0 only at x = -1,
// m = 2^30, where both give 0; with e = 0 it is floor((p + 2^30) / 2^31). The
// first shift leaves 32 bits where sumsFit() says so. Then the output zero
// point, held in [outMin, outMax].
struct RequantChannel {
    int32_t leftShift;   // l
    int64_t multiplier;  // m
    int64_t rounding;    // 2^30 + 2^(e-1) * 2^31 (2^30 when e = 0)
    int32_t rightShift;  // e
};

// Sixteen output channels' requantisation as the 16-lane kernels read it: the
// 64-bit constants of the even channels, then those of the odd ones, as the
// 32 x 32 -> 64-bit products take their lanes; the 32-bit ones in order.
struct alignas(64) RequantLanes {
    int32_t bias[16];  // the sums' zero points folded in
    int32_t leftShift[16];
    int32_t rightShift[16];
    int64_t multiplier[16], rounding[16];
    uint32_t negativeRounds;  // bit c: channel c has e > 0, where a negative sum takes 1 off the first shift
};

struct RequantArgs {
    const RequantLanes* lanes;  // one per 16 channels, zero-filled past the last
    int32_t outZero, outMin, outMax;
    bool leftShifts = true;  // false: every leftShift is 0
};

// out[p][co] = requant(sum over k of in[p * inStride + k] * W[k][co])
// for uint8 inputs and int8 weights in panels (panel j: depth / 4 blocks of
// 16 channels x 4 bytes). depth is a multiple of 4; a row is read up to depth
// bytes even where inStride is less.
struct QuantGemmArgs {
    const uint8_t* in;
    size_t inStride;
    uint8_t* out;
    size_t pixels, depth, cout;
    const int8_t* panels;
    RequantArgs requant;
};

// Depthwise convolution of uint8 tensors (one output channel per input
// channel), taps outside the input reading the zero point; the bias in
// requant.lanes takes off inZero times each channel's weight sum. Weights: per
// 16 channels, per kernel row, per four taps of the row (the last ones
// zero-filled), 16 channels x 4 bytes. scratch holds depthwiseScratchBytes().
struct QuantDepthwiseArgs {
    const uint8_t* in;
    int32_t inH, inW, channels;
    uint8_t* out;
    int32_t outH, outW;
    const int8_t* weights;
    int32_t kernelH, kernelW, strideY, strideX, padTop, padLeft;
    int32_t inZero;
    uint8_t* scratch;
    RequantArgs requant;
};

constexpr int32_t kMaxQuantKernelRows = 16;  // the depthwise kernel's limit on kernelH

// The depthwise kernel's rows of input: kernelH + 1 padded rows (two output
// rows at a time share all but one) and a row of zero points, each column as
// 16 bytes per 16 channels.
inline size_t depthwiseScratchBytes(int32_t kernelH, int32_t kernelW, int32_t strideX, int32_t outW, int32_t channels) {
    const size_t columns = size_t(outW - 1) * size_t(strideX) + size_t((kernelW + 3) / 4) * 4;
    return size_t(kernelH + 2) * columns * size_t((channels + 15) / 16) * 16;
}

// One operand of TFLite's quantised Add: v = q - zero, shifted left by 20 and
// scaled by a multiplier m with a shift <= 0. With m = high * 2^11 + low the
// doubling high multiply is h = v * high + ((v * low + 2^10) >> 11) in 32 bits
// (|v| <= 255), then h / 2^e rounded half away from zero:
// (h + rounding + (h < 0 ? negativeFix : 0)) >> e.
struct QuantAddOperand {
    int32_t zero, multiplierHigh, multiplierLow, rounding, negativeFix, rightShift;
};

// TFLite's quantised Add: both operands scaled to a common 2^20-fold scale and
// summed, the sum requantised to the output's scale, zero point and range.
// With bScaleY or bScaleX above 1 (a nearest upscale folded in), the output's
// rows are `width` pixels of `channels` and b holds one pixel for each
// bScaleY x bScaleX block of them; scratch then holds width x channels values.
struct QuantAddArgs {
    const uint8_t* a;
    const uint8_t* b;
    uint8_t* out;
    size_t count;
    QuantAddOperand x, y;
    RequantChannel sum;
    int32_t outZero, outMin, outMax;
    size_t width = 0, channels = 0, bScaleY = 1, bScaleX = 1;
    int32_t* scratch = nullptr;
};

// Where the quantised kernels' loops change step, for the tests to sweep.
struct QuantSteps {
    size_t gemmPixels;          // GEMM register tile: pixels with two vectors of channels (twice as many with one)
    size_t gemmChannels;        // channels the tile stores at once
    size_t oneChannelPixels;    // a GEMM to one channel: pixels per vector ...
    size_t oneChannelDepth;     // ... for depths up to this (0: no such path)
    size_t depthwisePixels;     // depthwise tile: pixels of two output rows (vertical stride 1) ...
    size_t depthwiseRowPixels;  // ... and of one row (other strides, an odd last row)
};

// The quantised kernels of a level whose CPU has the 4-way byte dot product
// (AVX-512 VNNI, or AVX-VNNI on the AVX2 level); used only where runsOnThisCpu().
struct QuantKernels {
    void (*gemm)(const QuantGemmArgs& args);
    void (*depthwise)(const QuantDepthwiseArgs& args);
    void (*depthwiseBytePermute)(const QuantDepthwiseArgs& args);  // the same bytes, where cpuHasVbmi()
    void (*add)(const QuantAddArgs& args);
    // out = round(in / scale) + zero (halves away from zero), held in [0, 255]
    void (*quantize)(const float* in, uint8_t* out, size_t count, float scale, int32_t zero);
    QuantSteps steps;
    bool (*runsOnThisCpu)();  // whether this CPU has the instructions the kernels need
};

struct KernelTable {
    Isa isa;
    void (*gemm)(const GemmArgs& args);  // null: the level keeps the tap-major baseline kernels
    void (*depthwise)(const DepthwiseArgs& args);
    void (*activate)(const float* in, float* out, size_t count, Act act);  // out may be in
    void (*binary)(const BinaryArgs& args);                                // out may be a or b
    void (*pool)(const PoolArgs& args);
    void (*resizeBilinear)(const ResizeArgs& args);
    void (*depthToSpaceOneChannel)(const DepthToSpaceArgs& args);
    KernelSteps steps;
    const QuantKernels* quant = nullptr;  // null: quantised networks run in float on this level
};

const KernelTable& kernelTable(Isa isa);

// The levels whose quantised kernels this CPU runs, narrowest first.
std::vector<Isa> quantisedIsas();

extern const KernelTable kSse2Kernels;
extern const KernelTable kAvx2Kernels;
extern const KernelTable kAvx512Kernels;

}  // namespace fx
