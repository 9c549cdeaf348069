#pragma once
// The person analyser's worker: what it keeps for its thread's lifetime (the
// networks, the face anchors, the job it is working on and scratch reused from
// job to job) and its side of the hand-over with the GL thread.
#include "fx/analysis/WorkerSlot.h"
#include "fx/subject/GuidedFilter.h"
#include "fx/subject/Performers.h"
#include "fx/subject/StageAnalysis.h"
#include "fx/subject/SubjectFace.h"
#include "fx/subject/SubjectInput.h"
#include "fx/subject/SubjectNetworks.h"
#include "fx/subject/SubjectPost.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fx {

// What a job's pixels are, from the read-back slot through the shared block to
// the worker: the analysis image's size, whether the face crop follows it and
// which part of the frame that crop shows, the captured frame's time, and the
// stage image's size (0 when the job has none: the analysis image stands in).
struct SubjectJob {
    int32_t width = 0;
    int32_t height = 0;
    bool hasFace = false;
    float faceRoi[4] = {};  // x0, y0, width, height in frame uv
    double time = 0;        // on the plugin's clock
    int32_t stageWidth = 0;
    int32_t stageHeight = 0;

    std::size_t imageBytes() const { return static_cast<std::size_t>(width) * height * 4; }
    std::size_t stageBytes() const { return static_cast<std::size_t>(stageWidth) * stageHeight * 4; }
    // The analysis image, the stage image and the face crop after them, RGBA8.
    std::size_t packedBytes() const { return imageBytes() + stageBytes() + (hasFace ? kFaceCropBytes : 0); }
};

struct SubjectWorkerState {
    SubjectWorkerState() { buildFaceAnchors(anchors.data()); }

    std::unique_ptr<SubjectNetworks> networks;  // made on the first job
    std::array<float, 2 * kFaceAnchorCount> anchors;
    SubjectPostState post;
    PerformerTracker performers;
    StageScratch stage;
    MaskGrid grid;
    std::vector<uint8_t> gridPixels;     // the stage image halved: the grid's pixels
    int reportedPerformers = 0;          // the confirmed performers the log last named
    double performersReportTime = -1e9;  // the job time it named them at

    // The job taken over from the GL side; its vector goes back on the next swap.
    std::vector<uint8_t> jobPixels;
    SubjectJob job;
    uint64_t jobGeneration = 0;
    uint64_t postGeneration = 0;  // the generation whose masks `post` steadies against
    double previousJobTime = -1;  // of the last job; negative: none

    std::vector<uint8_t> maskBytes;  // swapped with the published mask
    GuideScratch guideScratch;
    std::vector<uint16_t> guide;  // the edge coefficients, swapped with the published ones

    // Gives every scratch vector room for a wide frame's job, so that after the
    // first job nothing allocates again; a square frame's grow once.
    void reserveForWideJobs();
};

// One job's analysis of `pixels` (laid out as `job` says): the stage analysis
// into work's mask grid, its post-processing into `result` and work.maskBytes,
// and the mask's edge coefficients into work.guide. Everything a job does but
// the face stage and the person's speed. False when `stop` was set before the
// networks finished; throws on a stage image of a size out of range.
bool analyseJob(SubjectNetworks& networks, const SubjectJob& job, const uint8_t* pixels, SubjectWorkerState& work,
                const std::atomic<bool>& stop, SubjectResult& result);

// Where the face crop starts: x0, y0, width, height in frame uv.
constexpr float kFirstFaceRoi[4] = {0.35f, 0.55f, 0.3f, 0.3f};

// The worker slot and the block that the GL thread and the worker share: every
// member below `slot` is accessed only with `slot.mutex` held.
struct SubjectExchange {
    WorkerSlot slot;
    std::vector<uint8_t> jobPixels;  // RGBA8, rows bottom to top, then the face crop
    SubjectJob job;
    uint64_t jobGeneration = 0;
    std::vector<uint8_t> publishedMask;    // one byte per pixel, rows bottom to top
    std::vector<uint16_t> publishedGuide;  // guidedCoefficients of the mask, the mask's size
    int32_t publishedMaskWidth = 0;
    int32_t publishedMaskHeight = 0;
    SubjectResult published;
    // How fast the person moved into the published frame (frame uv per second, y
    // up) and that frame's time: the GL side carries the mask on to later frames.
    float publishedVelocity[2] = {};
    double publishedTime = 0;
    uint64_t resultSeq = 0;
    uint64_t publishedGeneration = 0;
    float nextFaceRoi[4] = {kFirstFaceRoi[0], kFirstFaceRoi[1], kFirstFaceRoi[2], kFirstFaceRoi[3]};
    float frameAspect = 16.0f / 9.0f;
    // Counts the analysis restarts. Jobs carry the generation they were posted
    // in; a result of an earlier one is not taken, and the worker steadies a mask
    // only against masks of the same generation.
    uint64_t generation = 0;

    // A new generation, with the face crop back at its start.
    void startGeneration();

    // Gives the buffers that travel between the threads room for a wide
    // frame's job. Only while no worker runs.
    void reserveForWideJobs();
    // With `slot.mutex` held: copies an analysis image (and face crop) into the
    // job. False when the copy cannot be made (out of memory).
    bool fillJob(const uint8_t* bytes, std::size_t size, const SubjectJob& held);
    // Hands an analysis image (and face crop) to the worker and wakes it. The
    // caller has checked that the worker is idle. False when the copy cannot be
    // made (out of memory): nothing is posted.
    // A stage image of stageWidth x stageHeight follows the analysis image when
    // they are not 0.
    bool postJob(const uint8_t* bytes, std::size_t size, int32_t width, int32_t height, bool hasFace,
                 const float* faceRoi, double time = 0, int32_t stageWidth = 0, int32_t stageHeight = 0);
};

// Takes a job from the shared block, runs the networks and post-processing, and
// publishes mask and record there. An exception skips the job (reported once
// per process) and the worker goes on.
class SubjectWorker final : public WorkerJobs {
public:
    // Makes its networks with `networks` when its first job arrives.
    SubjectWorker(SubjectExchange& exchange, SubjectNetworksFactory networks)
        : shared(exchange), makeNetworks(std::move(networks)) {}

    void take() override;
    void process() override;
    void publish() override;
    void failed(const char* reason) override;
    void retire() override;

private:
    // Logs how many performers are followed when the count changes.
    static void reportPerformerCount(SubjectWorkerState& work);

    SubjectExchange& shared;
    SubjectNetworksFactory makeNetworks;
    std::unique_ptr<SubjectWorkerState> state;  // while the thread runs
    SubjectResult result;
    float velocity[2] = {};
};

}  // namespace fx
