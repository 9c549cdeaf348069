#pragma once
// Decodes the outputs of the SSD-style detectors (the face network, the person
// detector) against their anchor tables: per anchor a box and keypoints
// relative to the anchor's centre, and one score logit. Plain functions and
// constant tables, any thread.
#include <cstddef>
#include <vector>

namespace fxtool {

// Anchors lie at the cell centres of square grids over the network's input,
// `perCell` of them per cell, grids in order and cells in row-major order;
// every anchor is the whole input's size (fixed anchor sizes).
struct SsdLayout {
    struct Grid {
        int size, perCell;
    };
    float inputSize;  // the regressors' unit: input pixels
    size_t values;    // regressor values per anchor: box centre x, y, width, height, then x, y per keypoint
    std::vector<Grid> grids;
    size_t anchorCount() const;
};

// The face network: 128 x 128, the 16 x 16 grid with 2 anchors per cell and the
// 8 x 8 grid with 6, 16 values (6 keypoints).
extern const SsdLayout kFaceLayout;
// The person detector: 224 x 224, 28 x 28 and 14 x 14 with 2 anchors per cell
// and 7 x 7 with 6 (its SSD options: strides 8, 16, 32, 32, 32, one aspect
// ratio and its interpolated scale, fixed anchor sizes), 12 values (4
// keypoints: hip centre, a point on the circle around the body, shoulder
// centre, a point on the circle around the upper body).
extern const SsdLayout kPersonLayout;
constexpr size_t kFaceAnchorCount = 896;
constexpr size_t kPersonAnchorCount = 2254;

struct SsdCandidate {
    size_t anchor = 0;
    float score = 0.0f;            // probability, sigmoid of the clamped logit
    float box[4] = {};             // x0, y0, x1, y1 in input coordinates (0 to 1, y down)
    std::vector<float> keypoints;  // x, y per keypoint, in input coordinates
};
using FaceCandidate = SsdCandidate;

// Every anchor's candidate, in anchor order.
std::vector<SsdCandidate> decodeCandidates(const SsdLayout& layout, const float* regressors, const float* scores);

// The `keep` candidates with the highest scores, best first.
std::vector<SsdCandidate> bestCandidates(std::vector<SsdCandidate> all, size_t keep);

// Those of at least minScore, best first, each dropped that overlaps a better
// one by more than maxOverlap (intersection over union).
std::vector<SsdCandidate> suppressOverlaps(std::vector<SsdCandidate> all, float minScore, float maxOverlap);

// The face network's best `keep` anchors (kFaceLayout).
std::vector<FaceCandidate> bestFaceCandidates(const float* regressors, const float* scores, size_t keep);

}  // namespace fxtool
