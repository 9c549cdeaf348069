#pragma once
// The pixel sort's geometry, free of GL: the size of the sort targets and the
// chain of propagation passes that draws the streaks.
#include "fx/gl/TargetSize.h"

#include <cstdint>

namespace fx {

// The sort runs at most this many pixels on the long side, never enlarged.
constexpr int32_t kSortLongSide = 960;
// Steps double from 1 and stay below the search extent (at most 960).
constexpr int32_t kMaxPropagationPasses = 10;

using SortSize = TargetSize;

// The frame's size capped to kSortLongSide (and to maxTextureSide).
SortSize sortSize(int32_t width, int32_t height, int32_t maxTextureSide = kGuaranteedTextureSide);

// The "Direction" value as an index: nearest integer, halves away from zero.
// 0 down, 1 up, 2 right, 3 and above left; below 0 counts as down.
int32_t directionIndex(float direction);

struct PropagationPass {
    int32_t step;     // S: how many sort pixels away the source is read
    float offset[2];  // uOff: uv offset towards the streak source
    float fade;       // uFade: key lost on the way
};

struct PropagationPlan {
    int32_t passCount = 0;
    PropagationPass passes[kMaxPropagationPasses] = {};
};

// direction and streakLength are the raw "Direction" and "Streak Length" values.
PropagationPlan propagationPlan(SortSize size, float direction, float streakLength);

}  // namespace fx
