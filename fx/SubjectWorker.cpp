// The analysis worker: waits for a job, runs the networks and post-processing,
// and publishes mask and record. It never holds the mutex while a network runs.
#include "fx/SubjectWorker.h"
#include "fx/Platform.h"
#include "fx/Subject.h"
#include "fx/SubjectInput.h"
#include "fx/WorkerStop.h"
#include "plugin/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <stdexcept>

namespace fx {
namespace {

// Reported once per process, whichever analyser hits it first.
std::atomic<bool> exceptionReported{false};

constexpr int32_t kMaxAnalysisSide = 4096;
constexpr std::chrono::milliseconds kIdlePoll{250};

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

double steadyClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Subject::workerLoop() {
    if (!serveJobs()) return;
    // Ended for idleness, its state and networks freed: the next start joins it.
    std::lock_guard<std::mutex> lock(mutex);
    workerRetired = true;
}

bool Subject::serveJobs() {
    SubjectWorkerState state;
    double lastJobEnd = clock();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // A stop request is seen before a pending job, and a pending job before
            // the idle time. The clock may be the host's rather than real time, so
            // it is read again at least every kIdlePoll.
            while (!stopRequested && !jobPending) {
                const double idle = clock() - lastJobEnd;
                if (idle >= kWorkerIdleSeconds) return true;
                wake.wait_for(lock, std::min<std::chrono::duration<double>>(
                                        std::chrono::duration<double>(kWorkerIdleSeconds - idle), kIdlePoll));
            }
            if (stopRequested) return false;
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
        lastJobEnd = clock();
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
    const float* probabilities = networks.segment(width, height, stopping);
    if (!probabilities) return;  // stopped part-way: nothing to publish

    SubjectResult result;
    postProcessMask(probabilities, state.jobPixels.data(), width, height, state.post, result, state.maskBytes);
    if (result.hasPerson && state.jobHasFace) {
        writeFaceInput(state.jobPixels.data() + imageBytes, networks.faceInput());
        const FaceOutputs faces = networks.detectFaces(stopping);
        if (!faces.scores) return;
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
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!workerRetired) return true;
            workerRetired = false;
        }
        worker.join();  // it has ended already
    }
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

void Subject::stopWorker() {
    stopAndJoinWorker(worker, mutex, wake, stopRequested, jobPending, workerBusy, &stopping);
    std::lock_guard<std::mutex> lock(mutex);
    workerRetired = false;
}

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
