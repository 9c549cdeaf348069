#include "fx/subject/StageAnalysis.h"

#include "fx/analysis/NetworkInput.h"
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
        regionBoxes(mask, width, height, box, kTileRegionShare, scratch.regionScratch, scratch.regions,
                    scratch.candidates);
    }
    return true;
}

// Of `boxes`, the one that is most likely `performer` again: the largest that
// overlaps its box. Null when none does.
const FrameBox* findAgain(const std::vector<FrameBox>& boxes, const FrameBox& performer) {
    const FrameBox* best = nullptr;
    for (const FrameBox& box : boxes) {
        const bool meets = box.x0 < performer.x1 && performer.x0 < box.x1 && box.y0 < performer.y1 &&
                           performer.y0 < box.y1;
        if (meets && (!best || box.area() > best->area())) best = &box;
    }
    return best;
}

// Analyses each performer in its crop (or, when it fills the frame, takes the
// whole-frame analysis for it) and moves its box to where it was found.
bool analysePerformers(SubjectNetworks& networks, const StageView& stage, float aspect, PerformerTracker& tracker,
                       StageScratch& scratch, const std::atomic<bool>& stop) {
    std::vector<Performer>& performers = tracker.performers();
    scratch.crops.resize(kMaxPerformers);
    scratch.cropBoxes.resize(kMaxPerformers);
    std::vector<FrameBox>& found = scratch.found;
    for (std::size_t i = 0; i < performers.size(); ++i) {
        Performer& p = performers[i];
        p.fillsFrame = fillsFrame(p.box, aspect);
        found.clear();
        if (p.fillsFrame) {
            found = scratch.wholeBoxes;
        } else {
            scratch.cropBoxes[i] = performerCrop(p.box, aspect);
            const float* mask =
                segmentPart(networks, stage, scratch.cropBoxes[i], kAnalysisWidth, kSquareAnalysisHeight, stop);
            if (!mask) return false;
            scratch.crops[i].assign(mask, mask + static_cast<std::size_t>(kAnalysisWidth) * kSquareAnalysisHeight);
            regionBoxes(mask, kAnalysisWidth, kSquareAnalysisHeight, scratch.cropBoxes[i], kCropRegionShare,
                        scratch.regionScratch, scratch.regions, found);
        }
        const FrameBox* again = findAgain(found, p.box);
        if (again) {
            p.box = *again;
            p.confirmed = true;
            p.misses = 0;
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
    const int32_t gx0 = std::max(0, static_cast<int32_t>(part.x0 * gw)), gx1 = std::min(grid.width, static_cast<int32_t>(part.x1 * gw + 1));
    const int32_t gy0 = std::max(0, static_cast<int32_t>(part.y0 * gh)), gy1 = std::min(grid.height, static_cast<int32_t>(part.y1 * gh + 1));
    const float sx = static_cast<float>(width) / area.width(), sy = static_cast<float>(height) / area.height();
    for (int32_t gy = gy0; gy < gy1; ++gy) {
        const float v = (static_cast<float>(gy) + 0.5f) / gh;
        if (v < part.y0 || v > part.y1) continue;
        const float my = std::clamp((v - area.y0) * sy - 0.5f, 0.0f, static_cast<float>(height - 1));
        const int32_t y0 = static_cast<int32_t>(my), y1 = std::min(y0 + 1, height - 1);
        const float fy = my - static_cast<float>(y0);
        float* row = grid.values.data() + static_cast<std::size_t>(gy) * grid.width;
        for (int32_t gx = gx0; gx < gx1; ++gx) {
            const float u = (static_cast<float>(gx) + 0.5f) / gw;
            if (u < part.x0 || u > part.x1) continue;
            const float mx = std::clamp((u - area.x0) * sx - 0.5f, 0.0f, static_cast<float>(width - 1));
            const int32_t x0 = static_cast<int32_t>(mx), x1 = std::min(x0 + 1, width - 1);
            const float fx = mx - static_cast<float>(x0);
            const float* a = mask + static_cast<std::size_t>(y0) * width;
            const float* b = mask + static_cast<std::size_t>(y1) * width;
            const float value = (a[x0] * (1 - fx) + a[x1] * fx) * (1 - fy) + (b[x0] * (1 - fx) + b[x1] * fx) * fy;
            row[gx] = std::max(row[gx], value);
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
