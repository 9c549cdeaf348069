#pragma once
// Decodes the face network's outputs against its anchor table.
#include <cstddef>
#include <vector>

namespace fxtool {

constexpr size_t kFaceAnchorCount = 896;

struct FaceCandidate {
    size_t anchor = 0;
    float score = 0.0f;  // probability, sigmoid of the clamped logit
    float box[4] = {};   // x0, y0, x1, y1 in crop coordinates (0 to 1, y down)
};

// The `keep` anchors with the highest scores, best first, with their boxes.
// `regressors` holds 16 values per anchor and `scores` one logit per anchor,
// kFaceAnchorCount anchors each: the 16 x 16 grid with 2 anchors per cell, then
// the 8 x 8 grid with 6, cells in row-major order.
std::vector<FaceCandidate> bestFaceCandidates(const float* regressors, const float* scores, size_t keep);

}  // namespace fxtool
