#include "fx/subject/StageAnalysis.h"

#include "fx/analysis/NetworkInput.h"
#include "fx/subject/StageLight.h"
#include "fx/subject/SubjectFace.h"
#include "fx/subject/SubjectInput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {
namespace {

// Regions smaller than these shares of a network's image are no candidates: of
// the whole frame's, of a tile's, of a crop's.
constexpr float kWholeRegionShare = 1.0f / 2000;
constexpr float kTileRegionShare = 1.0f / 800;
constexpr float kCropRegionShare = 1.0f / 300;
// A performer whose crop around where it was found overlaps the crop it was
// found in less than this is analysed again there, at most kMostRecrops times
// a job; a region this close to a crop's edge (a share of its side) touches it.
constexpr float kRecropOverlap = 0.8f;
constexpr int kMostRecrops = 2;
constexpr float kCropEdge = 0.02f;
// A performer this tall (a share of the frame's height) is confirmed by the
// whole-frame analysis alone.
constexpr float kFullFrameHeight = 0.85f;
// The face check's squares, tried in turn: these shares of the performer's
// height (a whole body's head, and a bust's or a box whose top is off), reaching
// kHeadMargin of it above the box.
constexpr float kHeadShares[] = {0.5f, 0.8f};
constexpr float kHeadMargin = 0.05f;
// A face counts for confirming a performer above this logit of the detector's
// score (0.5 probability is 0).
constexpr float kFaceLogit = 0.0f;
// A new candidate not found in its crop is looked for once more with its box
// grown by this share of its height on every side.
constexpr float kWiderContext = 0.5f;
// A tile's region larger than this share of the tile is no candidate.
constexpr float kMostOfATile = 0.6f;
// Candidates this close (frame uv) are one performer.
constexpr float kJoinGap = 0.01f;
// A performer's mask is taken from its analysis this far around its box (a
// share of its height): what lies further out belongs to no one followed.
constexpr float kMaskMargin = 0.12f;

// Runs the segmentation network on the part `box` of the stage at the
// network's width x height, light normalised. Null when stopped.
const float* segmentPart(SubjectNetworks& networks, const StageView& stage, const FrameBox& box, int32_t width,
                         int32_t height, const std::atomic<bool>& stop) {
    float* input = networks.segmentationInput(width, height);
    writeStageCrop(stage, box, width, height, input);
    normaliseLight(input, static_cast<std::size_t>(width) * height);
    return networks.segment(width, height, stop);
}

bool analyseWholeFrame(SubjectNetworks& networks, const uint8_t* image, int32_t width, int32_t height,
                       StageScratch& scratch, const std::atomic<bool>& stop) {
    float* input = networks.segmentationInput(width, height);
    writeRgbInput(image, width, height, input);
    normaliseLight(input, static_cast<std::size_t>(width) * height);
    const float* mask = networks.segment(width, height, stop);
    if (!mask) return false;
    scratch.wholeMask.assign(mask, mask + static_cast<std::size_t>(width) * height);
    scratch.wholeBoxes.clear();
    regionBoxes(scratch.wholeMask.data(), width, height, kWholeFrameBox, kWholeRegionShare, scratch.regionScratch,
                scratch.regions, scratch.wholeBoxes);
    return true;
}

bool runFinder(SubjectNetworks& networks, const StageView& stage, int32_t width, int32_t height,
               PerformerTracker& tracker, StageScratch& scratch, const std::atomic<bool>& stop) {
    int tiles[kFinderTiles];
    const int count = tracker.tilesForThisJob(tiles);
    for (int i = 0; i < count; ++i) {
        const FrameBox box = PerformerTracker::tileBox(tiles[i]);
        const float* mask = segmentPart(networks, stage, box, width, height, stop);
        if (!mask) return false;
        const std::size_t before = scratch.candidates.size();
        regionBoxes(mask, width, height, box, kTileRegionShare, scratch.regionScratch, scratch.regions,
                    scratch.candidates);
        // A region that fills most of a tile is the tile's texture or light, not
        // a performer: one that large is the whole frame's analysis to find.
        scratch.candidates.erase(std::remove_if(scratch.candidates.begin() + static_cast<std::ptrdiff_t>(before),
                                                scratch.candidates.end(),
                                                [&](const FrameBox& b) { return b.area() > kMostOfATile * box.area(); }),
                                 scratch.candidates.end());
    }
    return true;
}

bool boxesMeet(const FrameBox& a, const FrameBox& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Where `performer` is again among the regions `boxes` of its analysis: the
// largest region that overlaps its box, joined by the regions that reach into
// its margin (a head the mask parted from the body at the collar). False when
// no region overlaps its box.
bool findAgain(const std::vector<FrameBox>& boxes, const FrameBox& performer, FrameBox& found) {
    const FrameBox* best = nullptr;
    for (const FrameBox& box : boxes)
        if (boxesMeet(box, performer) && (!best || box.area() > best->area())) best = &box;
    if (!best) return false;
    found = *best;
    const FrameBox margin = grownBox(*best, kMaskMargin);
    for (const FrameBox& box : boxes)
        if (boxesMeet(box, margin)) found = boxUnion(found, box);
    return true;
}

// Analyses the part `crop` of the stage for performer `index` and lists the
// regions found in it. False when stopped.
bool analyseCrop(SubjectNetworks& networks, const StageView& stage, const FrameBox& crop, std::size_t index,
                 StageScratch& scratch, const std::atomic<bool>& stop) {
    const float* mask = segmentPart(networks, stage, crop, kAnalysisWidth, kSquareAnalysisHeight, stop);
    if (!mask) return false;
    scratch.cropBoxes[index] = crop;
    scratch.crops[index].assign(mask, mask + static_cast<std::size_t>(kAnalysisWidth) * kSquareAnalysisHeight);
    scratch.found.clear();
    regionBoxes(mask, kAnalysisWidth, kSquareAnalysisHeight, crop, kCropRegionShare, scratch.regionScratch,
                scratch.regions, scratch.found);

    return true;
}

// Whether the face detector finds a face at the top of `box`: in a square of
// half the box's height, then of more, light normalised, any anchor above
// kFaceLogit. False in `face` when none; the function returns false when stopped.
bool faceAtTop(SubjectNetworks& networks, const StageView& stage, const FrameBox& box, float aspect,
               const std::atomic<bool>& stop, bool& face) {
    face = false;
    for (const float share : kHeadShares) {
        const float side = share * box.height();
        const float cx = box.headX(), top = box.y0 - kHeadMargin * box.height();
        const FrameBox head{cx - side / aspect / 2, top, cx + side / aspect / 2, top + side};
        float* input = networks.faceInput();
        constexpr std::size_t kPixels = static_cast<std::size_t>(kFaceCropSize) * kFaceCropSize;
        writeStageCrop(stage, head, kFaceCropSize, kFaceCropSize, input);
        normaliseLight(input, kPixels);
        for (std::size_t i = 0; i < 3 * kPixels; ++i) input[i] = 2 * input[i] - 1;  // the detector sees -1..1
        const FaceOutputs faces = networks.detectFaces(stop);
        if (!faces.scores) return false;
        face = *std::max_element(faces.scores, faces.scores + kFaceAnchorCount) > kFaceLogit;
        if (face) return true;
    }
    return true;
}

// Decides whether a performer found again this job is confirmed. False when stopped.
bool confirm(SubjectNetworks& networks, const StageView& stage, float aspect, const std::atomic<bool>& stop,
             Performer& p) {
    // A performer as tall as the frame is today's whole-frame case, taken as
    // the network sees it.
    if (p.confirmed || p.box.height() >= kFullFrameHeight) {
        p.confirmed = true;
        return true;
    }
    const float x = (p.box.x0 + p.box.x1) / 2 * aspect, y = (p.box.y0 + p.box.y1) / 2;
    if (p.firstX < 0) {
        p.firstX = x;
        p.firstY = y;
    }
    const bool travelled = std::hypot(x - p.firstX, y - p.firstY) > kConfirmingTravel * p.box.height();
    bool face = false;
    if (!travelled && !faceAtTop(networks, stage, p.box, aspect, stop, face)) return false;
    p.confirmed = face || travelled;
    return true;
}

// Where a performer found in `crop` may reach beyond it: its box, grown by
// half its height past every side where it touches the crop's edge and the
// crop does not end at the frame's.
FrameBox reachBeyond(const FrameBox& box, const FrameBox& crop) {
    const float touch = kCropEdge * crop.height(), grow = 0.5f * box.height();
    FrameBox wanted = box;
    if (box.x0 <= crop.x0 + touch && crop.x0 > 0) wanted.x0 -= grow;
    if (box.x1 >= crop.x1 - touch && crop.x1 < 1) wanted.x1 += grow;
    if (box.y0 <= crop.y0 + touch && crop.y0 > 0) wanted.y0 -= grow;
    if (box.y1 >= crop.y1 - touch && crop.y1 < 1) wanted.y1 += grow;
    return wanted;
}

// Analyses each performer in its crop (or, when it fills the frame, takes the
// whole-frame analysis for it) and moves its box to where it was found. A
// performer found well away from where its crop expected it, or cut by the
// crop's edge (a first box that was a fragment: the body without the head), is
// analysed again in the crop around where it may be, so that a still
// picture's one frame shows all of it.
bool analysePerformers(SubjectNetworks& networks, const StageView& stage, float aspect, PerformerTracker& tracker,
                       StageScratch& scratch, const std::atomic<bool>& stop) {
    std::vector<Performer>& performers = tracker.performers();
    scratch.crops.resize(kMaxFollowed);
    scratch.cropBoxes.resize(kMaxFollowed);
    for (std::size_t i = 0; i < performers.size(); ++i) {
        Performer& p = performers[i];
        p.fillsFrame = fillsFrame(p.box, aspect);
        FrameBox again;
        bool found = false;
        if (p.fillsFrame) {
            found = findAgain(scratch.wholeBoxes, p.box, again);
        } else {
            FrameBox crop = performerCrop(p.box, aspect);
            if (!analyseCrop(networks, stage, crop, i, scratch, stop)) return false;
            found = findAgain(scratch.found, p.box, again);
            if (!found && !p.confirmed) {
                // A new candidate may be a fragment too small for the network
                // to see a person in: once more with the context around it.
                const FrameBox wider = performerCrop(grownBox(p.box, kWiderContext), aspect);
                if (!fillsFrame(wider, aspect)) {
                    crop = wider;
                    if (!analyseCrop(networks, stage, crop, i, scratch, stop)) return false;
                    found = findAgain(scratch.found, p.box, again);
                }
            }
            for (int more = 0; found && more < kMostRecrops; ++more) {
                const FrameBox wanted = reachBeyond(again, crop);
                if (fillsFrame(wanted, aspect)) break;
                const FrameBox better = performerCrop(wanted, aspect);
                if (boxOverlap(better, crop) >= kRecropOverlap) break;
                crop = better;
                if (!analyseCrop(networks, stage, crop, i, scratch, stop)) return false;
                found = findAgain(scratch.found, again, again);
            }
        }
        if (found) {
            p.box = again;
            p.misses = 0;
            if (!confirm(networks, stage, aspect, stop, p)) return false;
        } else {
            ++p.misses;
        }
    }
    return true;
}

// Raises grid cells inside `window` to the mask (width x height, showing the
// part `area` of the frame) sampled bilinearly where it is higher.
void pasteMask(const float* mask, int32_t width, int32_t height, const FrameBox& area, const FrameBox& window,
               MaskGrid& grid) {
    const float gw = static_cast<float>(grid.width), gh = static_cast<float>(grid.height);
    const FrameBox part{std::max({window.x0, area.x0, 0.0f}), std::max({window.y0, area.y0, 0.0f}),
                        std::min({window.x1, area.x1, 1.0f}), std::min({window.y1, area.y1, 1.0f})};
    // The grid cells whose centres lie in the part.
    const auto firstCell = [](float edge, float cells) { return static_cast<int32_t>(std::ceil(edge * cells - 0.5f)); };
    const int32_t gx0 = std::max(0, firstCell(part.x0, gw)), gx1 = std::min(grid.width, firstCell(part.x1, gw));
    const int32_t gy0 = std::max(0, firstCell(part.y0, gh)), gy1 = std::min(grid.height, firstCell(part.y1, gh));
    if (gx0 >= gx1 || gy0 >= gy1) return;
    const float sx = static_cast<float>(width) / area.width(), sy = static_cast<float>(height) / area.height();
    const auto tap = [](float at, int32_t size, int32_t& first, int32_t& second) {
        at = std::clamp(at, 0.0f, static_cast<float>(size - 1));
        first = static_cast<int32_t>(at);
        second = std::min(first + 1, size - 1);
        return at - static_cast<float>(first);
    };
    // Grids are at most 2048 cells wide: the columns' taps fit on the stack.
    constexpr int32_t kMostColumns = 2048;
    int32_t left[kMostColumns], right[kMostColumns];
    float weight[kMostColumns];
    const int32_t columns = std::min(gx1 - gx0, kMostColumns);
    for (int32_t i = 0; i < columns; ++i) {
        const float u = (static_cast<float>(gx0 + i) + 0.5f) / gw;
        weight[i] = tap((u - area.x0) * sx - 0.5f, width, left[i], right[i]);
    }
    for (int32_t gy = gy0; gy < gy1; ++gy) {
        const float v = (static_cast<float>(gy) + 0.5f) / gh;
        int32_t y0 = 0, y1 = 0;
        const float fy = tap((v - area.y0) * sy - 0.5f, height, y0, y1);
        const float* a = mask + static_cast<std::size_t>(y0) * width;
        const float* b = mask + static_cast<std::size_t>(y1) * width;
        float* row = grid.values.data() + static_cast<std::size_t>(gy) * grid.width + gx0;
        for (int32_t i = 0; i < columns; ++i) {
            const float top = a[left[i]] + (a[right[i]] - a[left[i]]) * weight[i];
            const float bottom = b[left[i]] + (b[right[i]] - b[left[i]]) * weight[i];
            row[i] = std::max(row[i], top + (bottom - top) * fy);
        }
    }
}

void composeGrid(const PerformerTracker& tracker, const StageScratch& scratch, int32_t width, int32_t height,
                 MaskGrid& grid) {
    std::fill(grid.values.begin(), grid.values.end(), 0.0f);
    const std::vector<Performer>& performers = tracker.performers();
    for (std::size_t i = 0; i < performers.size(); ++i) {
        const Performer& p = performers[i];
        if (!p.confirmed || p.misses > 0) continue;
        const FrameBox window = grownBox(p.box, kMaskMargin);
        if (p.fillsFrame)
            pasteMask(scratch.wholeMask.data(), width, height, kWholeFrameBox, window, grid);
        else
            pasteMask(scratch.crops[i].data(), kAnalysisWidth, kSquareAnalysisHeight, scratch.cropBoxes[i], window,
                      grid);
    }
}

}  // namespace

void StageScratch::reserve(std::size_t pixels) {
    constexpr std::size_t kBoxes = 1024;
    for (std::vector<FrameBox>* boxes : {&wholeBoxes, &candidates, &found}) boxes->reserve(kBoxes);
    regions.reserve(kBoxes);
    regionScratch.reserve(pixels);
}

bool analyseStage(SubjectNetworks& networks, const uint8_t* image, int32_t width, int32_t height,
                  const StageView& stage, PerformerTracker& tracker, StageScratch& scratch,
                  const std::atomic<bool>& stop, MaskGrid& grid) {
    if (!analyseWholeFrame(networks, image, width, height, scratch, stop)) return false;
    scratch.candidates = scratch.wholeBoxes;
    if (!runFinder(networks, stage, width, height, tracker, scratch, stop)) return false;
    joinTouchingBoxes(scratch.candidates, kJoinGap);
    tracker.offer(scratch.candidates);
    const float aspect = static_cast<float>(stage.width) / static_cast<float>(stage.height);
    if (!analysePerformers(networks, stage, aspect, tracker, scratch, stop)) return false;
    composeGrid(tracker, scratch, width, height, grid);
    tracker.settle();
    return true;
}

}  // namespace fx
