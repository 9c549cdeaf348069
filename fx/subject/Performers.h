#pragma once
// The performers the worker follows from job to job. The whole-frame analysis
// and the finder (the stage image in overlapping tiles, all at once when the analysis
// starts, a few a job after a performer was lost, one a job otherwise) offer
// candidate boxes; each performer followed is analysed in a tight crop of its
// own, which confirms it (two analyses that agree) and gives its new box. Only
// confirmed performers reach the mask. Pure CPU code, no threads and no GL.
#include "fx/subject/StageImage.h"
#include "fx/subject/SubjectRegions.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fx {

// At most this many confirmed performers are followed, and beside them at most
// kMaxCandidates not yet confirmed; each is analysed every job.
constexpr int kMaxPerformers = 3;
constexpr int kMaxCandidates = 2;
constexpr int kMaxFollowed = kMaxPerformers + kMaxCandidates;
// The finder's tiles: a third of the frame a side, 3 x 3 of them, and 2 x 2
// more half a tile in, over the first grid's inner corners, so that a performer
// cut by one tile's edge lies whole in another.
constexpr int kFinderTiles = 13;

// A performer becomes confirmed, and reaches the mask, when its crop's
// analysis agrees with the candidate's and either it is as tall as the frame, the face
// detector finds a face at the top of its box, or its box's centre lies more
// than kConfirmingTravel of its height from where it was first found (a space
// helmet on a stand looks like a head to the segmenter, but shows no face and
// stays put, whatever the jitter of its box from job to job).
struct Performer {
    FrameBox box;    // its person pixels when last found, frame uv
    int misses = 0;  // crop analyses in a row that did not find it
    bool confirmed = false;
    bool fillsFrame = false;         // too large for a crop: the whole-frame analysis is its own
    float firstX = -1, firstY = -1;  // its box's centre when first found (x in frame heights); -1: not yet
    int checks = 0;                  // jobs it has been analysed in while unconfirmed
};

constexpr float kConfirmingTravel = 0.5f;
// A candidate not confirmed within kCandidateChecks jobs is set aside, and a
// candidate where it was is not taken up again for kSetAsideJobs jobs: the slots
// go to others (a face-less object would hold one for good).
constexpr int kCandidateChecks = 3;
constexpr int kSetAsideJobs = 30;

// The part of the frame analysed for a performer: square in stage pixels, the
// box at kCropFill of its side, kept inside the frame where it fits. `aspect`
// is the frame's width over its height.
FrameBox performerCrop(const FrameBox& box, float aspect);
// Whether a performer is too large for a crop of its own.
bool fillsFrame(const FrameBox& box, float aspect);

// The boxes of mask's regions (width x height probabilities, top row first, of
// the part `area` of the frame) that hold at least `minShare` of its pixels,
// appended to out in frame uv.
void regionBoxes(const float* mask, int32_t width, int32_t height, const FrameBox& area, float minShare,
                 RegionScratch& scratch, std::vector<PersonRegion>& regions, std::vector<FrameBox>& out);

// Boxes of a size that overlap or come within `gap` (frame uv) of each other
// are joined into one, so that a performer cut by a tile's edge is one candidate.
void joinTouchingBoxes(std::vector<FrameBox>& boxes, float gap);

class PerformerTracker {
public:
    // Forgets every performer; the next job sweeps every tile.
    void reset();

    // The finder's tiles that this job analyses, in order (indices into
    // kFinderTiles), into tiles; returns how many.
    int tilesForThisJob(int (&tiles)[kFinderTiles]);
    // The part of the frame that tile `index` shows.
    static FrameBox tileBox(int index);

    // Candidates found this job: those that match no performer followed become
    // unconfirmed performers, the largest first, while there is room (fewer
    // than kMaxPerformers confirmed and kMaxCandidates unconfirmed, or
    // kMaxFollowed in the first job); the rest wait for a later job, for at
    // most a sweep's worth of jobs.
    // Sorts `candidates` on the way.
    void offer(std::vector<FrameBox>& candidates);

    std::vector<Performer>& performers() { return list; }
    const std::vector<Performer>& performers() const { return list; }

    // After each performer's analysis: drops those lost (an unconfirmed one at
    // its first miss, a confirmed one at its second), those that turned out to
    // be another's, and sets aside candidates checked long enough; a confirmed
    // one lost starts a sweep of the tiles.
    void settle();

private:
    struct SetAside {
        FrameBox box;
        int jobsLeft;
    };

    // A candidate there was no room for, and for how many jobs it has waited.
    struct Waiting {
        FrameBox box;
        int age;
    };
    static constexpr std::size_t kMostWaiting = 8;

    // A candidate there is no room for this job goes into `next`, the waiting
    // list of the next job, unless it has waited long enough or is there already.
    void keepWaiting(const FrameBox& candidate, std::vector<Waiting>& next) const;

    std::vector<Performer> list;
    std::vector<SetAside> setAside;
    std::vector<Waiting> waiting, spareWaiting;  // the spare keeps its capacity for the next swap
    bool firstOffer = true;
    int nextTile = 0;
    int sweepTilesLeft = kFinderTiles;  // tiles still to analyse at a sweep's pace
    bool firstJob = true;
};

}  // namespace fx
