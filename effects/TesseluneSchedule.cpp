#include "effects/TesseluneSchedule.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

// Below this streak length a pass loses a quarter of the key per pixel.
constexpr float kShortStreak = 4.0f;
constexpr float kShortStreakFade = 0.25f;

}  // namespace

SortSize sortSize(int32_t width, int32_t height, int32_t maxTextureSide) {
    return cappedSize(width, height, kSortLongSide, maxTextureSide);
}

int32_t directionIndex(float direction) {
    // lround rounds halves away from zero; clamping keeps absurd values in range.
    return static_cast<int32_t>(std::lround(std::clamp(direction, -8.0f, 8.0f)));
}

PropagationPlan propagationPlan(SortSize size, float direction, float streakLength) {
    PropagationPlan plan;
    const int32_t m = directionIndex(direction);
    const int32_t n = m <= 1 ? size.height : size.width;
    const float length = (0.87f * streakLength + 0.03f) * static_cast<float>(n);

    float fadePerStep = 0;
    if (length > kShortStreak) {
        if (n == 1) return plan;
        fadePerStep = 1.0f / length;
    } else {
        if (n == 1 || 2.0f * length < 1.0f) return plan;
        fadePerStep = kShortStreakFade;
    }

    const float w = static_cast<float>(size.width);
    const float h = static_cast<float>(size.height);
    for (int32_t s = 1; plan.passCount < kMaxPropagationPasses; s *= 2) {
        PropagationPass& pass = plan.passes[plan.passCount++];
        const float step = static_cast<float>(s);
        pass.step = s;
        pass.fade = step * fadePerStep;
        if (m <= 0) {
            pass.offset[0] = 0;
            pass.offset[1] = step / h;
        } else if (m == 1) {
            pass.offset[0] = 0;
            pass.offset[1] = -step / h;
        } else if (m == 2) {
            pass.offset[0] = -step / w;
            pass.offset[1] = 0;
        } else {
            pass.offset[0] = step / w;
            pass.offset[1] = 0;
        }
        const int32_t next = s * 2;
        if (!(next < n && static_cast<float>(next) <= 2.0f * length)) break;
    }
    return plan;
}

}  // namespace fx
