// The analysis worker: takes a job, runs the networks and post-processing, and
// publishes mask and record. The slot never holds the mutex while a network runs.
#include "fx/subject/SubjectWorker.h"

#include "contracts/Log.h"
#include "fx/analysis/NetworkInput.h"
#include "fx/subject/Subject.h"
#include "fx/subject/SubjectInput.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace fx {
namespace {

// Reported once per process, whichever analyser hits it first.
std::atomic<bool> exceptionReported{false};

constexpr int32_t kMaxAnalysisSide = 4096;

// The largest analysis image and the face crop that follows it.
constexpr std::size_t kLargestJobPixels = std::size_t{kAnalysisWidth} * kSquareAnalysisHeight;
constexpr std::size_t kLargestJobBytes = kLargestJobPixels * 4 + kFaceCropBytes;

}  // namespace

void SubjectWorkerState::reserveForLargestJob() {
    jobPixels.reserve(kLargestJobBytes);
    maskBytes.reserve(kLargestJobPixels);
    post.reserve(kLargestJobPixels);
}

void SubjectWorker::take() {
    if (!state) state = std::make_unique<SubjectWorkerState>();
    shared.jobPixels.swap(state->jobPixels);
    state->job = shared.job;
    state->jobGeneration = shared.jobGeneration;
}

void SubjectWorker::process() {
    SubjectWorkerState& work = *state;
    const SubjectJob& job = work.job;
    const int32_t width = job.width;
    const int32_t height = job.height;
    if (width <= 0 || height <= 0 || width > kMaxAnalysisSide || height > kMaxAnalysisSide)
        throw std::invalid_argument("analysis image size out of range");
    const std::size_t imageBytes = static_cast<std::size_t>(width) * height * 4;
    if (work.jobPixels.size() < job.packedBytes()) throw std::invalid_argument("analysis image too short");

    if (!work.networks) {
        work.reserveForLargestJob();
        work.networks = makeNetworks();
        if (!work.networks) throw std::runtime_error("no networks were made");
    }
    if (work.postGeneration != work.jobGeneration) {
        work.post.forgetPreviousMask();
        work.postGeneration = work.jobGeneration;
    }
    SubjectNetworks& networks = *work.networks;
    writeRgbInput(work.jobPixels.data(), width, height, networks.segmentationInput(width, height));
    const float* probabilities = networks.segment(width, height, shared.slot.stopping());
    if (!probabilities) throw WorkerStopped{};

    result = SubjectResult{};
    postProcessMask(probabilities, work.jobPixels.data(), width, height, work.post, result, work.maskBytes);
    // The person's shift since the last job, as a speed (no shift without a
    // previous mask to follow); none across a pause of more than a second, or
    // when the clock went back.
    const double elapsed = work.previousJobTime >= 0 ? job.time - work.previousJobTime : 0.0;
    const bool paced = elapsed > 0 && elapsed <= 1.0;
    velocity[0] = paced ? static_cast<float>(work.post.lastShift.dx / width / elapsed) : 0.0f;
    velocity[1] = paced ? static_cast<float>(-work.post.lastShift.dy / height / elapsed) : 0.0f;
    work.previousJobTime = job.time;
    if (result.hasPerson && job.hasFace) {
        writeFaceInput(work.jobPixels.data() + imageBytes, networks.faceInput());
        const FaceOutputs faces = networks.detectFaces(shared.slot.stopping());
        if (!faces.scores) throw WorkerStopped{};
        decodeFace(faces.regressors, faces.scores, work.anchors.data(), job.faceRoi, result);
    }
}

void SubjectWorker::publish() {
    shared.publishedMask.swap(state->maskBytes);
    shared.publishedMaskWidth = state->job.width;
    shared.publishedMaskHeight = state->job.height;
    ++shared.resultSeq;
    shared.published = result;
    std::copy(velocity, velocity + 2, shared.publishedVelocity);
    shared.publishedTime = state->job.time;
    shared.publishedGeneration = state->jobGeneration;
    if (result.hasPerson && state->jobGeneration == shared.generation)
        nextFaceCrop(result, shared.frameAspect, shared.nextFaceRoi);
}

void SubjectWorker::failed(const char* reason) {
    reportFailureOnce(exceptionReported, "analysis frame skipped (exception)", reason);
}

void SubjectWorker::retire() { state.reset(); }

void SubjectExchange::reserveForLargestJob() {
    slot.locked([this] {
        jobPixels.reserve(kLargestJobBytes);
        publishedMask.reserve(kLargestJobPixels);
    });
}

bool SubjectExchange::fillJob(const uint8_t* bytes, std::size_t size, const SubjectJob& held) {
    // assign keeps the vector's storage when it is large enough.
    try {
        jobPixels.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    job = held;
    jobGeneration = generation;
    return true;
}

bool SubjectExchange::postJob(const uint8_t* bytes, std::size_t size, int32_t width, int32_t height, bool hasFace,
                              const float* faceRoi, double time) {
    SubjectJob held{width, height, hasFace, {}, time};
    std::copy(faceRoi, faceRoi + 4, held.faceRoi);
    return slot.post([&] { return fillJob(bytes, size, held); });
}

void SubjectExchange::startGeneration() {
    ++generation;
    std::copy(kFirstFaceRoi, kFirstFaceRoi + 4, nextFaceRoi);
}

bool Subject::startWorker() {
    if (!shared.slot.running()) shared.reserveForLargestJob();
    return shared.slot.start(worker, "cannot start analysis thread");  // also replaces a worker that ended idle
}

void Subject::stopWorker() { shared.slot.stop(); }

Subject::Subject(SubjectNetworksFactory networks, WorkerSlot::Clock clock) : worker(shared, std::move(networks)) {
    shared.slot.setIdleRelease(std::move(clock), kWorkerIdleSeconds);
}

Subject::~Subject() { stopWorker(); }

}  // namespace fx
