#pragma once
// Turning the depth network's raw output into an 8-bit image: a robust range from
// the 2nd and 98th percentiles, smoothed over jobs, then near = bright.
#include <cstdint>

namespace fx {

constexpr int32_t kDepthSide = 224;
constexpr int32_t kDepthPixels = kDepthSide * kDepthSide;

struct DepthRange {
    float lo = -1.0f;  // negative: no range yet
    float hi = 0.0f;
};

// Range of kDepthPixels values, about their 2nd and 98th percentiles, at least
// 0.3 wide; (1, 4) when either end is not finite. Reorders `values` (a scratch
// copy) by partial selection; NaNs sort above everything.
DepthRange measureDepthRange(float* values);

// The first measurement is taken as it is; later ones move the range 30 % of
// the way toward them.
void smoothDepthRange(DepthRange& range, const DepthRange& measured);

// kDepthPixels values, top row first, into bytes, bottom row first (GL order):
// the range's low end maps to 255 (near), its high end and beyond to 0, and values
// that are not finite to 0.
void depthToBytes(const float* values, const DepthRange& range, uint8_t* bytes);

}  // namespace fx
