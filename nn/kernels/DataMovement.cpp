#include <algorithm>
#include <cstring>

#include "nn/kernels/Kernels.h"

namespace fx {

// Zero output, then the input block at (top, left, channels-before); the
// remaining border sizes follow from the output shape.
void pad(const Layer& layer, ConstTensor in, Tensor out) {
    const int64_t top = layer.pad.top, left = layer.pad.left, before = layer.pad.channelsBefore;
    std::fill_n(out.data, out.size(), 0.0f);
    const size_t c = size_t(in.c);
    for (int64_t y = 0; y < in.h; ++y)
        for (int64_t x = 0; x < in.w; ++x)
            std::memcpy(out.pixel(top + y, left + x) + before, in.pixel(y, x), c * sizeof(float));
}

// A reshape: the data is copied unchanged.
void copy(ConstTensor in, Tensor out) {
    std::memcpy(out.data, in.data, std::min(in.size(), out.size()) * sizeof(float));
}

// Axis 3 interleaves per pixel (a's channels, then b's); any other axis appends
// b's data after a's.
void concat(const Layer& layer, ConstTensor a, ConstTensor b, Tensor out) {
    if (!layer.concat.channels) {
        std::memcpy(out.data, a.data, a.size() * sizeof(float));
        std::memcpy(out.data + a.size(), b.data, b.size() * sizeof(float));
        return;
    }
    const size_t ca = size_t(a.c), cb = size_t(b.c), pixels = a.size() / ca;
    for (size_t p = 0; p < pixels; ++p) {
        std::memcpy(out.data + p * (ca + cb), a.data + p * ca, ca * sizeof(float));
        std::memcpy(out.data + p * (ca + cb) + ca, b.data + p * cb, cb * sizeof(float));
    }
}

// Each input pixel holds block x block runs of out.c channels, one per output
// pixel of its tile, row by row: every run is copied whole.
void depthToSpace(const Layer& layer, ConstTensor in, Tensor out) {
    const int64_t block = layer.depthToSpace.block;
    const size_t run = size_t(out.c) * sizeof(float);
    for (int64_t y = 0; y < in.h; ++y)
        for (int64_t x = 0; x < in.w; ++x) {
            const float* source = in.pixel(y, x);
            for (int64_t by = 0; by < block; ++by)
                for (int64_t bx = 0; bx < block; ++bx, source += out.c)
                    std::memcpy(out.pixel(y * block + by, x * block + bx), source, run);
        }
}

}  // namespace fx
