#pragma once
// One job's analysis of the stage: the whole frame through the segmentation
// network, the finder's tiles of this job, and a crop around each performer
// followed, each input with its light normalised; then the confirmed
// performers' masks composed into the frame's mask grid, where each crop's
// mask lands on the part of the frame it shows. Runs on the worker thread; pure
// CPU code, no GL.
#include "fx/subject/MaskGrid.h"
#include "fx/subject/Performers.h"
#include "fx/subject/StageImage.h"
#include "fx/subject/SubjectNetworks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// Kept from job to job: vectors keep their capacity.
struct StageScratch {
    std::vector<float> wholeMask;           // the whole-frame network's mask
    std::vector<FrameBox> wholeBoxes;       // its regions
    std::vector<FrameBox> candidates;       // this job's, from every analysis
    std::vector<std::vector<float>> crops;  // each performer's crop mask this job
    std::vector<FrameBox> cropBoxes;        // the part of the frame each crop shows
    std::vector<FrameBox> found;            // the regions of one performer's analysis
    std::vector<PersonRegion> regions;
    RegionScratch regionScratch;

    // Room for the boxes and regions of ordinary jobs and a network image of
    // `pixels`: a mask of noise may still need more.
    void reserve(std::size_t pixels);
};

// image: the analysis image (width x height RGBA8, rows bottom to top), which
// the whole-frame network sees. stage: the stage image of the same frame.
// grid: sized by the caller, overwritten. False when `stop` was set before the
// networks finished.
bool analyseStage(SubjectNetworks& networks, const uint8_t* image, int32_t width, int32_t height,
                  const StageView& stage, PerformerTracker& tracker, StageScratch& scratch,
                  const std::atomic<bool>& stop, MaskGrid& grid);

}  // namespace fx
