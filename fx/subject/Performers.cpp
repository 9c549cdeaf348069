#include "fx/subject/Performers.h"

#include <algorithm>

namespace fx {
namespace {

// A performer's box is this share of its crop's side.
constexpr float kCropFill = 0.8f;
// The largest crop's side, in frame heights; a frame narrower than kWideEnough
// of its height has no crop a whole-frame analysis does not see as well.
constexpr float kLargestCrop = 1.0f;
constexpr float kWideEnough = 1.3f;
// The smallest crop, as a share of the frame's height: a performer's first box
// may be a fragment.
constexpr float kSmallestCrop = 0.12f;
// A candidate belongs to a performer followed when their boxes overlap this much.
constexpr float kSameOverlap = 0.25f;
// Boxes are joined only when the larger is at most this many times the smaller.
constexpr float kMostJoinedRatio = 4.0f;
// A candidate is the one set aside when their boxes overlap this much.
constexpr float kSetAsideOverlap = 0.5f;
// Two performers whose boxes overlap this much are one.
constexpr float kDuplicateOverlap = 0.5f;
// Tiles a job analyses while a sweep is under way after a loss.
constexpr int kSweepTilesPerJob = 3;

bool holdsCentreOf(const FrameBox& a, const FrameBox& b) {
    const float cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    return cx >= a.x0 && cx <= a.x1 && cy >= a.y0 && cy <= a.y1;
}

bool samePerformer(const FrameBox& a, const FrameBox& b) {
    return boxOverlap(a, b) >= kSameOverlap || holdsCentreOf(a, b) || holdsCentreOf(b, a);
}

// The crop's side in units of the frame's height.
float cropSide(const FrameBox& box, float aspect) {
    return std::max({box.height(), box.width() * aspect, kSmallestCrop * kCropFill}) / kCropFill;
}

// Moves [low, low + size) inside [0, 1] where it fits, else centres it.
void keepInside(float& low, float size) { low = size >= 1.0f ? (1.0f - size) / 2 : std::clamp(low, 0.0f, 1.0f - size); }

}  // namespace

FrameBox performerCrop(const FrameBox& box, float aspect) {
    // A tall performer's crop is at most the frame's height: a square of it,
    // which still sees her at a finer grain than the whole frame's analysis.
    const float side = std::min(cropSide(box, aspect), kLargestCrop);
    const float width = side / aspect, height = side;
    float x0 = (box.x0 + box.x1 - width) / 2, y0 = (box.y0 + box.y1 - height) / 2;
    keepInside(x0, width);
    keepInside(y0, height);
    return {x0, y0, x0 + width, y0 + height};
}

bool fillsFrame(const FrameBox& box, float aspect) {
    // Larger than the largest crop, and wider than it holds with room or in a
    // frame not much wider than high.
    return cropSide(box, aspect) > kLargestCrop &&
           (box.width() * aspect / kCropFill > kLargestCrop || aspect < kWideEnough);
}

void regionBoxes(const float* mask, int32_t width, int32_t height, const FrameBox& area, float minShare,
                 RegionScratch& scratch, std::vector<PersonRegion>& regions, std::vector<FrameBox>& out) {
    const int32_t minPixels = std::max(1, static_cast<int32_t>(minShare * static_cast<float>(width * height)));
    personRegions(mask, width, height, minPixels, scratch, regions);
    const float sx = area.width() / static_cast<float>(width), sy = area.height() / static_cast<float>(height);
    for (const PersonRegion& r : regions)
        out.push_back({area.x0 + static_cast<float>(r.minX) * sx, area.y0 + static_cast<float>(r.minY) * sy,
                       area.x0 + static_cast<float>(r.maxX + 1) * sx, area.y0 + static_cast<float>(r.maxY + 1) * sy,
                       area.x0 + (r.topX + 0.5f) * sx});
}

void joinTouchingBoxes(std::vector<FrameBox>& boxes, float gap) {
    const auto joinable = [gap](const FrameBox& a, const FrameBox& b) {
        const bool near = !(a.x0 > b.x1 + gap || b.x0 > a.x1 + gap || a.y0 > b.y1 + gap || b.y0 > a.y1 + gap);
        // Pieces of one performer are of a size; a small box beside a large
        // region (a performer beside a crowd) stays a candidate of its own.
        const float larger = std::max(a.area(), b.area()), smaller = std::min(a.area(), b.area());
        return near && larger <= kMostJoinedRatio * smaller;
    };
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < boxes.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < boxes.size() && !joined; ++j) {
                if (!joinable(boxes[i], boxes[j])) continue;
                boxes[i] = boxUnion(boxes[i], boxes[j]);
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
            }
    }
}

void PerformerTracker::reset() {
    list.clear();
    list.reserve(kMaxFollowed);
    setAside.clear();
    setAside.reserve(kSetAsideJobs * kMaxCandidates);
    for (std::vector<Waiting>* w : {&waiting, &spareWaiting}) {
        w->clear();
        w->reserve(kMostWaiting);
    }
    firstOffer = true;
    nextTile = 0;
    sweepTilesLeft = kFinderTiles;
    firstJob = true;
}

int PerformerTracker::tilesForThisJob(int (&tiles)[kFinderTiles]) {
    int count = 1;
    if (firstJob) {
        count = kFinderTiles;
        firstJob = false;
    } else if (sweepTilesLeft > 0) {
        count = kSweepTilesPerJob;
    }
    sweepTilesLeft = std::max(0, sweepTilesLeft - count);
    for (int i = 0; i < count; ++i) {
        tiles[i] = nextTile;
        nextTile = (nextTile + 1) % kFinderTiles;
    }
    return count;
}

FrameBox PerformerTracker::tileBox(int index) {
    constexpr float kSide = 1.0f / 3;
    float x = 0, y = 0;
    if (index < 9) {
        x = static_cast<float>(index % 3) * kSide;
        y = static_cast<float>(index / 3) * kSide;
    } else {
        x = (0.5f + static_cast<float>((index - 9) % 2)) * kSide;
        y = (0.5f + static_cast<float>((index - 9) / 2)) * kSide;
    }
    return {x, y, x + kSide, y + kSide};
}

void PerformerTracker::keepWaiting(const FrameBox& candidate, std::vector<Waiting>& next) const {
    const auto same = [&](const Waiting& w) { return samePerformer(w.box, candidate); };
    const auto was = std::find_if(waiting.begin(), waiting.end(), same);
    const int age = was == waiting.end() ? 0 : was->age + 1;
    // A candidate waits at most a sweep's worth of jobs, and once.
    if (age < kFinderTiles && next.size() < next.capacity() && std::none_of(next.begin(), next.end(), same))
        next.push_back({candidate, age});
}

void PerformerTracker::offer(std::vector<FrameBox>& candidates) {
    // Candidates left over from earlier jobs come back with this job's.
    for (Waiting& w : waiting) candidates.push_back(w.box);
    std::sort(candidates.begin(), candidates.end(),
              [](const FrameBox& a, const FrameBox& b) { return a.area() > b.area(); });
    // The first job of a generation, a still picture's only frame with exact
    // frames, checks every candidate it has room for.
    const std::ptrdiff_t mostUnconfirmed = firstOffer ? kMaxFollowed : kMaxCandidates;
    firstOffer = false;
    const auto known = [&](const FrameBox& candidate) {
        return std::any_of(list.begin(), list.end(),
                           [&](const Performer& p) { return samePerformer(p.box, candidate); }) ||
               std::any_of(setAside.begin(), setAside.end(),
                           [&](const SetAside& a) { return boxOverlap(a.box, candidate) >= kSetAsideOverlap; });
    };
    std::vector<Waiting> stillWaiting = std::move(spareWaiting);
    stillWaiting.clear();
    for (const FrameBox& candidate : candidates) {
        if (known(candidate)) continue;
        const auto confirmed = std::count_if(list.begin(), list.end(), [](const Performer& p) { return p.confirmed; });
        const auto unconfirmed = static_cast<std::ptrdiff_t>(list.size()) - confirmed;
        if (confirmed >= kMaxPerformers) break;
        if (unconfirmed >= mostUnconfirmed) {
            keepWaiting(candidate, stillWaiting);
            continue;
        }
        Performer added;
        added.box = candidate;
        list.push_back(added);
    }
    spareWaiting = std::move(waiting);
    waiting = std::move(stillWaiting);
}

void PerformerTracker::settle() {
    for (SetAside& a : setAside) --a.jobsLeft;
    setAside.erase(std::remove_if(setAside.begin(), setAside.end(), [](const SetAside& a) { return a.jobsLeft <= 0; }),
                   setAside.end());
    bool lostConfirmed = false;
    for (std::size_t i = 0; i < list.size();) {
        Performer& p = list[i];
        // An unconfirmed performer stays while it is found, for a few jobs: it
        // may yet move or turn its face.
        const bool lost = p.misses >= (p.confirmed ? 2 : 1);
        if (!p.confirmed && !lost && ++p.checks >= kCandidateChecks && setAside.size() < setAside.capacity()) {
            setAside.push_back({p.box, kSetAsideJobs});
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        bool duplicate = false;
        for (std::size_t j = 0; j < i && !duplicate; ++j)
            duplicate = boxOverlap(list[j].box, p.box) >= kDuplicateOverlap;
        if (lost || duplicate) {
            lostConfirmed = lostConfirmed || (lost && p.confirmed);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    if (lostConfirmed) sweepTilesLeft = kFinderTiles;
}

}  // namespace fx
