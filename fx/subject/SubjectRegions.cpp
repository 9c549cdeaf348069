#include "fx/subject/SubjectRegions.h"

#include "fx/subject/SubjectInput.h"

#include <algorithm>

namespace fx {
namespace {

constexpr float kPersonThreshold = 0.5f;

// The runs of person pixels of one mask row, appended in order.
void findRuns(const float* row, int32_t y, int32_t width, std::vector<PersonRun>& runs) {
    int32_t x = 0;
    while (x < width) {
        while (x < width && !(row[x] >= kPersonThreshold)) ++x;
        if (x == width) return;
        const int32_t begin = x;
        while (x < width && row[x] >= kPersonThreshold) ++x;
        const int32_t index = static_cast<int32_t>(runs.size());
        runs.push_back({static_cast<int16_t>(y), static_cast<int16_t>(begin), static_cast<int16_t>(x), index});
    }
}

int32_t rootOf(std::vector<int32_t>& parent, int32_t run) {
    while (parent[run] != run) {
        parent[run] = parent[parent[run]];  // halves the path on the way
        run = parent[run];
    }
    return run;
}

// One region, rooted at the earlier of the two first runs.
void join(std::vector<int32_t>& parent, int32_t a, int32_t b) {
    a = rootOf(parent, a);
    b = rootOf(parent, b);
    if (a < b) parent[b] = a;
    if (b < a) parent[a] = b;
}

// Joins each run of a row with the runs of the row above that it touches (4-connected: their columns overlap).
void joinRows(const std::vector<PersonRun>& runs, std::vector<int32_t>& parent, std::size_t above, std::size_t row,
              std::size_t end) {
    std::size_t a = above;
    for (std::size_t r = row; r < end; ++r) {
        while (a < row && runs[a].end <= runs[r].begin) ++a;
        for (std::size_t b = a; b < row && runs[b].begin < runs[r].end; ++b)
            join(parent, static_cast<int32_t>(b), static_cast<int32_t>(r));
    }
}

}  // namespace

void RegionScratch::reserve(std::size_t pixels) {
    // At most every other pixel of a row starts a run, one more in a row of odd width.
    const std::size_t most = pixels / 2 + pixels / kAnalysisWidth + 1;
    runs.reserve(most);
    parent.reserve(most);
}

namespace {

// Finds the runs of mask and joins them into regions: each run's region is its
// first run's index, and scratch.parent holds each region's size at its first run.
void labelRegions(const float* mask, int32_t width, int32_t height, RegionScratch& scratch) {
    std::vector<PersonRun>& runs = scratch.runs;
    runs.clear();
    scratch.parent.clear();
    std::size_t above = 0;
    for (int32_t y = 0; y < height; ++y) {
        const std::size_t row = runs.size();
        findRuns(mask + static_cast<std::size_t>(y) * width, y, width, runs);
        for (std::size_t r = row; r < runs.size(); ++r) scratch.parent.push_back(static_cast<int32_t>(r));
        joinRows(runs, scratch.parent, above, row, runs.size());
        above = row;
    }

    // Each run's region; then, the parents no longer needed, each region's size
    // kept at its first run.
    for (std::size_t r = 0; r < runs.size(); ++r) runs[r].region = rootOf(scratch.parent, static_cast<int32_t>(r));
    std::vector<int32_t>& size = scratch.parent;
    std::fill(size.begin(), size.end(), 0);
    for (const PersonRun& run : runs) size[static_cast<std::size_t>(run.region)] += run.end - run.begin;
}

// The bounds of the region whose first run is `id`.
PersonRegion boundRegion(const std::vector<PersonRun>& runs, int32_t id, int32_t count) {
    PersonRegion region{id, count};
    const PersonRun& first = runs[static_cast<std::size_t>(id)];
    region.minX = first.begin;
    region.maxX = first.end - 1;
    region.minY = region.maxY = first.y;
    for (std::size_t r = static_cast<std::size_t>(id); r < runs.size(); ++r) {
        if (runs[r].region != id) continue;
        region.minX = std::min<int32_t>(region.minX, runs[r].begin);
        region.maxX = std::max<int32_t>(region.maxX, runs[r].end - 1);
        region.maxY = runs[r].y;  // runs come in row order
    }
    // The top rows: a twentieth of its height, at least one.
    const int32_t topEnd = region.minY + std::max(1, (region.maxY - region.minY + 1) / 20);
    double columns = 0, pixels = 0;
    for (std::size_t r = static_cast<std::size_t>(id); r < runs.size() && runs[r].y < topEnd; ++r) {
        if (runs[r].region != id) continue;
        const double length = runs[r].end - runs[r].begin;
        columns += length * (runs[r].begin + runs[r].end - 1) / 2.0;
        pixels += length;
    }
    region.topX = static_cast<float>(columns / pixels);
    return region;
}

}  // namespace

PersonRegion largestPersonRegion(const float* mask, int32_t width, int32_t height, RegionScratch& scratch) {
    labelRegions(mask, width, height, scratch);
    const std::vector<PersonRun>& runs = scratch.runs;
    const std::vector<int32_t>& size = scratch.parent;
    // In order of first runs, so that the first wins ties.
    PersonRegion best;
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (runs[r].region == static_cast<int32_t>(r) && size[r] > best.count) best = {runs[r].region, size[r]};
    if (best.id < 0) return best;
    return boundRegion(runs, best.id, best.count);
}

void personRegions(const float* mask, int32_t width, int32_t height, int32_t minPixels, RegionScratch& scratch,
                   std::vector<PersonRegion>& out) {
    out.clear();
    labelRegions(mask, width, height, scratch);
    const std::vector<PersonRun>& runs = scratch.runs;
    for (std::size_t r = 0; r < runs.size(); ++r)
        if (runs[r].region == static_cast<int32_t>(r) && scratch.parent[r] >= minPixels)
            out.push_back(boundRegion(runs, runs[r].region, scratch.parent[r]));
}

}  // namespace fx
