#include "tools/run/SsdCandidates.h"

#include <algorithm>
#include <cmath>

namespace fxtool {

const SsdLayout kFaceLayout{128.0f, 16, {{16, 2}, {8, 6}}};
const SsdLayout kPersonLayout{224.0f, 12, {{28, 2}, {14, 2}, {7, 6}}};

size_t SsdLayout::anchorCount() const {
    size_t n = 0;
    for (const Grid& g : grids) n += size_t(g.size) * size_t(g.size) * size_t(g.perCell);
    return n;
}

namespace {

struct Anchor {
    float x, y;
};

std::vector<Anchor> anchors(const SsdLayout& layout) {
    std::vector<Anchor> out;
    out.reserve(layout.anchorCount());
    for (const SsdLayout::Grid& g : layout.grids)
        for (int y = 0; y < g.size; ++y)
            for (int x = 0; x < g.size; ++x)
                for (int a = 0; a < g.perCell; ++a) out.push_back({(x + 0.5f) / g.size, (y + 0.5f) / g.size});
    return out;
}

float area(const SsdCandidate& c) { return (c.box[2] - c.box[0]) * (c.box[3] - c.box[1]); }

float overlap(const SsdCandidate& a, const SsdCandidate& b) {
    const float w = std::min(a.box[2], b.box[2]) - std::max(a.box[0], b.box[0]);
    const float h = std::min(a.box[3], b.box[3]) - std::max(a.box[1], b.box[1]);
    if (w <= 0 || h <= 0) return 0.0f;
    return w * h / (area(a) + area(b) - w * h);
}

}  // namespace

std::vector<SsdCandidate> decodeCandidates(const SsdLayout& layout, const float* regressors, const float* scores) {
    const std::vector<Anchor> centres = anchors(layout);
    std::vector<SsdCandidate> all(centres.size());
    const float unit = layout.inputSize;
    for (size_t i = 0; i < centres.size(); ++i) {
        const float* r = regressors + i * layout.values;
        const float cx = r[0] / unit + centres[i].x, cy = r[1] / unit + centres[i].y;
        const float w = r[2] / unit, h = r[3] / unit;
        SsdCandidate& c = all[i];
        c.anchor = i;
        c.score = 1.0f / (1.0f + std::exp(-std::clamp(scores[i], -100.0f, 100.0f)));
        c.box[0] = cx - w / 2;
        c.box[1] = cy - h / 2;
        c.box[2] = cx + w / 2;
        c.box[3] = cy + h / 2;
        for (size_t k = 4; k + 1 < layout.values; k += 2) {
            c.keypoints.push_back(r[k] / unit + centres[i].x);
            c.keypoints.push_back(r[k + 1] / unit + centres[i].y);
        }
    }
    return all;
}

std::vector<SsdCandidate> bestCandidates(std::vector<SsdCandidate> all, size_t keep) {
    keep = std::min(keep, all.size());
    std::partial_sort(all.begin(), all.begin() + ptrdiff_t(keep), all.end(),
                      [](const SsdCandidate& a, const SsdCandidate& b) { return a.score > b.score; });
    all.resize(keep);
    return all;
}

std::vector<SsdCandidate> suppressOverlaps(std::vector<SsdCandidate> all, float minScore, float maxOverlap) {
    std::erase_if(all, [&](const SsdCandidate& c) { return c.score < minScore; });
    all = bestCandidates(std::move(all), all.size());
    std::vector<SsdCandidate> kept;
    for (SsdCandidate& c : all)
        if (std::none_of(kept.begin(), kept.end(), [&](const SsdCandidate& k) { return overlap(k, c) > maxOverlap; }))
            kept.push_back(std::move(c));
    return kept;
}

std::vector<FaceCandidate> bestFaceCandidates(const float* regressors, const float* scores, size_t keep) {
    return bestCandidates(decodeCandidates(kFaceLayout, regressors, scores), keep);
}

}  // namespace fxtool
