#include "nn/Fusion.h"

#include <algorithm>
#include <utility>

namespace fx {
namespace {

bool sameShape(const TensorShape& a, const TensorShape& b) { return a.h == b.h && a.w == b.w && a.c == b.c; }

bool isConvolution(LayerKind kind) { return kind == LayerKind::Conv2D || kind == LayerKind::DepthwiseConv2D; }

Act activationOf(LayerKind kind) {
    switch (kind) {
    case LayerKind::Relu:
        return Act::Relu;
    case LayerKind::Relu6:
        return Act::Relu6;
    case LayerKind::HardSwish:
        return Act::HardSwish;
    case LayerKind::Sigmoid:
        return Act::Sigmoid;
    default:
        return Act::None;
    }
}

class Fuser {
public:
    Fuser(std::vector<Layer>& layers, std::vector<TensorShape>& shapes, const std::vector<int32_t>& kept)
        : layers_(layers),
          shapes_(shapes),
          readers_(shapes.size(), 0),
          producer_(shapes.size(), -1),
          kept_(shapes.size(), false),
          removed_(layers.size(), false) {
        for (int32_t t : kept) kept_[size_t(t)] = true;
        for (size_t i = 0; i < layers.size(); ++i) {
            const Layer& l = layers[i];
            ++readers_[size_t(l.input)];
            if (l.input2 >= 0) ++readers_[size_t(l.input2)];
            producer_[size_t(l.output)] = int32_t(i);
        }
    }

    void run() {
        for (size_t i = 0; i < layers_.size(); ++i) {
            Layer& l = layers_[i];
            if (isConvolution(l.kind)) foldPad(l);
            if (activationOf(l.kind) != Act::None) foldActivation(i);
            if (l.kind == LayerKind::Add) foldResidual(i);
            if ((l.kind == LayerKind::Add || l.kind == LayerKind::Mul) && !removed_[i]) foldUpscale(i);
            if (l.kind == LayerKind::Add && !removed_[i]) foldAddIntoProducer(i);
            if (l.kind == LayerKind::Conv2D) convolveBeforeUpscale(i);
            if (l.kind == LayerKind::GlobalAveragePool) poolTheSum(i);
        }
        size_t kept = 0;
        for (size_t i = 0; i < layers_.size(); ++i) {
            if (removed_[i]) continue;
            if (kept != i) layers_[kept] = std::move(layers_[i]);
            ++kept;
        }
        layers_.resize(kept);
    }

private:
    // The layer that writes t, when t's only reader may take over t's role.
    Layer* soleProducer(int32_t t) {
        if (kept_[size_t(t)] || readers_[size_t(t)] != 1 || producer_[size_t(t)] < 0) return nullptr;
        return &layers_[size_t(producer_[size_t(t)])];
    }

    void remove(const Layer& l) { removed_[size_t(&l - layers_.data())] = true; }

    void redirect(Layer& producer, int32_t output) {
        producer.output = output;
        producer_[size_t(output)] = int32_t(&producer - layers_.data());
    }

    // A Pad that only adds zero rows and columns becomes window padding.
    void foldPad(Layer& conv) {
        Layer* pad = soleProducer(conv.input);
        if (!pad || pad->kind != LayerKind::Pad || pad->pad.channelsBefore != 0) return;
        if (shapes_[size_t(pad->input)].c != shapes_[size_t(conv.input)].c) return;
        conv.padTop += pad->pad.top;
        conv.padLeft += pad->pad.left;
        conv.input = pad->input;
        remove(*pad);
    }

    void foldActivation(size_t i) {
        Layer& act = layers_[i];
        Layer* p = soleProducer(act.input);
        if (!p || !sameShape(shapes_[size_t(act.input)], shapes_[size_t(act.output)])) return;
        Epilogue& e = p->epilogue;
        if (isConvolution(p->kind) && e.residual >= 0 && e.residualAct == Act::None)
            e.residualAct = activationOf(act.kind);
        else if ((isConvolution(p->kind) || p->kind == LayerKind::TransposeConv2D || p->kind == LayerKind::Add ||
                  p->kind == LayerKind::Mul) &&
                 e.residual < 0 && e.act == Act::None)
            e.act = activationOf(act.kind);
        else
            return;
        redirect(*p, act.output);
        removed_[i] = true;
    }

    // Add(a, b) where a comes from a convolution read by nothing else: the
    // convolution adds b as it stores. b must exist before the convolution runs.
    void foldResidual(size_t i) {
        Layer& add = layers_[i];
        const TensorShape& out = shapes_[size_t(add.output)];
        for (const auto& [a, b] : {std::pair{add.input, add.input2}, std::pair{add.input2, add.input}}) {
            Layer* conv = soleProducer(a);
            if (!conv || !isConvolution(conv->kind) || conv->epilogue.residual >= 0) continue;
            if (!sameShape(shapes_[size_t(a)], out)) continue;
            int32_t residual = b;
            Layer* channelPad = soleProducer(b);
            if (channelPad && channelPad->kind == LayerKind::Pad && channelPad->pad.top == 0 &&
                channelPad->pad.left == 0 && channelPad->pad.channelsBefore == 0 &&
                shapes_[size_t(channelPad->input)].h == out.h && shapes_[size_t(channelPad->input)].w == out.w)
                residual = channelPad->input;
            else
                channelPad = nullptr;
            const TensorShape& r = shapes_[size_t(residual)];
            if (r.h != out.h || r.w != out.w || r.c > out.c) continue;
            if (producer_[size_t(residual)] > producer_[size_t(a)]) continue;  // not ready when the convolution runs
            conv->epilogue.residual = residual;
            conv->epilogue.residualAct = add.epilogue.act;
            redirect(*conv, add.output);
            removed_[i] = true;
            if (channelPad) remove(*channelPad);
            return;
        }
    }

    // Add or Mul of a full-size tensor and a nearest upscale by whole factors
    // read by nothing else: the operation reads the upscale's input through
    // those factors instead, and the upscaled tensor is never written.
    void foldUpscale(size_t i) {
        Layer& op = layers_[i];
        const TensorShape& out = shapes_[size_t(op.output)];
        for (int32_t side = 0; side < 2; ++side) {
            const int32_t large = side == 0 ? op.input2 : op.input, other = side == 0 ? op.input : op.input2;
            Layer* resize = soleProducer(large);
            if (!resize || resize->kind != LayerKind::Resize || !resize->resize.nearest) continue;
            if (!sameShape(shapes_[size_t(large)], out) || !sameShape(shapes_[size_t(other)], out)) continue;
            const TensorShape& small = shapes_[size_t(resize->input)];
            if (small.c != out.c || small.h <= 0 || small.w <= 0 || out.h % small.h != 0 || out.w % small.w != 0)
                continue;
            op.input = other;
            op.input2 = resize->input;  // both kinds are commutative
            op.input2ScaleY = out.h / small.h;
            op.input2ScaleX = out.w / small.w;
            remove(*resize);
            return;
        }
    }

    // Add(a, b) where b comes from a bilinear upscale or a Mul (the segmenters'
    // decoder joins and channel gates, x * gate + skip) read by nothing else:
    // that layer adds a, of the output's shape, as it stores each value, and b
    // is never written on its own. a must exist before the layer runs.
    void foldAddIntoProducer(size_t i) {
        Layer& add = layers_[i];
        if (add.epilogue.act != Act::None || add.input2ScaleY != 1 || add.input2ScaleX != 1) return;
        const TensorShape& out = shapes_[size_t(add.output)];
        for (const auto& [b, a] : {std::pair{add.input, add.input2}, std::pair{add.input2, add.input}}) {
            Layer* p = soleProducer(b);
            if (!p || !sameShape(shapes_[size_t(b)], out) || !sameShape(shapes_[size_t(a)], out)) continue;
            if (a == p->input || a == p->input2 || producer_[size_t(a)] > producer_[size_t(b)]) continue;
            if (p->kind == LayerKind::Resize && !p->resize.nearest && p->input2 < 0)
                p->input2 = a;
            else if (p->kind == LayerKind::Mul && p->epilogue.act == Act::None && p->epilogue.residual < 0)
                p->epilogue.residual = a;
            else
                continue;
            redirect(*p, add.output);
            removed_[i] = true;
            return;
        }
    }

    // GlobalAveragePool(Add(a, b)) where only the pool reads the sum (the
    // segmenters' decoder joins, whose other readers take the upscale): the pool
    // sums a + b pixel by pixel itself, and the sum is never written.
    void poolTheSum(size_t i) {
        Layer& pool = layers_[i];
        Layer* add = soleProducer(pool.input);
        if (!add || add->kind != LayerKind::Add || add->epilogue.act != Act::None || add->epilogue.residual >= 0 ||
            add->input2ScaleY != 1 || add->input2ScaleX != 1)
            return;
        const TensorShape& sum = shapes_[size_t(pool.input)];
        if (!sameShape(shapes_[size_t(add->input)], sum) || !sameShape(shapes_[size_t(add->input2)], sum)) return;
        pool.input = add->input;
        pool.input2 = add->input2;
        remove(*add);
    }

    // Resize(x) -> 1x1 conv becomes 1x1 conv -> Resize, with the convolution on
    // a quarter of the pixels. Bilinear weights sum to one, so without an
    // activation the bias passes through and the results agree up to rounding;
    // a nearest upscale copies pixels, so any activation commutes with it exactly.
    void convolveBeforeUpscale(size_t i) {
        Layer& conv = layers_[i];
        const WindowParams& w = conv.window;
        if (w.kernelH != 1 || w.kernelW != 1 || w.strideX != 1 || w.strideY != 1 || conv.padTop || conv.padLeft) return;
        if (conv.epilogue.residual >= 0) return;
        Layer* resize = soleProducer(conv.input);
        if (!resize || resize->kind != LayerKind::Resize) return;
        if (!resize->resize.nearest && conv.epilogue.act != Act::None) return;
        const TensorShape small = shapes_[size_t(resize->input)], large = shapes_[size_t(conv.input)];
        if (small.h * small.w >= large.h * large.w) return;
        const int32_t moved = int32_t(shapes_.size());
        shapes_.push_back({1, small.h, small.w, shapes_[size_t(conv.output)].c});
        readers_.push_back(1);
        kept_.push_back(false);
        const int32_t resized = conv.output;
        const size_t j = size_t(resize - layers_.data());
        conv.input = resize->input;
        conv.output = moved;
        resize->input = moved;
        resize->output = resized;
        std::swap(layers_[i], layers_[j]);  // nothing between them reads either tensor
        producer_.push_back(int32_t(j));
        producer_[size_t(resized)] = int32_t(i);
    }

    std::vector<Layer>& layers_;
    std::vector<TensorShape>& shapes_;
    std::vector<int32_t> readers_, producer_;
    std::vector<bool> kept_, removed_;
};

}  // namespace

void fuseLayers(std::vector<Layer>& layers, std::vector<TensorShape>& shapes, const std::vector<int32_t>& kept) {
    Fuser(layers, shapes, kept).run();
}

}  // namespace fx
