#pragma once
// Views of one tensor buffer as an h x w x c image, channel fastest.
#include <cstddef>
#include <cstdint>

namespace fx {

struct ConstTensor {
    const float* data;
    int32_t h, w, c;
    size_t size() const { return size_t(h) * size_t(w) * size_t(c); }
    const float* pixel(int64_t y, int64_t x) const { return data + (y * w + x) * c; }
};

struct Tensor {
    float* data;
    int32_t h, w, c;
    size_t size() const { return size_t(h) * size_t(w) * size_t(c); }
    float* pixel(int64_t y, int64_t x) const { return data + (y * w + x) * c; }
};

}  // namespace fx
