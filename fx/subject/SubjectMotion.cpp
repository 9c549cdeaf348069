#include "fx/subject/SubjectMotion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx {
namespace {

constexpr int32_t kReach = kMaxShiftPixels / 2;  // in half-resolution pixels
constexpr int32_t kCoarseReach = kReach / 2;     // in quarter-resolution pixels
// The fine search around twice the coarse best: a coarse pixel is two fine ones,
// so the fine best lies within one of it.
constexpr int32_t kRefineReach = 1;
// A pixel weighs in when its previous mask value is at least this.
constexpr float kWeightFloor = 0.25f;
// Fewer weighted pixels than this (of a 128 x 72 luma image) tell nothing.
constexpr double kMinWeight = 40.0;
// A shift counts only when it fits better than standing still by this share of
// the still cost and by at least this much luma per pixel: noise and flat
// regions fit many shifts about equally well.
constexpr double kMinGainShare = 0.15;
constexpr double kMinGain = 0.004;

// Where between its neighbours the minimum of a sum of absolute differences lies,
// -0.5..0.5: such a cost rises along two straight lines from its minimum, so the
// fit is a V through the three costs rather than a parabola, which falls short.
float subPixel(double before, double at, double after) {
    const double rise = std::max(before, after) - at;
    if (rise <= 1e-12) return 0.0f;
    return static_cast<float>(std::clamp(0.5 * (before - after) / rise, -0.5, 0.5));
}

}  // namespace

void halfLuma(const float* luma, int32_t width, int32_t height, std::vector<float>& out) {
    const int32_t w = width / 2, h = height / 2;
    out.resize(static_cast<std::size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        const float* upper = luma + static_cast<std::size_t>(2 * y) * width;
        const float* lower = upper + width;
        float* row = out.data() + static_cast<std::size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x)
            row[x] = 0.25f * (upper[2 * x] + upper[2 * x + 1] + lower[2 * x] + lower[2 * x + 1]);
    }
}

void MotionScratch::reserve(std::size_t pixels) {
    weights.reserve(pixels / 4);
    coarseWeights.reserve(pixels / 16);
    coarseLuma.reserve(pixels / 16);
    coarsePrevious.reserve(pixels / 16);
}

namespace {

// Which of the weighted planes' rows and columns a shift cost reads.
struct Span {
    int32_t begin = 0;
    int32_t end = 0;
    bool empty() const { return end <= begin; }
};

// The planes a shift cost reads: the weights and the previous luma at (x, y), the
// new luma at (x + sx, y + sy), for x and y in `columns` and `rows`, where every
// weight outside is zero and every shift of the search stays inside the image.
struct ShiftPlanes {
    const float* weights;
    const float* previous;
    const float* luma;
    int32_t width;
    Span rows;
    Span columns;
};

// The sum of weight * |luma(x + sx, y + sy) - previous(x, y)|, four columns a step.
double shiftCost(const ShiftPlanes& planes, int32_t sx, int32_t sy) {
    double total = 0;
    for (int32_t y = planes.rows.begin; y < planes.rows.end; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * planes.width;
        const float* weights = planes.weights + row;
        const float* before = planes.previous + row;
        const float* after = planes.luma + (static_cast<std::ptrdiff_t>(y + sy) * planes.width + sx);
        int32_t x = planes.columns.begin;
        double rowSum = 0;
#if defined(__SSE2__)
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 sums = _mm_setzero_ps();
        for (; x + 4 <= planes.columns.end; x += 4) {
            const __m128 difference = _mm_sub_ps(_mm_loadu_ps(after + x), _mm_loadu_ps(before + x));
            sums = _mm_add_ps(sums, _mm_mul_ps(_mm_loadu_ps(weights + x), _mm_and_ps(difference, magnitude)));
        }
        float lanes[4];
        _mm_storeu_ps(lanes, sums);
        rowSum = (static_cast<double>(lanes[0]) + lanes[1]) + (static_cast<double>(lanes[2]) + lanes[3]);
#endif
        for (; x < planes.columns.end; ++x) rowSum += weights[x] * std::fabs(after[x] - before[x]);
        total += rowSum;
    }
    return total;
}

// The previous mask's weights at half resolution (w x h): its value where that
// is at least kWeightFloor, away from the edges so that every shift stays
// inside, zero elsewhere. Returns their sum; rows and columns: where they lie.
double personWeights(const float* previousMask, int32_t width, int32_t w, int32_t h, std::vector<float>& weights,
                     Span& rows, Span& columns) {
    weights.assign(static_cast<std::size_t>(w) * h, 0.0f);
    rows = {h, 0};
    columns = {w, 0};
    double sum = 0;
    for (int32_t y = kReach; y < h - kReach; ++y)
        for (int32_t x = kReach; x < w - kReach; ++x) {
            const float m = previousMask[static_cast<std::size_t>(2 * y) * width + 2 * x];
            if (m < kWeightFloor) continue;
            weights[static_cast<std::size_t>(y) * w + x] = m;
            sum += m;
            rows = {std::min(rows.begin, y), std::max(rows.end, y + 1)};
            columns = {std::min(columns.begin, x), std::max(columns.end, x + 1)};
        }
    return sum;
}

// The span halved, and kept where every coarse shift stays inside `size` values.
Span coarseSpan(Span fine, int32_t size) {
    return {std::max(fine.begin / 2, kCoarseReach), std::min((fine.end + 1) / 2, size - kCoarseReach)};
}

// The shift of least cost over the whole coarse reach, in quarter-resolution
// pixels; of equal costs the first in scan order.
void bestCoarseShift(const ShiftPlanes& planes, int32_t& bestX, int32_t& bestY) {
    double best = 0;
    for (int32_t sy = -kCoarseReach; sy <= kCoarseReach; ++sy)
        for (int32_t sx = -kCoarseReach; sx <= kCoarseReach; ++sx) {
            const double cost = shiftCost(planes, sx, sy);
            if ((sx == -kCoarseReach && sy == -kCoarseReach) || cost < best) {
                best = cost;
                bestX = sx;
                bestY = sy;
            }
        }
}

}  // namespace

PersonShift estimatePersonShift(const std::vector<float>& previousLuma, const std::vector<float>& luma,
                                const float* previousMask, int32_t width, int32_t height, MotionScratch& scratch) {
    const int32_t w = width / 2, h = height / 2;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (w <= 2 * kReach || h <= 2 * kReach || previousLuma.size() != n || luma.size() != n) return {};

    Span rows, columns;
    const double weight = personWeights(previousMask, width, w, h, scratch.weights, rows, columns);
    if (weight < kMinWeight) return {};
    const ShiftPlanes fine{scratch.weights.data(), previousLuma.data(), luma.data(), w, rows, columns};

    // Coarse: the whole reach on 2 x 2 blocks of the half-resolution images.
    halfLuma(scratch.weights.data(), w, h, scratch.coarseWeights);  // any plane halves the same way
    halfLuma(previousLuma.data(), w, h, scratch.coarsePrevious);
    halfLuma(luma.data(), w, h, scratch.coarseLuma);
    const ShiftPlanes coarse{scratch.coarseWeights.data(), scratch.coarsePrevious.data(),
                             scratch.coarseLuma.data(),    w / 2,
                             coarseSpan(rows, h / 2),      coarseSpan(columns, w / 2)};
    if (coarse.rows.empty() || coarse.columns.empty()) return {};
    int32_t coarseX = 0, coarseY = 0;
    bestCoarseShift(coarse, coarseX, coarseY);

    // Fine: the shifts around twice the coarse best, each cost measured once.
    constexpr int32_t side = 2 * kReach + 1;
    double costs[side][side];
    for (auto& row : costs)
        for (double& c : row) c = -1;
    const auto cost = [&](int32_t sx, int32_t sy) {
        double& c = costs[sy + kReach][sx + kReach];
        if (c < 0) c = shiftCost(fine, sx, sy) / weight;
        return c;
    };
    double best = 0;
    int32_t bestX = 0, bestY = 0;
    bool first = true;
    for (int32_t sy = std::max(2 * coarseY - kRefineReach, -kReach); sy <= std::min(2 * coarseY + kRefineReach, kReach);
         ++sy)
        for (int32_t sx = std::max(2 * coarseX - kRefineReach, -kReach);
             sx <= std::min(2 * coarseX + kRefineReach, kReach); ++sx) {
            if (first || cost(sx, sy) < best) {
                best = cost(sx, sy);
                bestX = sx;
                bestY = sy;
                first = false;
            }
        }
    const double still = cost(0, 0);
    const double gain = still - best;
    if (gain < kMinGain || gain < kMinGainShare * still) return {};
    // A best shift at the edge of the search is no measurement.
    if (std::abs(bestX) == kReach || std::abs(bestY) == kReach) return {};
    const float fx = subPixel(cost(bestX - 1, bestY), best, cost(bestX + 1, bestY));
    const float fy = subPixel(cost(bestX, bestY - 1), best, cost(bestX, bestY + 1));
    return {2.0f * (static_cast<float>(bestX) + fx), 2.0f * (static_cast<float>(bestY) + fy)};
}

void shiftMask(const float* mask, int32_t width, int32_t height, PersonShift shift, float* out) {
    // Each output pixel reads where its content was before the move: columns
    // x + ox and x + ox + 1 of rows y + oy and y + oy + 1, each clamped to the image.
    const float fx = -shift.dx - std::floor(-shift.dx), fy = -shift.dy - std::floor(-shift.dy);
    const int32_t ox = static_cast<int32_t>(std::floor(-shift.dx)), oy = static_cast<int32_t>(std::floor(-shift.dy));
    // The columns whose both reads lie inside need no clamp.
    const int32_t innerBegin = std::clamp(-ox, 0, width), innerEnd = std::clamp(width - 1 - ox, innerBegin, width);
    for (int32_t y = 0; y < height; ++y) {
        const float* upper = mask + static_cast<std::size_t>(std::clamp(y + oy, 0, height - 1)) * width;
        const float* lower = mask + static_cast<std::size_t>(std::clamp(y + oy + 1, 0, height - 1)) * width;
        float* row = out + static_cast<std::size_t>(y) * width;
        const auto blend = [&](int32_t x, int32_t left, int32_t right) {
            const float top = upper[left] * (1 - fx) + upper[right] * fx;
            const float bottom = lower[left] * (1 - fx) + lower[right] * fx;
            row[x] = top * (1 - fy) + bottom * fy;
        };
        const auto clamped = [&](int32_t x) {
            blend(x, std::clamp(x + ox, 0, width - 1), std::clamp(x + ox + 1, 0, width - 1));
        };
        for (int32_t x = 0; x < innerBegin; ++x) clamped(x);
        for (int32_t x = innerBegin; x < innerEnd; ++x) blend(x, x + ox, x + ox + 1);
        for (int32_t x = innerEnd; x < width; ++x) clamped(x);
    }
}

}  // namespace fx
