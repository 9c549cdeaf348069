#include "fx/subject/SubjectMotion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {
namespace {

constexpr int32_t kReach = kMaxShiftPixels / 2;  // in half-resolution pixels
// A pixel weighs in when its previous mask value is at least this.
constexpr float kWeightFloor = 0.25f;
// Fewer weighted pixels than this (of a 128 x 72 luma image) tell nothing.
constexpr double kMinWeight = 40.0;
// A shift counts only when it fits better than standing still by this share of
// the still cost and by at least this much luma per pixel: noise and flat
// regions fit many shifts about equally well.
constexpr double kMinGainShare = 0.15;
constexpr double kMinGain = 0.004;

float lumaOf(const uint8_t* p) { return (0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]) / 255.0f; }

// Where between its neighbours the minimum of a sum of absolute differences lies,
// -0.5..0.5: such a cost rises along two straight lines from its minimum, so the
// fit is a V through the three costs rather than a parabola, which falls short.
float subPixel(double before, double at, double after) {
    const double rise = std::max(before, after) - at;
    if (rise <= 1e-12) return 0.0f;
    return static_cast<float>(std::clamp(0.5 * (before - after) / rise, -0.5, 0.5));
}

}  // namespace

void halfLuma(const uint8_t* pixels, int32_t width, int32_t height, std::vector<float>& out) {
    const int32_t w = width / 2, h = height / 2;
    out.resize(static_cast<std::size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        // Top row first: row y of the output reads rows from the top of the image.
        const uint8_t* upper = pixels + static_cast<std::size_t>(height - 1 - 2 * y) * width * 4;
        const uint8_t* lower = upper - static_cast<std::size_t>(width) * 4;
        for (int32_t x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(2 * x) * 4;
            out[static_cast<std::size_t>(y) * w + x] =
                0.25f * (lumaOf(upper + at) + lumaOf(upper + at + 4) + lumaOf(lower + at) + lumaOf(lower + at + 4));
        }
    }
}

PersonShift estimatePersonShift(const std::vector<float>& previousLuma, const std::vector<float>& luma,
                                const float* previousMask, int32_t width, int32_t height,
                                std::vector<WeightedPixel>& picked) {
    const int32_t w = width / 2, h = height / 2;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (w <= 2 * kReach || h <= 2 * kReach || previousLuma.size() != n || luma.size() != n) return {};

    // The person's pixels, away from the edges so that every shift stays inside.
    picked.clear();
    double weight = 0;
    for (int32_t y = kReach; y < h - kReach; ++y)
        for (int32_t x = kReach; x < w - kReach; ++x) {
            const float m = previousMask[static_cast<std::size_t>(2 * y) * width + 2 * x];
            if (m < kWeightFloor) continue;
            picked.push_back({y * w + x, m});
            weight += m;
        }
    if (weight < kMinWeight) return {};

    constexpr int32_t side = 2 * kReach + 1;
    double costs[side][side];
    double best = 0;
    int32_t bestX = 0, bestY = 0;
    for (int32_t sy = -kReach; sy <= kReach; ++sy) {
        for (int32_t sx = -kReach; sx <= kReach; ++sx) {
            const int32_t offset = sy * w + sx;
            double sum = 0;
            for (const WeightedPixel& p : picked)
                sum += p.weight * std::fabs(luma[static_cast<std::size_t>(p.index + offset)] -
                                            previousLuma[static_cast<std::size_t>(p.index)]);
            const double cost = sum / weight;
            costs[sy + kReach][sx + kReach] = cost;
            if ((sx == -kReach && sy == -kReach) || cost < best) {
                best = cost;
                bestX = sx;
                bestY = sy;
            }
        }
    }
    const double still = costs[kReach][kReach];
    const double gain = still - best;
    if (gain < kMinGain || gain < kMinGainShare * still) return {};
    // A best shift at the edge of the search is no measurement.
    if (std::abs(bestX) == kReach || std::abs(bestY) == kReach) return {};
    const double* row = costs[bestY + kReach];
    const float fx = subPixel(row[bestX + kReach - 1], row[bestX + kReach], row[bestX + kReach + 1]);
    const float fy = subPixel(costs[bestY + kReach - 1][bestX + kReach], row[bestX + kReach],
                              costs[bestY + kReach + 1][bestX + kReach]);
    return {2.0f * (static_cast<float>(bestX) + fx), 2.0f * (static_cast<float>(bestY) + fy)};
}

void shiftMask(const float* mask, int32_t width, int32_t height, PersonShift shift, float* out) {
    const auto at = [&](int32_t x, int32_t y) {
        return mask[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    };
    // Each output pixel reads where its content was before the move.
    const float fx = -shift.dx - std::floor(-shift.dx), fy = -shift.dy - std::floor(-shift.dy);
    const int32_t ox = static_cast<int32_t>(std::floor(-shift.dx)), oy = static_cast<int32_t>(std::floor(-shift.dy));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const float top = at(x + ox, y + oy) * (1 - fx) + at(x + ox + 1, y + oy) * fx;
            const float bottom = at(x + ox, y + oy + 1) * (1 - fx) + at(x + ox + 1, y + oy + 1) * fx;
            out[static_cast<std::size_t>(y) * width + x] = top * (1 - fy) + bottom * fy;
        }
}

}  // namespace fx
