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

// Seconds of frame time between two messages on how many performers are followed.
constexpr double kReportInterval = 2.0;

// A wide frame's analysis image, the stage image and the face crop that follow
// it, and its mask grid (the stage image halved); the networks' largest image.
// Buffers are made for wide jobs, the usual ones: a square job's grow once.
constexpr std::size_t kWideImagePixels = std::size_t{kAnalysisWidth} * kWideAnalysisHeight;
constexpr std::size_t kWideStagePixels = kWideImagePixels * kStageScale * kStageScale;
constexpr std::size_t kWideJobBytes = (kWideImagePixels + kWideStagePixels) * 4 + kFaceCropBytes;
constexpr std::size_t kWideGridPixels = kWideStagePixels / 4;
constexpr std::size_t kLargestImagePixels = std::size_t{kAnalysisWidth} * kSquareAnalysisHeight;

// The stage image of a job, or its analysis image where it has none.
StageView stageOf(const SubjectJob& job, const uint8_t* pixels) {
    if (job.stageWidth > 0 && job.stageHeight > 0) return {pixels + job.imageBytes(), job.stageWidth, job.stageHeight};
    return {pixels, job.width, job.height};
}

}  // namespace

bool analyseJob(SubjectNetworks& networks, const SubjectJob& job, const uint8_t* pixels, SubjectWorkerState& work,
                const std::atomic<bool>& stop, SubjectResult& result) {
    const StageView stage = stageOf(job, pixels);
    if (job.stageWidth > 0 &&
        (stage.width > kMaxAnalysisSide || stage.height > kMaxAnalysisSide || stage.width < 2 || stage.height < 2))
        throw std::invalid_argument("stage image size out of range");
    // The grid is the stage image halved; without one, the analysis image's size.
    const uint8_t* gridPixels = pixels;
    MaskGrid& grid = work.grid;
    grid.width = job.width;
    grid.height = job.height;
    if (job.stageWidth > 0) {
        halveStage(stage, work.gridPixels);
        gridPixels = work.gridPixels.data();
        grid.width = stage.width / 2;
        grid.height = stage.height / 2;
    }
    grid.values.resize(static_cast<std::size_t>(grid.width) * grid.height);
    if (!analyseStage(networks, pixels, job.width, job.height, stage, work.performers, work.stage, stop, grid))
        return false;
    result = SubjectResult{};
    postProcessMask(grid.values.data(), gridPixels, grid.width, grid.height, work.post, result, work.maskBytes);
    guidedCoefficients(work.post.pixelLuma.data(), work.post.mask.data(), grid.width, grid.height, work.guideScratch,
                       work.guide);
    return true;
}

void SubjectWorker::reportPerformerCount(SubjectWorkerState& work) {
    const std::vector<Performer>& performers = work.performers.performers();
    const int count = static_cast<int>(
        std::count_if(performers.begin(), performers.end(), [](const Performer& p) { return p.confirmed; }));
    // A performer at the edge of being found would name a new count every job:
    // a change waits until the last message is kReportInterval old.
    const double time = work.job.time;
    const bool due = time - work.performersReportTime >= kReportInterval || time < work.performersReportTime;
    // One performer is the usual case and goes unsaid; several, and the way
    // back from several, are named.
    const bool worthSaying = count >= 2 || work.reportedPerformers >= 2;
    if (count == work.reportedPerformers || !due || !worthSaying) return;
    work.reportedPerformers = count;
    work.performersReportTime = time;
    Log("analysis: %d performer%s tracked", count, count == 1 ? "" : "s");
}

void SubjectWorkerState::reserveForWideJobs() {
    jobPixels.reserve(kWideJobBytes);
    maskBytes.reserve(kWideGridPixels);
    post.reserve(kWideGridPixels);
    grid.values.reserve(kWideGridPixels);
    guide.reserve(2 * kWideGridPixels);
    guideScratch.reserve(kWideGridPixels);
    gridPixels.reserve(kWideGridPixels * 4);
    stage.wholeMask.reserve(kLargestImagePixels);
    stage.crops.resize(kMaxFollowed);
    for (std::vector<float>& crop : stage.crops) crop.reserve(kLargestImagePixels);
    stage.reserve(kLargestImagePixels);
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
    if (work.jobPixels.size() < job.packedBytes()) throw std::invalid_argument("analysis image too short");

    if (!work.networks) {
        work.reserveForWideJobs();
        work.networks = makeNetworks();
        if (!work.networks) throw std::runtime_error("no networks were made");
    }
    if (work.postGeneration != work.jobGeneration) {
        work.post.forgetPreviousMask();
        work.performers.reset();
        work.postGeneration = work.jobGeneration;
    }
    if (!analyseJob(*work.networks, job, work.jobPixels.data(), work, shared.slot.stopping(), result))
        throw WorkerStopped{};
    reportPerformerCount(work);
    // The person's shift since the last job, as a speed (no shift without a
    // previous mask to follow); none across a pause of more than a second, or
    // when the clock went back.
    const double elapsed = work.previousJobTime >= 0 ? job.time - work.previousJobTime : 0.0;
    const bool paced = elapsed > 0 && elapsed <= 1.0;
    velocity[0] = paced ? static_cast<float>(work.post.lastShift.dx / work.grid.width / elapsed) : 0.0f;
    velocity[1] = paced ? static_cast<float>(-work.post.lastShift.dy / work.grid.height / elapsed) : 0.0f;
    work.previousJobTime = job.time;
    if (result.hasPerson && job.hasFace) {
        SubjectNetworks& networks = *work.networks;
        writeFaceInput(work.jobPixels.data() + job.imageBytes() + job.stageBytes(), networks.faceInput());
        const FaceOutputs faces = networks.detectFaces(shared.slot.stopping());
        if (!faces.scores) throw WorkerStopped{};
        decodeFace(faces.regressors, faces.scores, work.anchors.data(), job.faceRoi, result);
    }
}

void SubjectWorker::publish() {
    shared.publishedMask.swap(state->maskBytes);
    shared.publishedGuide.swap(state->guide);
    shared.publishedMaskWidth = state->grid.width;
    shared.publishedMaskHeight = state->grid.height;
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

void SubjectWorker::retire() {
    state.reset();
    // The job buffer, the stage image's room, is the largest thing the GL side
    // keeps for the worker; the next start makes it again.
    shared.slot.locked([this] { std::vector<uint8_t>().swap(shared.jobPixels); });
}

void SubjectExchange::reserveForWideJobs() {
    slot.locked([this] {
        jobPixels.reserve(kWideJobBytes);
        publishedMask.reserve(kWideGridPixels);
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
                              const float* faceRoi, double time, int32_t stageWidth, int32_t stageHeight) {
    SubjectJob held{width, height, hasFace, {}, time, stageWidth, stageHeight};
    std::copy(faceRoi, faceRoi + 4, held.faceRoi);
    return slot.post([&] { return fillJob(bytes, size, held); });
}

void SubjectExchange::startGeneration() {
    ++generation;
    std::copy(kFirstFaceRoi, kFirstFaceRoi + 4, nextFaceRoi);
}

bool Subject::startWorker() {
    if (!shared.slot.running()) shared.reserveForWideJobs();
    return shared.slot.start(worker, "cannot start analysis thread");  // also replaces a worker that ended idle
}

void Subject::stopWorker() { shared.slot.stop(); }

Subject::Subject(SubjectNetworksFactory networks, WorkerSlot::Clock clock) : worker(shared, std::move(networks)) {
    shared.slot.setIdleRelease(std::move(clock), kWorkerIdleSeconds);
}

Subject::~Subject() { stopWorker(); }

}  // namespace fx
