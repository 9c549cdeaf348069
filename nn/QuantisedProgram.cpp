#include "nn/QuantisedProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nn/Layer.h"
#include "nn/LayerParams.h"
#include "nn/MemoryPlan.h"
#include "nn/Requantization.h"
#include "nn/kernels/Window.h"

namespace fx {
namespace {

using Kind = QuantisedProgram::Kind;
using Step = QuantisedProgram::Step;

constexpr size_t kGatherSlack = 64;  // bytes past the arena a GEMM row or a short window copy may touch
constexpr size_t kShortSpan = 16;    // a window row up to this long is copied as this many bytes

size_t roundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

// TFLite's range of a fused activation in quantised units.
void activationRange(int32_t activation, const TensorQuant& q, int32_t* lo, int32_t* hi) {
    auto quantize = [&](float x) { return q.zeroPoint + int32_t(std::round(x / q.scale)); };
    *lo = 0;
    *hi = 255;
    if (activation == int32_t(Activation::Relu) || activation == int32_t(Activation::Relu6))
        *lo = std::max(*lo, quantize(0.0f));
    if (activation == int32_t(Activation::Relu6)) *hi = std::min(*hi, quantize(6.0f));
}

bool sameQuant(const TensorQuant& a, const TensorQuant& b) { return a.scale == b.scale && a.zeroPoint == b.zeroPoint; }

size_t elements(const TensorShape& s) { return size_t(s.h) * size_t(s.w) * size_t(s.c); }

class Builder {
public:
    Builder(const ModelDesc& model) : model_(model), q_(*model.quant), readers_(size_t(model.tensorCount), 0) {
        for (int32_t i = 0; i < model.layerCount; ++i) {
            ++readers_[size_t(model.layers[i].input)];
            const auto kind = LayerKind(model.layers[i].kind);
            if (kind == LayerKind::Add || kind == LayerKind::Mul || kind == LayerKind::Concat)
                ++readers_[size_t(model.layers[i].input2)];
        }
        for (int32_t t : {model.outputIndex, model.outputCount >= 2 ? model.output2Index : model.outputIndex})
            ++readers_[size_t(t)];
    }

    // False when some layer has no integer form here.
    bool build(std::vector<TensorShape>& shapes, std::vector<TensorQuant>& quant, std::vector<Step>& steps) {
        shapes.assign(model_.tensors, model_.tensors + model_.tensorCount);
        quant.assign(q_.tensors, q_.tensors + model_.tensorCount);
        padOf_.assign(shapes.size(), -1);
        Step first;
        first.kind = Kind::Quantize;
        first.output = model_.inputIndex;
        steps.push_back(first);
        for (int32_t i = 0; i < model_.layerCount; ++i)
            if (!addLayer(i, steps)) return false;
        moveConvolutionsBeforeUpscales(shapes, quant, steps);
        foldUpscalesIntoAdds(shapes, steps);
        for (int o = 0; o < std::min(2, int(model_.outputCount)); ++o) {
            Step last;
            last.kind = Kind::Dequantize;
            last.input = o == 0 ? model_.outputIndex : model_.output2Index;
            last.output = o;
            steps.push_back(last);
        }
        return true;
    }

private:
    const TensorQuant& tq(int32_t t) const { return q_.tensors[t]; }
    const TensorShape& shape(int32_t t) const { return model_.tensors[t]; }

    bool addLayer(int32_t index, std::vector<Step>& steps) {
        const LayerDesc& row = model_.layers[index];
        const auto kind = LayerKind(row.kind);
        Step s;
        s.input = row.input;
        s.output = row.output;
        switch (kind) {
        case LayerKind::Conv2D:
        case LayerKind::DepthwiseConv2D:
            if (!convolution(index, s)) return false;
            break;
        case LayerKind::Pad: {
            const PadParams pad = padParams(row);
            if (!sameQuant(tq(row.input), tq(row.output))) return false;
            if (pad.channelsBefore != 0 || pad.channelsAfter != 0) return false;
            // A pad with the zero point that only a convolution reads becomes that
            // convolution's padding, for which its kernels read the zero point.
            if (readers_[size_t(row.output)] == 1 && readByConvolution(index)) {
                padOf_[size_t(row.output)] = index;
                return true;
            }
            s.kind = Kind::Pad;
            s.padTopRows = pad.top;
            s.padLeftColumns = pad.left;
            s.outZero = tq(row.output).zeroPoint;
            break;
        }
        case LayerKind::Resize: {
            const ResizeParams r = resizeParams(row);
            if (!r.nearest || r.alignCorners || r.halfPixelCenters || !sameQuant(tq(row.input), tq(row.output)))
                return false;
            s.kind = Kind::Resize;
            break;
        }
        case LayerKind::Copy:
            if (!sameQuant(tq(row.input), tq(row.output))) return false;
            s.kind = Kind::Copy;
            break;
        case LayerKind::Add:
            if (elements(shape(row.input)) != elements(shape(row.output)) ||
                elements(shape(row.input2)) != elements(shape(row.output)))
                return false;
            s.kind = Kind::Add;
            s.input2 = row.input2;
            if (!add(row, s.add)) return false;
            break;
        default:
            return false;
        }
        steps.push_back(std::move(s));
        return true;
    }

    bool readByConvolution(int32_t padLayer) const {
        const int32_t t = model_.layers[padLayer].output;
        for (int32_t i = padLayer + 1; i < model_.layerCount; ++i) {
            const LayerDesc& r = model_.layers[i];
            if (r.input != t) continue;
            const auto kind = LayerKind(r.kind);
            return kind == LayerKind::Conv2D || kind == LayerKind::DepthwiseConv2D;
        }
        return false;
    }

    // TFLite's quantised Add, from the operands' and the output's scales.
    bool add(const LayerDesc& row, QuantAddArgs& a) const {
        const TensorQuant &x = tq(row.input), &y = tq(row.input2), &out = tq(row.output);
        const double twiceMax = 2.0 * std::max(double(x.scale), double(y.scale));
        int32_t multiplier = 0, shift = 0;
        // Each operand's real multiplier is at most 1/2: its shift is at most 0.
        quantizeMultiplier(double(x.scale) / twiceMax, &multiplier, &shift);
        a.x = addOperand(x.zeroPoint, multiplier, shift);
        quantizeMultiplier(double(y.scale) / twiceMax, &multiplier, &shift);
        a.y = addOperand(y.zeroPoint, multiplier, shift);
        quantizeMultiplier(twiceMax / (double(1 << 20) * double(out.scale)), &multiplier, &shift);
        if (shift < -31 || shift > 30) return false;
        a.sum = requantChannel(multiplier, shift);
        a.outZero = out.zeroPoint;
        activationRange(layerActivation(row), out, &a.outMin, &a.outMax);
        return true;
    }

    bool convolution(int32_t index, Step& s) {
        const LayerDesc& row = model_.layers[index];
        const LayerQuant& lq = q_.layers[index];
        const bool depthwise = LayerKind(row.kind) == LayerKind::DepthwiseConv2D;
        const WindowParams w = windowParams(row);
        // Through a folded pad the window reads the pad's input.
        int32_t extraTop = 0, extraLeft = 0;
        if (padOf_[size_t(row.input)] >= 0) {
            const LayerDesc& pad = model_.layers[padOf_[size_t(row.input)]];
            extraTop = padParams(pad).top;
            extraLeft = padParams(pad).left;
            s.input = pad.input;
        }
        const TensorShape &padded = shape(row.input), &out = shape(row.output);
        const TensorQuant &inQ = tq(row.input), &outQ = tq(row.output);
        const size_t cout = size_t(out.c), cin = depthwise ? 1 : size_t(padded.c);
        const size_t taps = size_t(w.kernelH) * size_t(w.kernelW), depth = taps * cin;
        s.kernelH = w.kernelH;
        s.kernelW = w.kernelW;
        s.strideY = w.strideY;
        s.strideX = w.strideX;
        s.padTop = extraTop + (w.same ? int32_t(samePadBefore(padded.h, out.h, w.strideY, w.kernelH)) : 0);
        s.padLeft = extraLeft + (w.same ? int32_t(samePadBefore(padded.w, out.w, w.strideX, w.kernelW)) : 0);
        s.inZero = inQ.zeroPoint;
        s.outZero = outQ.zeroPoint;
        activationRange(w.activation, outQ, &s.outMin, &s.outMax);

        const int8_t* weights = q_.weights + lq.weightOffset;
        std::vector<int32_t> bias(cout), multiplier(cout), shift(cout);
        for (size_t c = 0; c < cout; ++c) {
            const double real =
                double(inQ.scale) * double(q_.weightScales[lq.scaleOffset + int32_t(c)]) / double(outQ.scale);
            quantizeMultiplier(real, &multiplier[c], &shift[c]);
            if (shift[c] < -31 || shift[c] > 30) return false;
            // The kernels sum q * w, the taps outside the input reading the zero
            // point: each channel's zero point times its weight sum comes off the bias.
            int64_t sum = 0, positive = 0, negative = 0;
            for (size_t k = 0; k < depth; ++k) {
                const int32_t weight = weights[depthwise ? k * cout + c : c * depth + k];
                sum += weight;
                (weight > 0 ? positive : negative) += weight;
            }
            const int64_t folded =
                (lq.biasOffset >= 0 ? q_.biases[lq.biasOffset + int32_t(c)] : 0) - int64_t(inQ.zeroPoint) * sum;
            if (!sumsFit(folded + 255 * negative, folded + 255 * positive, multiplier[c], shift[c])) return false;
            bias[c] = int32_t(folded);
        }
        s.requant = requantLanes(bias, multiplier, shift);
        s.leftShifts = std::any_of(shift.begin(), shift.end(), [](int32_t e) { return e > 0; });
        if (depthwise) {
            if (w.kernelH > kMaxQuantKernelRows || padded.c != out.c) return false;
            // Per 16 channels, kernel row and four taps: 16 channels x 4 bytes.
            const size_t quads = (size_t(w.kernelW) + 3) / 4, groups = (cout + 15) / 16;
            s.kind = Kind::Depthwise;
            s.panels.assign(groups * size_t(w.kernelH) * quads * 64, 0);
            for (size_t ky = 0; ky < size_t(w.kernelH); ++ky)
                for (size_t kx = 0; kx < size_t(w.kernelW); ++kx)
                    for (size_t c = 0; c < cout; ++c)
                        s.panels[((c / 16 * size_t(w.kernelH) + ky) * quads + kx / 4) * 64 + c % 16 * 4 + kx % 4] =
                            weights[(ky * size_t(w.kernelW) + kx) * cout + c];
            return true;
        }
        s.kind = w.kernelH == 1 && w.kernelW == 1 && w.strideX == 1 && w.strideY == 1 && s.padTop == 0 && s.padLeft == 0
                     ? Kind::Gemm
                     : Kind::GatheredConv;
        s.depth = roundUp(depth, kQuantDepthStep);
        const size_t columns = roundUp(cout, kPanelWidth);
        s.panels.assign(columns * s.depth, 0);
        for (size_t c = 0; c < cout; ++c)
            for (size_t k = 0; k < depth; ++k)
                s.panels[((c / kPanelWidth) * (s.depth / kQuantDepthStep) + k / kQuantDepthStep) * kPanelWidth *
                             kQuantDepthStep +
                         (c % kPanelWidth) * kQuantDepthStep + k % kQuantDepthStep] = weights[c * depth + k];
        return true;
    }

    // A 1x1 convolution that alone reads a nearest upscale runs on the smaller
    // image before it: per pixel, the results are the same integers.
    void moveConvolutionsBeforeUpscales(std::vector<TensorShape>& shapes, std::vector<TensorQuant>& quant,
                                        std::vector<Step>& steps) {
        for (size_t i = 0; i + 1 < steps.size(); ++i) {
            Step& up = steps[i];
            Step& conv = steps[i + 1];
            if (up.kind != Kind::Resize || conv.kind != Kind::Gemm || conv.input != up.output ||
                readers_[size_t(up.output)] != 1)
                continue;
            const TensorShape small = shapes[size_t(up.input)];
            const int32_t moved = int32_t(shapes.size());
            shapes.push_back({1, small.h, small.w, shapes[size_t(conv.output)].c});
            quant.push_back(quant[size_t(conv.output)]);
            readers_.push_back(1);
            conv.input = up.input;
            up.input = moved;
            std::swap(up.output, conv.output);
            conv.output = moved;
            std::swap(up, conv);
        }
    }

    // A nearest upscale by whole factors that only an Add reads becomes that
    // Add's second operand, read once per block of pixels.
    void foldUpscalesIntoAdds(const std::vector<TensorShape>& shapes, std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& up = steps[i];
            if (up.kind != Kind::Resize || readers_[size_t(up.output)] != 1) continue;
            const TensorShape &small = shapes[size_t(up.input)], &big = shapes[size_t(up.output)];
            if (big.h % small.h != 0 || big.w % small.w != 0) continue;
            for (size_t j = i + 1; j < steps.size(); ++j) {
                Step& add = steps[j];
                if (add.input != up.output && add.input2 != up.output) continue;
                const bool folded = add.add.bScaleY > 1 || add.add.bScaleX > 1;
                if (add.kind != Kind::Add || add.input == add.input2 || folded) break;
                if (add.input == up.output) {
                    std::swap(add.input, add.input2);
                    std::swap(add.add.x, add.add.y);
                }
                add.input2 = up.input;
                add.add.bScaleY = size_t(big.h / small.h);
                add.add.bScaleX = size_t(big.w / small.w);
                steps.erase(steps.begin() + std::ptrdiff_t(i--));
                break;
            }
        }
    }

    const ModelDesc& model_;
    const QuantTables& q_;
    std::vector<int32_t> readers_;
    std::vector<int32_t> padOf_;  // per tensor: the folded Pad layer that writes it, or -1
};

}  // namespace

std::unique_ptr<QuantisedProgram> QuantisedProgram::build(const ModelDesc& model, const KernelTable& kernels,
                                                          bool shareMemory) {
    if (!model.quant || !kernels.quant) return nullptr;
    std::unique_ptr<QuantisedProgram> p(new QuantisedProgram);
    p->kernels_ = &kernels;
    p->depthwise_ = cpuHasVbmi() && kernels.quant->depthwiseBytePermute ? kernels.quant->depthwiseBytePermute
                                                                        : kernels.quant->depthwise;
    if (!Builder(model).build(p->shapes_, p->quant_, p->steps_)) return nullptr;

    // The memory plan sees the steps as the layers they stand for.
    std::vector<Layer> planned;
    size_t scratch = 0;
    for (const Step& s : p->steps_) {
        if (s.kind == Kind::Quantize || s.kind == Kind::Dequantize) continue;
        Layer l;
        l.kind = s.kind == Kind::Add         ? LayerKind::Add
                 : s.kind == Kind::Depthwise ? LayerKind::DepthwiseConv2D
                                             : LayerKind::Conv2D;
        l.input = s.input;
        l.input2 = s.input2;
        l.output = s.output;
        planned.push_back(l);
        const TensorShape& out = p->shapes_[size_t(s.output)];
        if (s.kind == Kind::Depthwise)
            scratch = std::max(scratch, depthwiseScratchBytes(s.kernelH, s.kernelW, s.strideX, out.w, out.c));
        if (s.kind == Kind::GatheredConv)
            scratch = std::max(scratch, size_t(out.h) * size_t(out.w) * s.depth + kGatherSlack);
        if (s.kind == Kind::Add && (s.add.bScaleY > 1 || s.add.bScaleX > 1))
            scratch = std::max(scratch, size_t(out.w) * size_t(out.c) * sizeof(int32_t));
    }
    const int32_t second = model.outputCount >= 2 ? model.output2Index : model.outputIndex;
    const MemoryPlan plan =
        planMemory(p->shapes_, planned, {model.inputIndex, model.outputIndex, second}, shareMemory, 1);
    p->offsets_ = plan.offsets;
    p->arena_.assign(plan.bytes + kGatherSlack, 0);
    p->scratch_.assign(scratch, 0);
    return p;
}

const char* QuantisedProgram::stepName(size_t i) const {
    static const char* const kNames[] = {"Quantize", "Dequantize", "Conv2D(1x1)", "Conv2D", "DepthwiseConv2D",
                                         "Add",      "Resize",     "Pad",         "Copy"};
    return kNames[int(steps_[i].kind)];
}

RequantArgs QuantisedProgram::requant(const Step& s) const {
    return {s.requant.data(), s.outZero, s.outMin, s.outMax, s.leftShifts};
}

namespace {

// Each output pixel's window, row after row of depth bytes: the taps outside
// the input read the zero point, the depth's round-up tail (under 4 bytes)
// reads zeros. Where a row of taps is at most kShortSpan long, the pixels whose
// window lies inside the row copy it as whole 16 bytes and the tail as 4: what
// lands past them is written over by the next row of taps, the tail or the
// next window (the last one's by the slack).
void gatherWindows(const Step& s, const uint8_t* in, const TensorShape& is, const TensorShape& os, uint8_t* rows) {
    const size_t c = size_t(is.c), span = size_t(s.kernelW) * c, taps = size_t(s.kernelH) * span;
    const bool shortSpan = span <= kShortSpan;
    uint8_t zeroPoints[kShortSpan];
    std::memset(zeroPoints, s.inZero, kShortSpan);
    const uint8_t zeros[4] = {};
    const Axis ry{s.strideY, s.kernelH, s.padTop, is.h}, rx{s.strideX, s.kernelW, s.padLeft, is.w};
    // Output columns [inner0, inner1) read whole rows of taps.
    int64_t inner0 = 0, inner1 = 0;
    while (inner0 < os.w && rx.firstTap(inner0) > 0) ++inner0;
    for (inner1 = inner0; inner1 < os.w && rx.lastTap(inner1) == s.kernelW;) ++inner1;
    for (int64_t oy = 0; oy < os.h; ++oy) {
        const int64_t ky0 = ry.firstTap(oy), ky1 = ry.lastTap(oy), iy0 = ry.origin(oy);
        auto window = [&](int64_t ox, uint8_t* row) {
            const int64_t kx0 = rx.firstTap(ox), kx1 = rx.lastTap(ox), ix0 = rx.origin(ox);
            for (int64_t ky = 0; ky < s.kernelH; ++ky)
                for (int64_t kx = 0; kx < s.kernelW; ++kx) {
                    uint8_t* dst = row + size_t(ky) * span + size_t(kx) * c;
                    if (ky < ky0 || ky >= ky1 || kx < kx0 || kx >= kx1)
                        std::memset(dst, s.inZero, c);
                    else
                        std::memcpy(dst, in + (size_t(iy0 + ky) * size_t(is.w) + size_t(ix0 + kx)) * c, c);
                }
            std::memset(row + taps, 0, s.depth - taps);
        };
        uint8_t* const first = rows + size_t(oy * os.w) * s.depth;
        for (int64_t ox = 0; ox < inner0; ++ox) window(ox, first + size_t(ox) * s.depth);
        if (shortSpan) {
            for (int64_t ox = inner0; ox < inner1; ++ox) {
                uint8_t* row = first + size_t(ox) * s.depth;
                const size_t ix0 = size_t(rx.origin(ox));
                for (int64_t ky = 0; ky < s.kernelH; ++ky)
                    std::memcpy(row + size_t(ky) * span,
                                ky < ky0 || ky >= ky1 ? zeroPoints : in + (size_t(iy0 + ky) * size_t(is.w) + ix0) * c,
                                kShortSpan);
                if (s.depth > taps) std::memcpy(row + taps, zeros, sizeof zeros);
            }
        } else {
            for (int64_t ox = inner0; ox < inner1; ++ox) window(ox, first + size_t(ox) * s.depth);
        }
        for (int64_t ox = inner1; ox < os.w; ++ox) window(ox, first + size_t(ox) * s.depth);
    }
}

// An output row whose source row is the previous one's is a copy of that
// row; one-channel rows copy byte by byte (memcpy per pixel would dominate).
void resizeNearestBytes(const uint8_t* in, const TensorShape& is, uint8_t* out, const TensorShape& os) {
    const size_t c = size_t(os.c), rowBytes = size_t(os.w) * c;
    int64_t previous = -1;
    for (int64_t oy = 0; oy < os.h; ++oy) {
        const int64_t sy = std::min<int64_t>(is.h - 1, int64_t(is.h) * oy / os.h);
        uint8_t* row = out + size_t(oy) * rowBytes;
        if (sy == previous) {
            std::memcpy(row, row - rowBytes, rowBytes);
            continue;
        }
        previous = sy;
        const uint8_t* src = in + size_t(sy) * size_t(is.w) * c;
        if (c == 1 && os.w == 2 * is.w) {  // the depth map's last doubling, a loop the compiler widens
            for (int64_t x = 0; x < is.w; ++x) row[2 * x] = row[2 * x + 1] = src[x];
            continue;
        }
        // sx = floor(ox * is.w / os.w), stepped without a division.
        size_t sx = 0;
        int64_t remainder = 0;
        for (int64_t ox = 0; ox < os.w; ++ox) {
            const size_t x = std::min(sx, size_t(is.w - 1));
            if (c == 1)
                row[ox] = src[x];
            else
                std::memcpy(row + size_t(ox) * c, src + x * c, c);
            for (remainder += is.w; remainder >= os.w; remainder -= os.w) ++sx;
        }
    }
}

void padBytes(const Step& s, const uint8_t* in, const TensorShape& is, uint8_t* out, const TensorShape& os) {
    std::memset(out, s.outZero, elements(os));
    const size_t c = size_t(is.c);
    for (int64_t y = 0; y < is.h; ++y)
        std::memcpy(out + (size_t(y + s.padTopRows) * size_t(os.w) + size_t(s.padLeftColumns)) * c,
                    in + size_t(y) * size_t(is.w) * c, size_t(is.w) * c);
}

}  // namespace

void QuantisedProgram::runStep(size_t i, const float* input, float* output, float* output2) {
    const Step& s = steps_[i];
    const QuantKernels& k = *kernels_->quant;
    switch (s.kind) {
    case Kind::Quantize: {
        const TensorQuant& q = quant_[size_t(s.output)];
        k.quantize(input, bytes(s.output), elements(shapes_[size_t(s.output)]), q.scale, q.zeroPoint);
        break;
    }
    case Kind::Dequantize: {
        const TensorQuant& q = quant_[size_t(s.input)];
        const uint8_t* in = bytes(s.input);
        float* out = s.output == 0 ? output : output2;
        const size_t n = elements(shapes_[size_t(s.input)]);
        for (size_t j = 0; j < n; ++j) out[j] = q.scale * float(int32_t(in[j]) - q.zeroPoint);
        break;
    }
    case Kind::Gemm: {
        const TensorShape& out = shapes_[size_t(s.output)];
        k.gemm({bytes(s.input), size_t(shapes_[size_t(s.input)].c), bytes(s.output), size_t(out.h) * size_t(out.w),
                s.depth, size_t(out.c), s.panels.data(), requant(s)});
        break;
    }
    case Kind::GatheredConv: {
        const TensorShape& out = shapes_[size_t(s.output)];
        gatherWindows(s, bytes(s.input), shapes_[size_t(s.input)], out, scratch_.data());
        k.gemm({scratch_.data(), s.depth, bytes(s.output), size_t(out.h) * size_t(out.w), s.depth, size_t(out.c),
                s.panels.data(), requant(s)});
        break;
    }
    case Kind::Depthwise: {
        const TensorShape &in = shapes_[size_t(s.input)], &out = shapes_[size_t(s.output)];
        depthwise_({bytes(s.input), in.h, in.w, in.c, bytes(s.output), out.h, out.w, s.panels.data(), s.kernelH,
                    s.kernelW, s.strideY, s.strideX, s.padTop, s.padLeft, s.inZero, scratch_.data(), requant(s)});
        break;
    }
    case Kind::Add: {
        QuantAddArgs a = s.add;
        a.a = bytes(s.input);
        a.b = bytes(s.input2);
        a.out = bytes(s.output);
        const TensorShape& out = shapes_[size_t(s.output)];
        a.count = elements(out);
        a.width = size_t(out.w);
        a.channels = size_t(out.c);
        a.scratch = reinterpret_cast<int32_t*>(scratch_.data());
        k.add(a);
        break;
    }
    case Kind::Resize:
        resizeNearestBytes(bytes(s.input), shapes_[size_t(s.input)], bytes(s.output), shapes_[size_t(s.output)]);
        break;
    case Kind::Pad:
        padBytes(s, bytes(s.input), shapes_[size_t(s.input)], bytes(s.output), shapes_[size_t(s.output)]);
        break;
    case Kind::Copy:
        std::memmove(bytes(s.output), bytes(s.input), elements(shapes_[size_t(s.output)]));
        break;
    }
}

}  // namespace fx
