/*
 * Decodes raw face network outputs into scored boxes and keeps the best few. The anchor centres
 * are built once, and each is combined with the regressor values and logit at the same index, so
 * all three must share one order.
 */
#include "tools/run/FaceCandidates.h"

#include <algorithm>
#include <cmath>

namespace fxtool {

namespace {

struct Anchor {
    float x, y;
};

// The two grids give 16 * 16 * 2 + 8 * 8 * 6 = 896 entries. Anchors of one cell share its centre,
// for example 0.5 / 16 = 0.03125 for the first.
std::vector<Anchor> faceAnchors() {
    std::vector<Anchor> anchors;
    anchors.reserve(kFaceAnchorCount);
    const struct { int grid, perCell; } layers[] = {{16, 2}, {8, 6}};
    for (const auto& layer : layers)
        for (int y = 0; y < layer.grid; ++y)
            for (int x = 0; x < layer.grid; ++x)
                for (int a = 0; a < layer.perCell; ++a)
                    anchors.push_back({(x + 0.5f) / layer.grid, (y + 0.5f) / layer.grid});
    return anchors;
}

}  // namespace

std::vector<FaceCandidate> bestFaceCandidates(const float* regressors, const float* scores, size_t keep) {
    static const std::vector<Anchor> anchors = faceAnchors();
    std::vector<FaceCandidate> all(kFaceAnchorCount);
    for (size_t i = 0; i < kFaceAnchorCount; ++i) {
        const float* r = regressors + i * 16;
        // Offsets are relative to the anchor centre, while sizes stand alone: r[2] = 64 gives a
        // width of 0.5.
        float cx = r[0] / 128 + anchors[i].x, cy = r[1] / 128 + anchors[i].y;
        float w = r[2] / 128, h = r[3] / 128;
        all[i].anchor = i;
        all[i].score = 1.0f / (1.0f + std::exp(-std::clamp(scores[i], -100.0f, 100.0f)));
        all[i].box[0] = cx - w / 2;
        all[i].box[1] = cy - h / 2;
        all[i].box[2] = cx + w / 2;
        all[i].box[3] = cy + h / 2;
    }
    keep = std::min(keep, all.size());
    // Only the first keep entries end up ordered; equal scores may come in either order.
    std::partial_sort(all.begin(), all.begin() + ptrdiff_t(keep), all.end(),
                      [](const FaceCandidate& a, const FaceCandidate& b) { return a.score > b.score; });
    all.resize(keep);
    return all;
}

}  // namespace fxtool
