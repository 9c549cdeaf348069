#pragma once
// Post-processing of one segmentation result: steadying against the previous
// mask, the largest person region, box and head, luma percentiles and flags, and
// the mask bytes in GL row order. Pure CPU code, no threads and no GL.
#include "contracts/FrameContext.h"
#include "fx/subject/SubjectMotion.h"
#include "fx/subject/SubjectRegions.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// Worker scratch that lives from job to job. Vectors keep their capacity, so jobs
// of a size seen before allocate nothing.
struct SubjectPostState {
    std::vector<float> mask;  // steadied mask of the last job, top row first
    int32_t maskWidth = 0;
    int32_t maskHeight = 0;
    RegionScratch regions;
    // Following the person from job to job.
    std::vector<float> pixelLuma;     // luma of this job's image, top row first
    std::vector<float> luma;          // at half resolution
    std::vector<float> previousLuma;  // and of the last job's
    std::vector<float> shifted;       // the last mask moved along with the person
    MotionScratch motion;
    PersonShift lastShift;  // how far the person moved since the last job

    // The next mask is taken as it is, not blended into this one (capacity kept).
    void forgetPreviousMask() {
        maskWidth = maskHeight = 0;
        previousLuma.clear();
        lastShift = {};
    }
    // Room for the largest job, so that jobs allocate nothing.
    void reserve(std::size_t pixels);
};

// probabilities: width x height person probabilities from the network, top row
// first. pixels: the job's RGBA8 image, bottom row first. Writes every field of
// result that the mask decides (the face fields stay at "no face"), keeps the
// steadied mask in state, and leaves width x height mask bytes, bottom row first,
// in maskBytes. The previous mask is moved along with the person (lastShift)
// before the new one is blended into it.
void postProcessMask(const float* probabilities, const uint8_t* pixels, int32_t width, int32_t height,
                     SubjectPostState& state, SubjectResult& result, std::vector<uint8_t>& maskBytes);

}  // namespace fx
