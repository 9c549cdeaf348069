#pragma once
// Where a bilinear resize samples: the source row (or column) pair of one output
// position and the weight of the second. The baseline and the wide kernels use
// it, so their results agree exactly; it lives in an unnamed namespace so that
// each file compiled with its own instruction-set flags keeps its own copy,
// never one the linker might share with code for a lesser CPU.
#include <cstdint>

namespace fx {
namespace {

struct Sample {
    int64_t i0, i1;
    float f;
};

// A negative position (the first half-pixel row) stays on index 0 with a negative
// weight whose two parts still sum to one. Both indices are also held inside the
// input, which float rounding could otherwise leave by one at extreme ratios.
inline Sample sample(int64_t o, float scale, bool halfPixelCenters, int32_t inSize) {
    const float s = halfPixelCenters ? (float(o) + 0.5f) * scale - 0.5f : float(o) * scale;
    const int64_t last = inSize - 1;
    // floor and ceil by truncation: the baseline has no rounding instruction.
    const int64_t truncated = int64_t(s);
    const int64_t down = float(truncated) > s ? truncated - 1 : truncated;
    const int64_t up = float(down) < s ? down + 1 : down;
    const int64_t i0 = down < 0 ? 0 : down > last ? last : down;
    const int64_t i1 = up < 0 ? 0 : up > last ? last : up;
    return {i0, i1, s - float(i0)};
}

}  // namespace
}  // namespace fx
