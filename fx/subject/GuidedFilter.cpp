#include "fx/subject/GuidedFilter.h"

#include <algorithm>

namespace fx {
namespace {

// The mean of `values` (width x height) over a box of kGuideRadius each way,
// the box cut at the image's edges; in place.
void boxMean(float* values, int32_t width, int32_t height, GuideScratch& scratch) {
    const int32_t r = kGuideRadius;
    // 1 / how many cells a box holds along one axis, by how many it holds.
    float share[2 * kGuideRadius + 2] = {};
    for (int32_t count = 1; count <= 2 * r + 1; ++count) share[count] = 1.0f / static_cast<float>(count);
    // Along the rows: each cell's neighbours summed directly, which the
    // compiler runs across the row at once (the radius is small), into a row
    // buffer that is then copied back.
    std::vector<float>& line = scratch.row;
    line.resize(static_cast<std::size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        float* row = values + static_cast<std::size_t>(y) * width;
        const int32_t inner0 = std::min(r, width), inner1 = std::max(inner0, width - r);
        for (int32_t x = inner0; x < inner1; ++x) {
            float sum = 0;
            for (int32_t d = -r; d <= r; ++d) sum += row[x + d];
            line[static_cast<std::size_t>(x)] = sum * share[2 * r + 1];
        }
        const auto edge = [&](int32_t x) {
            const int32_t from = std::max(0, x - r), to = std::min(width, x + r + 1);
            float sum = 0;
            for (int32_t i = from; i < to; ++i) sum += row[i];
            line[static_cast<std::size_t>(x)] = sum * share[to - from];
        };
        for (int32_t x = 0; x < inner0; ++x) edge(x);
        for (int32_t x = inner1; x < width; ++x) edge(x);
        std::copy(line.begin(), line.end(), row);
    }
    // Down the columns: a window of rows kept as a sum of whole rows, which
    // the compiler runs across a row at once; the means go to `boxed`, which
    // then trades places with the values' rows.
    std::vector<float>& window = scratch.window;
    std::vector<float>& result = scratch.boxed;
    window.assign(static_cast<std::size_t>(width), 0.0f);
    result.resize(static_cast<std::size_t>(width) * height);
    const auto rowAt = [&](int32_t y) { return values + static_cast<std::size_t>(y) * width; };
    for (int32_t y = 0; y < std::min(r, height); ++y)
        for (int32_t x = 0; x < width; ++x) window[static_cast<std::size_t>(x)] += rowAt(y)[x];
    for (int32_t y = 0; y < height; ++y) {
        const int32_t entering = y + r, leaving = y - r - 1;
        if (entering < height)
            for (int32_t x = 0; x < width; ++x) window[static_cast<std::size_t>(x)] += rowAt(entering)[x];
        if (leaving >= 0)
            for (int32_t x = 0; x < width; ++x) window[static_cast<std::size_t>(x)] -= rowAt(leaving)[x];
        const float rows = share[std::min(height, y + r + 1) - std::max(0, y - r)];
        float* to = result.data() + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) to[x] = window[static_cast<std::size_t>(x)] * rows;
    }
    std::copy(result.begin(), result.end(), values);
}

// The cells where the mask is not all but zero, grown by the reach of the two
// box passes: outside them both coefficients are zero (the mask is 0 at any
// luma). Empty (x1 <= x0) when the mask is zero everywhere.
struct CellSpan {
    int32_t x0, y0, x1, y1;
};

CellSpan maskSpan(const float* mask, int32_t width, int32_t height) {
    constexpr float kNothing = 1e-3f;
    CellSpan span{width, height, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
        const float* row = mask + static_cast<std::size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x)
            if (row[x] > kNothing) {
                span = {std::min(span.x0, x), std::min(span.y0, y), std::max(span.x1, x + 1), std::max(span.y1, y + 1)};
            }
    }
    if (span.x1 <= span.x0) return {0, 0, 0, 0};
    constexpr int32_t kReach = 2 * kGuideRadius + 1;
    return {std::max(0, span.x0 - kReach), std::max(0, span.y0 - kReach), std::min(width, span.x1 + kReach),
            std::min(height, span.y1 + kReach)};
}

uint16_t encodeGuide(float v) {
    const float unit = std::clamp((v + kGuideRange) / (2 * kGuideRange), 0.0f, 1.0f);
    return static_cast<uint16_t>(unit * 65535.0f + 0.5f);
}

}  // namespace

void GuideScratch::reserve(std::size_t cells) {
    for (std::vector<float>* v : {&meanGuide, &meanMask, &guideMask, &guideGuide, &boxed}) v->reserve(cells);
    // Grids are at most 2048 wide.
    row.reserve(2048);
    window.reserve(2048);
}

void guidedCoefficients(const float* guide, const float* mask, int32_t width, int32_t height, GuideScratch& scratch,
                        std::vector<uint16_t>& out) {
    out.assign(2 * static_cast<std::size_t>(width) * height, encodeGuide(0.0f));
    const CellSpan span = maskSpan(mask, width, height);
    const int32_t w = span.x1 - span.x0, h = span.y1 - span.y0;
    if (w <= 0 || h <= 0) return;
    // The span's cells, row after row.
    const std::size_t n = static_cast<std::size_t>(w) * h;
    for (std::vector<float>* v : {&scratch.meanGuide, &scratch.meanMask, &scratch.guideMask, &scratch.guideGuide})
        v->resize(n);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const std::size_t from =
                static_cast<std::size_t>(span.y0 + y) * width + static_cast<std::size_t>(span.x0 + x);
            const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            scratch.meanGuide[i] = guide[from];
            scratch.meanMask[i] = mask[from];
            scratch.guideMask[i] = guide[from] * mask[from];
            scratch.guideGuide[i] = guide[from] * guide[from];
        }
    for (std::vector<float>* v : {&scratch.meanGuide, &scratch.meanMask, &scratch.guideMask, &scratch.guideGuide})
        boxMean(v->data(), w, h, scratch);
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
    boxMean(a.data(), w, h, scratch);
    boxMean(b.data(), w, h, scratch);
    for (int32_t y = 0; y < h; ++y) {
        const std::size_t from = static_cast<std::size_t>(y) * w;
        uint16_t* to = out.data() + 2 * (static_cast<std::size_t>(height - 1 - span.y0 - y) * width + span.x0);
        for (int32_t x = 0; x < w; ++x) {
            const float slope = a[from + static_cast<std::size_t>(x)], offset = b[from + static_cast<std::size_t>(x)];
            to[2 * x] = encodeGuide(offset);
            to[2 * x + 1] = encodeGuide(slope + offset);
        }
    }
}

}  // namespace fx
