/*
 * Computes in plain scalar loops the bytes each tensor of a quantised model is expected to hold.
 * quantizedReferenceRun quantises the float input, then walks the layers in table order, passing
 * data through one byte buffer per tensor. Convolution and addition share one requantisation
 * chain: a real ratio becomes a fixed-point multiplier and a shift, the integer sum is scaled by
 * them, and the output zero point and activation clamp follow. Pad, Resize and Copy move bytes
 * without rescaling, so the tensors on both sides need the same scale and zero point.
 */
#include "tests/nn/QuantizedReference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "nn/LayerParams.h"

namespace fxtest {
namespace {

using fx::LayerKind;
using fx::TensorShape;

size_t count(const TensorShape& s) { return size_t(s.h) * s.w * s.c; }

struct Multiplier {
    int32_t value = 0, shift = 0;
};

// Splits real into value / 2^31 * 2^shift, with value in [2^30, 2^31) for positive input. For 0.3,
// frexp gives 0.6 and shift -1, so value is 1288490189.
Multiplier quantizeMultiplier(double real) {
    if (real == 0.0) return {};
    int shift = 0;
    const double q = std::frexp(real, &shift);
    int64_t fixed = std::llround(q * 2147483648.0);
    // A fraction just below 1 can round up to 2^31, which int32 cannot hold; halving it and
    // raising the shift keeps the product the same.
    if (fixed == (int64_t(1) << 31)) {
        fixed /= 2;
        ++shift;
    }
    // Ratios this small become zero, which also keeps the later right shift within 31 bits.
    if (shift < -31) return {};
    return {int32_t(fixed), shift};
}

// Returns a * b / 2^31 rounded to nearest. Only the minimum times itself would give 2^31 and
// overflow, hence the saturation.
int32_t saturatingRoundingDoublingHighMul(int32_t a, int32_t b) {
    if (a == b && a == std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::max();
    const int64_t ab = int64_t(a) * int64_t(b);
    // The division truncates towards zero, so the nudge takes the sign of the product; exact
    // halves go upwards.
    const int64_t nudge = ab >= 0 ? (int64_t(1) << 30) : (1 - (int64_t(1) << 30));
    return int32_t((ab + nudge) / (int64_t(1) << 31));
}

// Rounds to nearest with halves away from zero: for x = -6 and exponent 2, the remainder 2 does
// not exceed the threshold 2, so -1.5 becomes -2. An exponent of 0 returns x unchanged.
int32_t roundingDivideByPot(int32_t x, int exponent) {
    const int32_t mask = int32_t((int64_t(1) << exponent) - 1);
    const int32_t remainder = x & mask;
    const int32_t threshold = (mask >> 1) + (x < 0 ? 1 : 0);
    return (x >> exponent) + (remainder > threshold ? 1 : 0);
}

// A positive shift is applied before the multiplication and a negative one after it, so a result
// may be rounded twice. With the multiplier for 0.3, x = 100 gives 60 and then 30.
int32_t multiplyByQuantizedMultiplier(int32_t x, Multiplier m) {
    const int left = m.shift > 0 ? m.shift : 0, right = m.shift > 0 ? 0 : -m.shift;
    const int32_t shifted = int32_t(uint32_t(x) << left);  // as TFLite's int32 product, without its overflow
    return roundingDivideByPot(saturatingRoundingDoublingHighMul(shifted, m.value), right);
}

int32_t quantizeValue(float x, const fx::TensorQuant& q) {
    return q.zeroPoint + int32_t(std::round(x / q.scale));
}

uint8_t clampByte(int32_t v, int32_t lo, int32_t hi) { return uint8_t(std::min(hi, std::max(lo, v))); }

// Activation 1 raises the floor to the byte for real 0, and 2 also caps at the byte for 6.0. At
// scale 0.03 and zero point 0 the cap is 200; at 0.02 it would be 300, so 255 stays.
void activationRange(int32_t activation, const fx::TensorQuant& q, int32_t& lo, int32_t& hi) {
    lo = 0;
    hi = 255;
    if (activation == 1 || activation == 2) lo = std::max(lo, quantizeValue(0.0f, q));
    if (activation == 2) hi = std::min(hi, quantizeValue(6.0f, q));
}

// Halving rounds down, so an odd pixel of padding falls after the image: 10 inputs, 5 outputs,
// stride 2 and kernel 3 need one pixel in total and get 0 before.
int padBefore(bool same, int in, int out, int stride, int kernel) {
    return same ? std::max(0, (out - 1) * stride + kernel - in) / 2 : 0;
}

std::vector<uint8_t> convolution(const fx::ModelDesc& model, int32_t index, const std::vector<uint8_t>& in) {
    const fx::LayerDesc& row = model.layers[index];
    const fx::QuantTables& q = *model.quant;
    const fx::LayerQuant& lq = q.layers[index];
    const TensorShape &is = model.tensors[row.input], &os = model.tensors[row.output];
    const fx::TensorQuant &iq = q.tensors[row.input], &oq = q.tensors[row.output];
    const fx::WindowParams w = fx::windowParams(row);
    const bool depthwise = LayerKind(row.kind) == LayerKind::DepthwiseConv2D;
    const int padTop = padBefore(w.same, is.h, os.h, w.strideY, w.kernelH);
    const int padLeft = padBefore(w.same, is.w, os.w, w.strideX, w.kernelW);
    int32_t lo, hi;
    activationRange(w.activation, oq, lo, hi);
    std::vector<uint8_t> out(count(os));
    for (int co = 0; co < os.c; ++co) {
        // Weight scales are per output channel, so the ratio from accumulator units to output
        // steps is too.
        const Multiplier m = quantizeMultiplier(double(iq.scale) * double(q.weightScales[lq.scaleOffset + co]) /
                                                double(oq.scale));
        const int32_t bias = lq.biasOffset >= 0 ? q.biases[lq.biasOffset + co] : 0;
        for (int oy = 0; oy < os.h; ++oy)
            for (int ox = 0; ox < os.w; ++ox) {
                int64_t acc = bias;
                for (int ky = 0; ky < w.kernelH; ++ky)
                    for (int kx = 0; kx < w.kernelW; ++kx) {
                        const int iy = oy * w.strideY - padTop + ky, ix = ox * w.strideX - padLeft + kx;
                        if (iy < 0 || iy >= is.h || ix < 0 || ix >= is.w) continue;  // the zero point: adds 0
                        const size_t pixel = (size_t(iy) * is.w + ix) * is.c;
                        if (depthwise) {
                            // Depthwise weights are laid out by row, column, then channel; output
                            // channel co reads input channel co alone.
                            const int8_t wv = q.weights[lq.weightOffset + (ky * w.kernelW + kx) * os.c + co];
                            acc += int64_t(int32_t(in[pixel + co]) - iq.zeroPoint) * wv;
                        } else {
                            for (int ci = 0; ci < is.c; ++ci) {
                                // Conv2D weights are laid out by output channel, row, column, then
                                // input channel.
                                const int8_t wv =
                                    q.weights[lq.weightOffset + ((co * w.kernelH + ky) * w.kernelW + kx) * is.c + ci];
                                acc += int64_t(int32_t(in[pixel + ci]) - iq.zeroPoint) * wv;
                            }
                        }
                    }
                // The sum is gathered in 64 bits, but the result is meaningful only if it fits the
                // 32 bits it is narrowed to here.
                const int32_t v = multiplyByQuantizedMultiplier(int32_t(acc), m) + oq.zeroPoint;
                out[(size_t(oy) * os.w + ox) * os.c + co] = clampByte(v, lo, hi);
            }
    }
    return out;
}

// Brings both operands to a common scale of twice the larger one, so neither multiplier exceeds
// 0.5 and the sum has headroom. Scales 0.01 and 0.037 give about 0.135 and 0.5. Both buffers must
// have the same length.
std::vector<uint8_t> add(const fx::ModelDesc& model, const fx::LayerDesc& row, const std::vector<uint8_t>& a,
                         const std::vector<uint8_t>& b) {
    const fx::QuantTables& q = *model.quant;
    const fx::TensorQuant &aq = q.tensors[row.input], &bq = q.tensors[row.input2], &oq = q.tensors[row.output];
    const int leftShift = 20;
    const double twiceMax = 2.0 * std::max(double(aq.scale), double(bq.scale));
    const Multiplier am = quantizeMultiplier(double(aq.scale) / twiceMax);
    const Multiplier bm = quantizeMultiplier(double(bq.scale) / twiceMax);
    // Undoes the 20 extra fractional bits and the common scale in a single step.
    const Multiplier om = quantizeMultiplier(twiceMax / (double(1 << leftShift) * double(oq.scale)));
    int32_t lo, hi;
    activationRange(fx::layerActivation(row), oq, lo, hi);
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const int32_t x = (int32_t(a[i]) - aq.zeroPoint) * (1 << leftShift);
        const int32_t y = (int32_t(b[i]) - bq.zeroPoint) * (1 << leftShift);
        const int32_t sum = multiplyByQuantizedMultiplier(x, am) + multiplyByQuantizedMultiplier(y, bm);
        out[i] = clampByte(multiplyByQuantizedMultiplier(sum, om) + oq.zeroPoint, lo, hi);
    }
    return out;
}

}  // namespace

// Returns the buffers of all tensors, so intermediate results can be compared as well as the
// output. Layers must be ordered so that each one's inputs are already computed.
ByteBuffers quantizedReferenceRun(const fx::ModelDesc& model, const std::vector<float>& input) {
    if (!model.quant) throw std::invalid_argument("the model has no quantisation tables");
    const fx::QuantTables& q = *model.quant;
    ByteBuffers t(size_t(model.tensorCount));
    for (int32_t i = 0; i < model.tensorCount; ++i) t[size_t(i)].assign(count(model.tensors[i]), 0);
    const fx::TensorQuant& iq = q.tensors[model.inputIndex];
    for (size_t i = 0; i < input.size(); ++i) t[size_t(model.inputIndex)][i] = clampByte(quantizeValue(input[i], iq), 0, 255);
    for (int32_t index = 0; index < model.layerCount; ++index) {
        const fx::LayerDesc& row = model.layers[index];
        const TensorShape &is = model.tensors[row.input], &os = model.tensors[row.output];
        const std::vector<uint8_t>& in = t[size_t(row.input)];
        std::vector<uint8_t>& out = t[size_t(row.output)];
        switch (LayerKind(row.kind)) {
        case LayerKind::Conv2D:
        case LayerKind::DepthwiseConv2D:
            out = convolution(model, index, in);
            break;
        case LayerKind::Add:
            out = add(model, row, in, t[size_t(row.input2)]);
            break;
        case LayerKind::Pad: {
            const fx::PadParams p = fx::padParams(row);
            // The border holds the output's zero point, the byte that stands for real 0.
            std::fill(out.begin(), out.end(), uint8_t(q.tensors[row.output].zeroPoint));
            for (int y = 0; y < is.h; ++y)
                for (int x = 0; x < is.w; ++x)
                    for (int c = 0; c < is.c; ++c)
                        out[((size_t(y) + p.top) * os.w + x + p.left) * os.c + c + p.channelsBefore] =
                            in[(size_t(y) * is.w + x) * is.c + c];
            break;
        }
        case LayerKind::Resize:
            for (int y = 0; y < os.h; ++y)
                for (int x = 0; x < os.w; ++x) {
                    // Nearest neighbour with the source index rounded down: going from 4 rows to
                    // 8, output row 5 reads source row 2.
                    const int sy = std::min(is.h - 1, is.h * y / os.h), sx = std::min(is.w - 1, is.w * x / os.w);
                    for (int c = 0; c < os.c; ++c)
                        out[(size_t(y) * os.w + x) * os.c + c] = in[(size_t(sy) * is.w + sx) * is.c + c];
                }
            break;
        case LayerKind::Copy:
            // A reshape keeps the bytes in order, so only the element counts need to match, as
            // with 4x4x8 to 1x16x8.
            out = in;
            break;
        default:
            // Throwing stops an unsupported layer from leaving its zero-filled buffer to pass as
            // an expected result.
            throw std::invalid_argument("no integer reference for layer kind " + std::to_string(row.kind));
        }
    }
    return t;
}

}  // namespace fxtest
