#include "fx/subject/StageAnalysis.h"

#include "fx/analysis/NetworkInput.h"
#include "fx/subject/PerformerConfirm.h"
#include "fx/subject/StageLight.h"
#include "fx/subject/SubjectInput.h"

#include <algorithm>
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
        scratch.candidates.erase(
            std::remove_if(scratch.candidates.begin() + static_cast<std::ptrdiff_t>(before), scratch.candidates.end(),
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
            if (!confirmPerformer(networks, stage, aspect, stop, p)) return false;
        } else {
            ++p.misses;
        }
    }
    return true;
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
