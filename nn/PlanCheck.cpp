#include "nn/PlanCheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "nn/LayerParams.h"
#include "nn/kernels/GemmConvolutions.h"
#include "nn/kernels/KernelTable.h"
#include "nn/kernels/Window.h"

namespace fx {
namespace {

size_t elementCount(const TensorShape& s) { return size_t(s.h) * size_t(s.w) * size_t(s.c); }

size_t roundUp(size_t n, size_t step) { return (n + step - 1) / step * step; }

// The layer positions a tensor lives over: from the layer that writes it to
// the last that reads it; the net's input from before the first layer, its
// outputs until after the last.
struct Life {
    int64_t first = INT64_MAX, last = -2;
    bool lastAsResidual = false;  // the last read is a fused residual's
    bool used() const { return first <= last; }
    bool overlaps(const Life& o) const { return first <= o.last && o.first <= last; }
    void touch(int64_t at, bool asResidual = false) {
        if (at > last) lastAsResidual = asResidual;
        if (at == last) lastAsResidual = lastAsResidual || asResidual;
        first = std::min(first, at);
        last = std::max(last, at);
    }
};

class Checker {
public:
    explicit Checker(const PlanView& plan)
        : p_(plan), end_(int64_t(plan.layers.size())), life_(plan.shapes.size()), written_(plan.shapes.size()) {}

    std::string run() {
        if (checkTables() && checkOrder() && checkPlacement() && checkLayers()) checkOverlaps();
        return why_;
    }

private:
    bool fail(int64_t layer, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        why_ = layer >= 0 && layer < end_ ? "layer " + std::to_string(layer) + " (" +
                                                layerKindName(uint32_t(p_.layers[size_t(layer)].kind)) + "): " + text
                                          : std::string(text);
        return false;
    }

    const TensorShape& shape(int32_t t) const { return p_.shapes[size_t(t)]; }
    size_t bytesOf(int32_t t, size_t elements) const { return elements * elementBytes(shape(t)); }
    bool inRange(int32_t t) const { return t >= 0 && size_t(t) < p_.shapes.size(); }

    // ---- the tables themselves ------------------------------------------------

    bool checkTables() {
        const size_t n = p_.shapes.size();
        if (p_.memory.offsets.size() != n || p_.memory.sizes.size() != n)
            return fail(-1, "the plan places %zu and sizes %zu tensors, the net has %zu", p_.memory.offsets.size(),
                        p_.memory.sizes.size(), n);
        if (p_.kept.empty()) return fail(-1, "no input tensor is kept");
        for (int32_t t : p_.kept)
            if (!inRange(t)) return fail(-1, "kept tensor %d is out of range", t);
        for (int64_t i = 0; i < end_; ++i) {
            const Layer& l = p_.layers[size_t(i)];
            if (!inRange(l.input) || !inRange(l.output))
                return fail(i, "tensor %d or %d is out of range", l.input, l.output);
            const bool twoInputs = l.kind == LayerKind::Add || l.kind == LayerKind::Mul || l.kind == LayerKind::Concat;
            if ((twoInputs || l.input2 != -1) && !inRange(l.input2))
                return fail(i, "second input %d is out of range", l.input2);
            if (l.epilogue.residual != -1 && !inRange(l.epilogue.residual))
                return fail(i, "residual %d is out of range", l.epilogue.residual);
        }
        return true;
    }

    // ---- each layer in execution order ----------------------------------------

    // Every tensor is written once, before any layer reads it; notes lifetimes.
    bool checkOrder() {
        written_[size_t(p_.kept[0])] = true;
        life_[size_t(p_.kept[0])].touch(-1);
        for (int64_t i = 0; i < end_; ++i) {
            const Layer& l = p_.layers[size_t(i)];
            const int32_t residual = l.epilogue.residual;
            for (int32_t t : {l.input, l.input2, residual}) {
                if (t < 0) continue;
                if (!written_[size_t(t)]) return fail(i, "reads tensor %d before any layer writes it", t);
                life_[size_t(t)].touch(i, t == residual);
            }
            if (written_[size_t(l.output)]) return fail(i, "writes tensor %d, which is already written", l.output);
            written_[size_t(l.output)] = true;
            life_[size_t(l.output)].touch(i);
        }
        for (size_t k = 1; k < p_.kept.size(); ++k) life_[size_t(p_.kept[k])].touch(end_);
        return true;
    }

    bool checkLayers() {
        for (int64_t i = 0; i < end_; ++i)
            if (!checkResidual(i) || !checkReads(i) || !checkWeights(i)) return false;
        return true;
    }

    // A residual is added as the convolution stores each output pixel: one
    // residual pixel per output pixel, channels beyond its own adding zero.
    bool checkResidual(int64_t i) {
        const Layer& l = p_.layers[size_t(i)];
        if (l.epilogue.residual < 0) return true;
        const TensorShape& r = shape(l.epilogue.residual);
        const TensorShape& out = shape(l.output);
        if (l.kind == LayerKind::Mul) {  // an addend, value for value
            if (r.h != out.h || r.w != out.w || r.c != out.c)
                return fail(i, "adds tensor %d (%dx%dx%d) to its %dx%dx%d product", l.epilogue.residual, r.h, r.w, r.c,
                            out.h, out.w, out.c);
            return true;
        }
        if (l.kind != LayerKind::Conv2D && l.kind != LayerKind::DepthwiseConv2D)
            return fail(i, "has a residual, which only the Conv2D, DepthwiseConv2D and Mul kernels add");
        if (r.h != out.h || r.w != out.w || r.c > out.c)
            return fail(i, "residual tensor %d is %dx%dx%d, not the output's %dx%d pixels of at most %d channels",
                        l.epilogue.residual, r.h, r.w, r.c, out.h, out.w, out.c);
        return true;
    }

    bool reads(int64_t i, const char* what, int32_t t, size_t elements) {
        const size_t bytes = bytesOf(t, elements);
        if (bytes > p_.memory.sizes[size_t(t)])
            return fail(i, "%s reads %zu bytes of tensor %d, which has %zu", what, bytes, t,
                        p_.memory.sizes[size_t(t)]);
        return true;
    }

    // The reads whose extent the layer's kernel takes from something other
    // than the tensor itself: the output's size, a fold's factors, patch offsets.
    bool checkReads(int64_t i) {
        const Layer& l = p_.layers[size_t(i)];
        const TensorShape& in = shape(l.input);
        const TensorShape& out = shape(l.output);
        const size_t outElements = elementCount(out), outPixels = size_t(out.h) * size_t(out.w);
        switch (l.kind) {
        case LayerKind::HardSwish:
        case LayerKind::Relu:
        case LayerKind::Relu6:
        case LayerKind::Sigmoid:
        case LayerKind::Copy:
        case LayerKind::DepthToSpace:
            return reads(i, "the input", l.input, outElements);
        case LayerKind::Add:
        case LayerKind::Mul: {
            // An operand with fewer elements than the output is one value per channel.
            auto operand = [&](int32_t t) {
                return elementCount(shape(t)) == outElements ? outElements : size_t(out.c);
            };
            if (!reads(i, "the first operand", l.input, operand(l.input))) return false;
            if (l.input2ScaleY <= 1 && l.input2ScaleX <= 1)
                return reads(i, "the second operand", l.input2, operand(l.input2));
            // One pixel per block of the factors, rows of out.w / scaleX pixels.
            const TensorShape& b = shape(l.input2);
            if (out.h % l.input2ScaleY != 0 || out.w % l.input2ScaleX != 0 || b.c != out.c)
                return fail(i, "reads tensor %d (%dx%dx%d) upscaled %dx%d into a %dx%dx%d output", l.input2, b.h, b.w,
                            b.c, l.input2ScaleY, l.input2ScaleX, out.h, out.w, out.c);
            return reads(i, "the upscaled operand", l.input2,
                         size_t(out.h / l.input2ScaleY) * size_t(out.w / l.input2ScaleX) * size_t(out.c));
        }
        case LayerKind::Resize:
            // A folded Add's operand: one value per output value.
            return l.input2 < 0 || reads(i, "the addend", l.input2, outElements);
        case LayerKind::GlobalAveragePool:
            // A folded Add's operand: one value per input value.
            return l.input2 < 0 || reads(i, "the addend", l.input2, elementCount(in));
        case LayerKind::Conv2D:
            if (!l.panels) return true;
            if (isPointwise(l)) return reads(i, "the GEMM", l.input, outPixels * size_t(in.c));
            return checkGatheredConv(i);
        default:
            return true;
        }
    }

    // A panel Conv2D gathers windows at the input's border into patch rows of
    // scratch and reads the others in place through the patch offsets.
    bool checkGatheredConv(int64_t i) {
        const Layer& l = p_.layers[size_t(i)];
        const TensorShape& in = shape(l.input);
        const TensorShape& out = shape(l.output);
        const WindowParams& w = l.window;
        const size_t depth = size_t(w.kernelH) * size_t(w.kernelW) * size_t(in.c);
        if (kGatherPixels * depth > p_.scratchFloats)
            return fail(i, "gathers %zu floats of patch rows into a scratch of %zu", kGatherPixels * depth,
                        p_.scratchFloats);
        if (l.patchOffsets.empty()) return true;
        if (l.patchOffsets.size() != depth)
            return fail(i, "has %zu patch offsets for a depth of %zu", l.patchOffsets.size(), depth);
        // The last output pixel whose window lies inside the input reads furthest.
        const Axis rows{w.strideY, w.kernelH, l.padTop, in.h}, cols{w.strideX, w.kernelW, l.padLeft, in.w};
        auto lastInside = [](const Axis& a, int64_t outSize) {
            int64_t last = -1;
            for (int64_t o = 0; o < outSize; ++o)
                if (a.origin(o) >= 0 && a.origin(o) + a.kernel <= a.inSize) last = o;
            return last;
        };
        const int64_t oy = lastInside(rows, out.h), ox = lastInside(cols, out.w);
        if (oy < 0 || ox < 0) return true;
        const int32_t furthest = *std::max_element(l.patchOffsets.begin(), l.patchOffsets.end());
        if (furthest < 0) return fail(i, "has a negative patch offset %d", furthest);
        const size_t start = size_t(rows.origin(oy) * in.w + cols.origin(ox)) * size_t(in.c);
        return reads(i, "the window read in place", l.input, start + size_t(furthest) + 1);
    }

    bool holds(int64_t i, const char* what, size_t have, size_t read, const char* how) {
        if (have < read) return fail(i, "%s holds %zu values, %s reads %zu", what, have, how, read);
        return true;
    }

    // Panels are read a vector at a time across whole panels, and the bias a
    // vector at a time up to the last column's vector; tap-major weights and
    // their bias are read exactly.
    bool checkWeights(int64_t i) {
        const Layer& l = p_.layers[size_t(i)];
        if (!isWeightedKind(l.kind)) return true;
        const TensorShape& in = shape(l.input);
        const TensorShape& out = shape(l.output);
        const size_t taps = size_t(l.window.kernelH) * size_t(l.window.kernelW);
        const size_t cin = l.kind == LayerKind::DepthwiseConv2D ? 1 : size_t(in.c), cout = size_t(out.c);
        if (!l.panels)
            return holds(i, "the weights", l.weights.size(), taps * cin * cout, "the kernel") &&
                   holds(i, "the bias", l.bias.size(), cout, "the kernel");
        if (!p_.kernels.gemm)
            return fail(i, "has weights in panels, which level %s has no GEMM for", isaName(p_.kernels.isa));
        const size_t lanes = p_.kernels.steps.lanes;
        if (lanes == 0 || kPanelWidth % lanes != 0)
            return fail(i, "panels of %zu columns do not hold whole vectors of %zu", kPanelWidth, lanes);
        size_t columns = cout, depth = taps * cin, sets = 1;  // a Conv2D: one GEMM over all taps
        if (l.kind == LayerKind::TransposeConv2D) {
            columns = size_t(l.window.kernelW) * cout;  // one GEMM per ky over (kx, co) columns
            depth = cin;
            sets = size_t(l.window.kernelH);
        } else if (l.kind != LayerKind::Conv2D) {
            return fail(i, "has weights in panels, which only Conv2D and TransposeConv2D read");
        }
        return holds(i, "the packed weights", l.weights.size(), sets * panelCount(columns) * depth * kPanelWidth,
                     "the GEMM in whole panels") &&
               holds(i, "the bias", l.bias.size(), roundUp(columns, lanes), "the GEMM in whole vectors");
    }

    // ---- where the plan put the tensors -----------------------------------------

    bool checkPlacement() {
        const MemoryPlan& m = p_.memory;
        for (size_t t = 0; t < p_.shapes.size(); ++t) {
            if (!life_[t].used()) continue;
            const size_t need = bytesOf(int32_t(t), elementCount(p_.shapes[t]));
            if (m.sizes[t] < need)
                return fail(-1, "tensor %zu has %zu bytes, its elements take %zu", t, m.sizes[t], need);
            if (m.offsets[t] % kArenaAlignment != 0)
                return fail(-1, "tensor %zu starts at byte %zu, not a multiple of %zu", t, m.offsets[t],
                            kArenaAlignment);
            if (m.offsets[t] > m.bytes || m.sizes[t] > m.bytes - m.offsets[t])
                return fail(-1, "tensor %zu at bytes [%zu, %zu) passes the end of the %zu-byte arena", t, m.offsets[t],
                            m.offsets[t] + m.sizes[t], m.bytes);
        }
        return true;
    }

    // Layer i writes t over operand o, which it reads for the last time, element
    // for element in the same place.
    bool writesOver(size_t t, size_t o) const {
        const int64_t i = life_[t].first;
        if (i < 0 || i >= end_ || life_[o].last != i) return false;
        const Layer& l = p_.layers[size_t(i)];
        if (size_t(l.output) != t || !writesInPlace(l.kind)) return false;
        if (size_t(l.input) != o && size_t(l.input2) != o) return false;
        const MemoryPlan& m = p_.memory;
        return m.offsets[t] == m.offsets[o] && m.sizes[t] == m.sizes[o] &&
               elementCount(p_.shapes[t]) == elementCount(p_.shapes[o]);
    }

    std::string lifeText(size_t t) const {
        const Life& l = life_[t];
        std::string text = "tensor " + std::to_string(t) + " lives ";
        text += l.first < 0 ? "from the start" : "from layer " + std::to_string(l.first);
        text += l.last >= end_ ? " to the end" : " to layer " + std::to_string(l.last);
        if (l.lastAsResidual) text += ", where it is a fused residual";
        return text;
    }

    bool checkOverlaps() {
        const MemoryPlan& m = p_.memory;
        std::vector<size_t> used;
        for (size_t t = 0; t < p_.shapes.size(); ++t)
            if (life_[t].used() && m.sizes[t] > 0) used.push_back(t);
        for (size_t x = 0; x < used.size(); ++x)
            for (size_t y = x + 1; y < used.size(); ++y) {
                const size_t a = used[x], b = used[y];
                if (!life_[a].overlaps(life_[b])) continue;
                const size_t begin = std::max(m.offsets[a], m.offsets[b]);
                const size_t stop = std::min(m.offsets[a] + m.sizes[a], m.offsets[b] + m.sizes[b]);
                if (begin >= stop || writesOver(a, b) || writesOver(b, a)) continue;
                const int64_t layer = std::max<int64_t>(0, std::max(life_[a].first, life_[b].first));
                return fail(layer,
                            "tensors %zu and %zu share bytes [%zu, %zu) of the arena while both are live (%s; %s)", a,
                            b, begin, stop, lifeText(a).c_str(), lifeText(b).c_str());
            }
        return true;
    }

    const PlanView& p_;
    const int64_t end_;
    std::vector<Life> life_;
    std::vector<bool> written_;
    std::string why_;
};

}  // namespace

std::string checkPlan(const PlanView& plan) { return Checker(plan).run(); }

}  // namespace fx
