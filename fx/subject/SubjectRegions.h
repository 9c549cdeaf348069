#pragma once
// The person regions of a mask: its 4-connected pixels of at least 0.5, found as
// runs along the rows, joined where runs of neighbouring rows overlap. Pure CPU
// code, no threads and no GL.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// Columns [begin, end) of row y, all person pixels, and the region they are in.
// Analysis images are at most 4096 pixels a side.
struct PersonRun {
    int16_t y;
    int16_t begin;
    int16_t end;
    int32_t region;  // the index of the region's first run
};

struct PersonRegion {
    int32_t id = -1;  // the index of its first run in scan order; -1: none
    int32_t count = 0;
    int32_t minX = 0, maxX = -1, minY = 0, maxY = -1;
    float topX = 0;  // the mean column of its pixels in its top rows (a performer's head)
};

// Kept from job to job, so that jobs of a size seen before allocate nothing.
struct RegionScratch {
    std::vector<PersonRun> runs;  // in scan order
    // Of each run: towards its region's first run while the regions are joined,
    // then the region's size at its first run.
    std::vector<int32_t> parent;

    // Room for a mask of `pixels` values.
    void reserve(std::size_t pixels);
};

// The largest region of mask (width x height, top row first); of equal sizes the
// one whose first pixel comes first in scan order. Count 0 when the mask has no
// person pixel. Leaves every run in scratch.runs with the region it belongs to.
PersonRegion largestPersonRegion(const float* mask, int32_t width, int32_t height, RegionScratch& scratch);

// Every region of mask with at least minPixels pixels, in the order of their
// first pixels, into out.
void personRegions(const float* mask, int32_t width, int32_t height, int32_t minPixels, RegionScratch& scratch,
                   std::vector<PersonRegion>& out);

}  // namespace fx
