#pragma once
// The person analyser's worker: what it keeps for its thread's lifetime (the
// networks, the face anchors, the job it is working on and scratch reused from
// job to job) and its side of the hand-over with the GL thread.
#include "fx/analysis/WorkerSlot.h"
#include "fx/subject/SubjectFace.h"
#include "fx/subject/SubjectNetworks.h"
#include "fx/subject/SubjectPost.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace fx {

struct SubjectWorkerState {
    SubjectWorkerState() { buildFaceAnchors(anchors.data()); }

    std::unique_ptr<SubjectNetworks> networks;  // made on the first job
    std::array<float, 2 * kFaceAnchorCount> anchors;
    SubjectPostState post;

    // The job taken over from the GL side; its vector goes back on the next swap.
    std::vector<uint8_t> jobPixels;
    int32_t jobWidth = 0;
    int32_t jobHeight = 0;
    bool jobHasFace = false;
    float jobFaceRoi[4] = {};

    std::vector<uint8_t> maskBytes;  // swapped with the published mask

    // Gives every scratch vector room for the largest job, so that after the
    // first job nothing allocates again, whatever the order of job sizes.
    void reserveForLargestJob();
};

class Subject;

// Takes a job from the analyser's shared block, runs the networks and
// post-processing, and publishes mask and record there. An exception skips the
// job (reported once per process) and the worker goes on.
class SubjectWorker final : public WorkerJobs {
public:
    explicit SubjectWorker(Subject& analyser) : owner(analyser) {}

    void take() override;
    void process() override;
    void publish() override;
    bool failed() override;
    void retire() override;

private:
    Subject& owner;
    std::unique_ptr<SubjectWorkerState> state;  // while the thread runs
    SubjectResult result;
};

}  // namespace fx
