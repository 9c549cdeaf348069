#include "fx/depth/DepthMap.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

constexpr int32_t kLowRank = 1003;    // about the 2nd percentile of 50,176
constexpr int32_t kHighRank = 49172;  // about the 98th
constexpr float kMinWidth = 0.3f;
constexpr DepthRange kFallbackRange{1.0f, 4.0f};
constexpr float kSmoothing = 0.3f;
constexpr float kNarrowSpan = 0.05f;
constexpr float kNarrowScale = 20.0f;

// A strict weak order even with NaNs in the data (plain < is not one, and
// nth_element may then run off the end): NaNs are equal to each other and
// greater than every number.
bool nanLast(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

}  // namespace

DepthRange measureDepthRange(float* values) {
    float* const end = values + kDepthPixels;
    std::nth_element(values, values + kLowRank, end, nanLast);
    std::nth_element(values + kLowRank + 1, values + kHighRank, end, nanLast);
    const float lo = values[kLowRank];
    const float hi = values[kHighRank];
    if (!std::isfinite(lo) || !std::isfinite(hi)) return kFallbackRange;
    return {lo, std::max(lo + kMinWidth, hi)};
}

void smoothDepthRange(DepthRange& range, const DepthRange& measured) {
    if (range.lo < 0.0f) {
        range = measured;
        return;
    }
    range.lo += (measured.lo - range.lo) * kSmoothing;
    range.hi += (measured.hi - range.hi) * kSmoothing;
}

void depthToBytes(const float* values, const DepthRange& range, uint8_t* bytes) {
    const float span = range.hi - range.lo;
    const float scale = span < kNarrowSpan ? kNarrowScale : 1.0f / span;
    for (int32_t y = 0; y < kDepthSide; ++y) {
        const float* in = values + y * kDepthSide;
        uint8_t* out = bytes + (kDepthSide - 1 - y) * kDepthSide;
        for (int32_t x = 0; x < kDepthSide; ++x) {
            const float u = in[x];
            const float v = (range.hi - u) * scale;
            if (!std::isfinite(u) || v <= 0.0f)
                out[x] = 0;
            else if (v >= 1.0f)
                out[x] = 255;
            else
                out[x] = static_cast<uint8_t>(std::lround(v * 255.0f));
        }
    }
}

}  // namespace fx
