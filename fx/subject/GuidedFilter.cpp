#include "fx/subject/GuidedFilter.h"

#include <algorithm>

namespace fx {
namespace {

// The mean of `values` (width x height) over a box of kGuideRadius each way,
// the box cut at the image's edges; in place.
void boxMean(float* values, int32_t width, int32_t height, GuideScratch& scratch) {
    const int32_t r = kGuideRadius;
    std::vector<float>& sums = scratch.rowSums;
    sums.assign(static_cast<std::size_t>(width) + 1, 0.0f);
    // Along the rows, with running sums.
    for (int32_t y = 0; y < height; ++y) {
        float* row = values + static_cast<std::size_t>(y) * width;
        sums[0] = 0;
        for (int32_t x = 0; x < width; ++x)
            sums[static_cast<std::size_t>(x) + 1] = sums[static_cast<std::size_t>(x)] + row[x];
        for (int32_t x = 0; x < width; ++x) {
            const int32_t from = std::max(0, x - r), to = std::min(width, x + r + 1);
            row[x] = (sums[static_cast<std::size_t>(to)] - sums[static_cast<std::size_t>(from)]) /
                     static_cast<float>(to - from);
        }
    }
    // Down the columns: a window of rows kept as a sum of whole rows, which
    // the compiler runs across a row at once.
    std::vector<float>& window = scratch.window;
    std::vector<float>& result = scratch.boxed;
    window.assign(static_cast<std::size_t>(width), 0.0f);
    result.resize(static_cast<std::size_t>(width) * height);
    for (int32_t y = 0; y < std::min(r, height); ++y)
        for (int32_t x = 0; x < width; ++x)
            window[static_cast<std::size_t>(x)] += values[static_cast<std::size_t>(y) * width + x];
    for (int32_t y = 0; y < height; ++y) {
        const int32_t entering = y + r, leaving = y - r - 1;
        if (entering < height)
            for (int32_t x = 0; x < width; ++x)
                window[static_cast<std::size_t>(x)] += values[static_cast<std::size_t>(entering) * width + x];
        if (leaving >= 0)
            for (int32_t x = 0; x < width; ++x)
                window[static_cast<std::size_t>(x)] -= values[static_cast<std::size_t>(leaving) * width + x];
        const float rows = static_cast<float>(std::min(height, y + r + 1) - std::max(0, y - r));
        float* out = result.data() + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) out[x] = window[static_cast<std::size_t>(x)] / rows;
    }
    std::copy(result.begin(), result.end(), values);
}

uint16_t encodeGuide(float v) {
    const float unit = std::clamp((v + kGuideRange) / (2 * kGuideRange), 0.0f, 1.0f);
    return static_cast<uint16_t>(unit * 65535.0f + 0.5f);
}

}  // namespace

void GuideScratch::reserve(std::size_t cells) {
    for (std::vector<float>* v : {&meanGuide, &meanMask, &guideMask, &guideGuide, &boxed}) v->reserve(cells);
    // A row and its running sums: grids are at most 2048 wide.
    rowSums.reserve(2049);
    window.reserve(2048);
}

void guidedCoefficients(const float* guide, const float* mask, int32_t width, int32_t height, GuideScratch& scratch,
                        std::vector<uint16_t>& out) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    scratch.meanGuide.assign(guide, guide + n);
    scratch.meanMask.assign(mask, mask + n);
    scratch.guideMask.resize(n);
    scratch.guideGuide.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        scratch.guideMask[i] = guide[i] * mask[i];
        scratch.guideGuide[i] = guide[i] * guide[i];
    }
    for (std::vector<float>* v : {&scratch.meanGuide, &scratch.meanMask, &scratch.guideMask, &scratch.guideGuide})
        boxMean(v->data(), width, height, scratch);
    // a and b of each cell's box, in the place of its means; then averaged.
    std::vector<float>& a = scratch.guideMask;
    std::vector<float>& b = scratch.guideGuide;
    for (std::size_t i = 0; i < n; ++i) {
        const float mg = scratch.meanGuide[i], mm = scratch.meanMask[i];
        const float variance = scratch.guideGuide[i] - mg * mg;
        const float covariance = scratch.guideMask[i] - mg * mm;
        const float slope = covariance / (variance + kGuideEpsilon);
        a[i] = slope;
        b[i] = mm - slope * mg;
    }
    boxMean(a.data(), width, height, scratch);
    boxMean(b.data(), width, height, scratch);
    out.resize(2 * n);
    for (int32_t y = 0; y < height; ++y) {
        const std::size_t from = static_cast<std::size_t>(y) * width;
        uint16_t* to = out.data() + 2 * static_cast<std::size_t>(height - 1 - y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const float slope = a[from + static_cast<std::size_t>(x)], offset = b[from + static_cast<std::size_t>(x)];
            to[2 * x] = encodeGuide(offset);
            to[2 * x + 1] = encodeGuide(slope + offset);
        }
    }
}

}  // namespace fx
