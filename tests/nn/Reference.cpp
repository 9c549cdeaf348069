#include "tests/nn/Reference.h"

#include "nn/LayerParams.h"

#include <algorithm>
#include <cmath>

namespace fxtest {
namespace {

using fx::LayerKind;
using fx::TensorShape;

size_t count(const TensorShape& s) { return size_t(s.n) * s.h * s.w * s.c; }

float act(float x, int activation) {
    if (activation == 1) return x > 0 ? x : 0;
    if (activation == 2) return x < 0 ? 0 : (x > 6 ? 6 : x);
    return x;
}

float weight(const fx::ModelDesc& model, int32_t offset, size_t index) {
    return fx::halfToFloat(model.weights[offset + index]);
}

float bias(const fx::ModelDesc& model, const fx::LayerDesc& row, int co) {
    const int32_t offset = fx::windowParams(row).biasOffset;
    return offset >= 0 ? weight(model, offset, size_t(co)) : 0.0f;
}

struct Image {
    const TensorShape& s;
    const std::vector<float>& d;
    float at(int y, int x, int c) const { return d[(size_t(y) * s.w + x) * s.c + c]; }
    bool inside(int y, int x) const { return y >= 0 && y < s.h && x >= 0 && x < s.w; }
};

int padBefore(bool same, int in, int out, int stride, int kernel) {
    return same ? std::max(0, (out - 1) * stride + kernel - in) / 2 : 0;
}

// Conv2D, DepthwiseConv2D, AveragePool and MaxPool share the window walk.
std::vector<float> window(const fx::ModelDesc& model, const fx::LayerDesc& row, Image in, const TensorShape& o) {
    const fx::WindowParams p = fx::windowParams(row);
    const auto kind = LayerKind(row.kind);
    const int padTop = padBefore(p.same, in.s.h, o.h, p.strideY, p.kernelH);
    const int padLeft = padBefore(p.same, in.s.w, o.w, p.strideX, p.kernelW);
    std::vector<float> out(count(o));
    for (int oy = 0; oy < o.h; ++oy)
        for (int ox = 0; ox < o.w; ++ox)
            for (int co = 0; co < o.c; ++co) {
                float acc = kind == LayerKind::MaxPool ? -1e30f : 0.0f;
                if (kind == LayerKind::Conv2D || kind == LayerKind::DepthwiseConv2D) acc = bias(model, row, co);
                int taps = 0;
                for (int ky = 0; ky < p.kernelH; ++ky)
                    for (int kx = 0; kx < p.kernelW; ++kx) {
                        const int iy = oy * p.strideY - padTop + ky, ix = ox * p.strideX - padLeft + kx;
                        if (!in.inside(iy, ix)) continue;
                        ++taps;
                        if (kind == LayerKind::Conv2D) {
                            for (int ci = 0; ci < in.s.c; ++ci)
                                acc += in.at(iy, ix, ci) *
                                       weight(model, p.weightOffset, ((size_t(co) * p.kernelH + ky) * p.kernelW + kx) * in.s.c + ci);
                        } else if (kind == LayerKind::DepthwiseConv2D) {
                            acc += in.at(iy, ix, co) * weight(model, p.weightOffset, (size_t(ky) * p.kernelW + kx) * o.c + co);
                        } else if (kind == LayerKind::AveragePool) {
                            acc += in.at(iy, ix, co);
                        } else {
                            acc = std::max(acc, in.at(iy, ix, co));
                        }
                    }
                if (kind == LayerKind::AveragePool) acc /= float(std::max(1, taps));
                out[(size_t(oy) * o.w + ox) * o.c + co] = act(acc, p.activation);
            }
    return out;
}

std::vector<float> transposeConv(const fx::ModelDesc& model, const fx::LayerDesc& row, Image in, const TensorShape& o) {
    const fx::WindowParams p = fx::windowParams(row);
    const int cropTop = std::max(0, p.kernelH + p.strideY * (in.s.h - 1) - o.h) / 2;
    const int cropLeft = std::max(0, p.kernelW + p.strideX * (in.s.w - 1) - o.w) / 2;
    std::vector<float> out(count(o));
    for (size_t i = 0; i < out.size(); ++i) out[i] = bias(model, row, int(i % size_t(o.c)));
    for (int iy = 0; iy < in.s.h; ++iy)
        for (int ix = 0; ix < in.s.w; ++ix)
            for (int ky = 0; ky < p.kernelH; ++ky)
                for (int kx = 0; kx < p.kernelW; ++kx) {
                    const int oy = iy * p.strideY - cropTop + ky, ox = ix * p.strideX - cropLeft + kx;
                    if (oy < 0 || oy >= o.h || ox < 0 || ox >= o.w) continue;
                    for (int co = 0; co < o.c; ++co) {
                        float sum = 0;
                        for (int ci = 0; ci < in.s.c; ++ci)
                            sum += in.at(iy, ix, ci) *
                                   weight(model, p.weightOffset, ((size_t(co) * p.kernelH + ky) * p.kernelW + kx) * in.s.c + ci);
                        out[(size_t(oy) * o.w + ox) * o.c + co] += sum;
                    }
                }
    return out;
}

std::vector<float> resize(const fx::LayerDesc& row, Image in, const TensorShape& o) {
    std::vector<float> out(count(o));
    const fx::ResizeParams p = fx::resizeParams(row);
    float scaleY = float(in.s.h) / float(o.h), scaleX = float(in.s.w) / float(o.w);
    if (p.alignCorners && o.h > 1) scaleY = float(in.s.h - 1) / float(o.h - 1);
    if (p.alignCorners && o.w > 1) scaleX = float(in.s.w - 1) / float(o.w - 1);
    for (int oy = 0; oy < o.h; ++oy)
        for (int ox = 0; ox < o.w; ++ox)
            for (int c = 0; c < o.c; ++c) {
                float& v = out[(size_t(oy) * o.w + ox) * o.c + c];
                if (p.nearest) {
                    const int sy = std::min(in.s.h - 1, in.s.h * oy / o.h);
                    const int sx = std::min(in.s.w - 1, in.s.w * ox / o.w);
                    v = in.at(sy, sx, c);
                    continue;
                }
                const float sy = p.halfPixelCenters ? (oy + 0.5f) * scaleY - 0.5f : oy * scaleY;
                const float sx = p.halfPixelCenters ? (ox + 0.5f) * scaleX - 0.5f : ox * scaleX;
                const int y0 = std::max(0, int(std::floor(sy))), y1 = std::min(in.s.h - 1, int(std::ceil(sy)));
                const int x0 = std::max(0, int(std::floor(sx))), x1 = std::min(in.s.w - 1, int(std::ceil(sx)));
                const float fy = sy - y0, fx = sx - x0;
                v = in.at(y0, x0, c) * (1 - fy) * (1 - fx) + in.at(y0, x1, c) * (1 - fy) * fx +
                    in.at(y1, x0, c) * fy * (1 - fx) + in.at(y1, x1, c) * fy * fx;
            }
    return out;
}

}  // namespace

std::vector<float> referenceLayer(const fx::ModelDesc& model, const fx::LayerDesc& row, const Buffers& buffers) {
    const TensorShape& is = model.tensors[row.input];
    const TensorShape& os = model.tensors[row.output];
    const Image in{is, buffers[size_t(row.input)]};
    const size_t n = count(os);
    std::vector<float> out(n);
    switch (LayerKind(row.kind)) {
    case LayerKind::Conv2D:
    case LayerKind::DepthwiseConv2D:
    case LayerKind::AveragePool:
    case LayerKind::MaxPool:
        return window(model, row, in, os);
    case LayerKind::TransposeConv2D:
        return transposeConv(model, row, in, os);
    case LayerKind::Resize:
        return resize(row, in, os);
    case LayerKind::HardSwish:
        for (size_t i = 0; i < n; ++i) {
            const float x = in.d[i];
            out[i] = (x * std::min(std::max(x + 3.0f, 0.0f), 6.0f)) * 0.16666667f;
        }
        return out;
    case LayerKind::Relu:
    case LayerKind::Relu6:
        for (size_t i = 0; i < n; ++i) out[i] = act(in.d[i], row.kind == uint32_t(LayerKind::Relu) ? 1 : 2);
        return out;
    case LayerKind::Sigmoid:
        for (size_t i = 0; i < n; ++i) out[i] = 1.0f / (float(std::exp(-double(in.d[i]))) + 1.0f);
        return out;
    case LayerKind::Add:
    case LayerKind::Mul: {
        const std::vector<float>& b = buffers[size_t(row.input2)];
        for (size_t i = 0; i < n; ++i) {
            const float x = in.d.size() == n ? in.d[i] : in.d[i % size_t(os.c)];
            const float y = b.size() == n ? b[i] : b[i % size_t(os.c)];
            out[i] = act(row.kind == uint32_t(LayerKind::Add) ? x + y : x * y, fx::layerActivation(row));
        }
        return out;
    }
    case LayerKind::GlobalAveragePool:
        for (int y = 0; y < is.h; ++y)
            for (int x = 0; x < is.w; ++x)
                for (int c = 0; c < is.c; ++c) out[size_t(c)] += in.at(y, x, c);
        for (float& v : out) v /= float(is.h * is.w);
        return out;
    case LayerKind::Pad: {
        const fx::PadParams pad = fx::padParams(row);
        for (int y = 0; y < is.h; ++y)
            for (int x = 0; x < is.w; ++x)
                for (int c = 0; c < is.c; ++c)
                    out[(size_t(y + pad.top) * os.w + x + pad.left) * os.c + c + pad.channelsBefore] =
                        in.at(y, x, c);
        return out;
    }
    case LayerKind::Copy:
        std::copy_n(in.d.begin(), std::min(n, in.d.size()), out.begin());
        return out;
    case LayerKind::DepthToSpace: {
        const int32_t block = fx::depthToSpaceParams(row).block;
        for (int y = 0; y < os.h; ++y)
            for (int x = 0; x < os.w; ++x)
                for (int c = 0; c < os.c; ++c)
                    out[(size_t(y) * os.w + x) * os.c + c] =
                        in.at(y / block, x / block, ((y % block) * block + x % block) * os.c + c);
        return out;
    }
    case LayerKind::Concat: {
        const std::vector<float>& b = buffers[size_t(row.input2)];
        if (!fx::concatParams(row).channels) {
            std::copy(in.d.begin(), in.d.end(), out.begin());
            std::copy(b.begin(), b.end(), out.begin() + long(in.d.size()));
            return out;
        }
        const int cb = model.tensors[row.input2].c;
        for (size_t p = 0; p < in.d.size() / size_t(is.c); ++p) {
            for (int c = 0; c < is.c; ++c) out[p * (is.c + cb) + c] = in.d[p * is.c + c];
            for (int c = 0; c < cb; ++c) out[p * (is.c + cb) + is.c + c] = b[p * cb + c];
        }
        return out;
    }
    }
    return buffers[size_t(row.output)];  // kind 0 and unknown kinds leave the tensor alone
}

Buffers referenceRun(const fx::ModelDesc& model, const std::vector<float>& input) {
    Buffers buffers(size_t(model.tensorCount));
    for (int32_t t = 0; t < model.tensorCount; ++t) buffers[size_t(t)].assign(count(model.tensors[t]), 0.0f);
    buffers[size_t(model.inputIndex)] = input;
    for (int32_t i = 0; i < model.layerCount; ++i) {
        const fx::LayerDesc& row = model.layers[i];
        if (!fx::isKnownKind(row.kind)) continue;
        buffers[size_t(row.output)] = referenceLayer(model, row, buffers);
    }
    return buffers;
}

}  // namespace fxtest
