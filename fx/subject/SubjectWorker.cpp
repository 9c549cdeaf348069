// The analysis worker: waits for a job, runs the networks and post-processing,
// and publishes mask and record. It never holds the mutex while a network runs.
#include "fx/subject/SubjectWorker.h"
#include "fx/analysis/Platform.h"
#include "fx/analysis/WorkerStop.h"
#include "fx/subject/Subject.h"
#include "fx/subject/SubjectInput.h"
#include "plugin/Log.h"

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
    post.mask.reserve(kLargestJobPixels);
    post.labels.reserve(kLargestJobPixels);
    post.fillStack.reserve(kLargestJobPixels);
}

void Subject::workerLoop() {
    SubjectWorkerState state;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A stop request is seen before a pending job.
            wake.wait(lock, [this] { return stopRequested || jobPending; });
            if (stopRequested) return;
            jobPixels.swap(state.jobPixels);
            state.jobWidth = jobWidth;
            state.jobHeight = jobHeight;
            state.jobHasFace = jobHasFace;
            std::copy(jobFaceRoi, jobFaceRoi + 4, state.jobFaceRoi);
            jobPending = false;
            workerBusy = true;
        }
        try {
            processJob(state);
        } catch (...) {
            if (!exceptionReported.exchange(true)) Log("analysis frame skipped (exception)");
        }
        std::lock_guard<std::mutex> lock(mutex);
        workerBusy = false;
    }
}

void Subject::processJob(SubjectWorkerState& state) {
    const int32_t width = state.jobWidth;
    const int32_t height = state.jobHeight;
    if (width <= 0 || height <= 0 || width > kMaxAnalysisSide || height > kMaxAnalysisSide)
        throw std::invalid_argument("analysis image size");
    const std::size_t imageBytes = static_cast<std::size_t>(width) * height * 4;
    if (state.jobPixels.size() < imageBytes + (state.jobHasFace ? kFaceCropBytes : 0))
        throw std::invalid_argument("analysis image too short");

    if (!state.networks) {
        state.reserveForLargestJob();
        state.networks = makeNetworks();
    }
    SubjectNetworks& networks = *state.networks;
    writeSegmentationInput(state.jobPixels.data(), width, height, networks.segmentationInput(width, height));
    const float* probabilities = networks.segment(width, height);

    SubjectResult result;
    postProcessMask(probabilities, state.jobPixels.data(), width, height, state.post, result, state.maskBytes);
    if (result.hasPerson && state.jobHasFace) {
        writeFaceInput(state.jobPixels.data() + imageBytes, networks.faceInput());
        const FaceOutputs faces = networks.detectFaces();
        decodeFace(faces.regressors, faces.scores, state.anchors.data(), state.jobFaceRoi, result);
    }

    std::lock_guard<std::mutex> lock(mutex);
    publishedMask.swap(state.maskBytes);
    publishedMaskWidth = width;
    publishedMaskHeight = height;
    ++resultSeq;
    published = result;
    if (result.hasPerson) nextFaceCrop(result, frameAspect, nextFaceRoi);
}

bool Subject::startWorker() {
    if (worker.joinable()) return true;
    pinModule();
    try {
        // The buffers that travel between this thread and the worker.
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobPixels.reserve(kLargestJobBytes);
            publishedMask.reserve(kLargestJobPixels);
        }
        worker = std::thread(&Subject::workerLoop, this);
    } catch (...) {
        Log("cannot start analysis thread");
        return false;
    }
    return true;
}

void Subject::stopWorker() { stopAndJoinWorker(worker, mutex, wake, stopRequested, jobPending, workerBusy); }

bool Subject::postJob(const uint8_t* bytes, std::size_t size, int32_t width, int32_t height, bool hasFace,
                      const float* faceRoi) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // assign keeps the vector's storage when it is large enough.
        try {
            jobPixels.assign(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        jobWidth = width;
        jobHeight = height;
        jobHasFace = hasFace;
        std::copy(faceRoi, faceRoi + 4, jobFaceRoi);
        jobPending = true;
    }
    wake.notify_one();
    return true;
}

bool Subject::workerIdle() {
    std::lock_guard<std::mutex> lock(mutex);
    return !jobPending && !workerBusy;
}

Subject::~Subject() { stopWorker(); }

}  // namespace fx
