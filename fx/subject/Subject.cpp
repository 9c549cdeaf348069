// The analyser's GL side: set-up, tear-down and the per-frame update (result
// intake, smoothing and the output mask). What a capture draws and hands to the
// worker is in SubjectReadback.cpp, the worker in SubjectWorker.cpp.
#include "fx/subject/Subject.h"

#include "fx/gl/InputSampler.h"
#include "fx/gl/TargetSize.h"
#include "fx/gl/Uniforms.h"
#include "fx/subject/GuidedFilter.h"
#include "fx/subject/StageImage.h"
#include "fx/subject/SubjectInput.h"
#include "fx/subject/SubjectShaders.h"
#include "fx/subject/SubjectSmooth.h"

#include <algorithm>

namespace fx {
namespace {

// A wide frame's analysis image, its stage image and a face crop: 1,540,096
// bytes; a square frame's read-backs grow the buffers once.
constexpr GLsizeiptr kPackBufferBytes =
    kAnalysisWidth * kWideAnalysisHeight * 4 * (1 + kStageScale * kStageScale) + kFaceCropBytes;
constexpr int32_t kMaxMaskSide = 1280;
constexpr float kWideAspect = 1.3f;
// A mask is carried on for at most this long after its frame, and this far (uv).
constexpr double kMaxCarrySeconds = 0.1;
constexpr float kMaxCarry = 0.1f;

}  // namespace

bool Subject::initGL() {
    ready = false;
    if (!inputSampler.create()) return false;
    ProgramCache& cache = ProgramCache::process();
    downProgram.request(cache, fullScreenVertexShader, fragmentSource(shrinkPassBody), "subject-down");
    refineProgram.request(cache, fullScreenVertexShader, fragmentSource(subjectRefineBody), "subject-refine");
    alphaProgram.request(cache, fullScreenVertexShader, fragmentSource(subjectAlphaBody), "subject-alpha");

    // At a wide frame's mask grid, so that its first result re-creates neither.
    constexpr int32_t kWideGridWidth = kAnalysisWidth * kStageScale / 2;
    constexpr int32_t kWideGridHeight = kWideAnalysisHeight * kStageScale / 2;
    lowMask.create(kWideGridWidth, kWideGridHeight, GL_R8, true, false);
    lowGuide.create(kWideGridWidth, kWideGridHeight, GL_RG16, true, false);
    captures.create(kPackBufferBytes);
    takenMask.reserve(static_cast<std::size_t>(kAnalysisWidth) * kWideAnalysisHeight * kStageScale * kStageScale / 4);

    ready = true;
    return true;
}

bool Subject::programsReady() {
    // Each is asked, so that every completed build is taken up this frame.
    const bool down = downProgram.ready(), refine = refineProgram.ready();
    return alphaProgram.ready() && down && refine;
}

void Subject::deinitGL() {
    stopWorker();
    captures.release();
    downTarget.release();
    stageTarget.release();
    faceTarget.release();
    maskTarget.release();
    lowMask.release();
    lowGuide.release();
    downProgram.release();
    refineProgram.release();
    alphaProgram.release();
    vertexArray.release();
    inputSampler.release();
    ready = false;
    analysing = false;
    forgetResults();
}

void Subject::update(GLuint inputTexture, float maxU, float maxV, int32_t width, int32_t height, PersonMode mode,
                     float edgeSoft, bool wantFace, double time, double deltaTime, bool exact, GLuint hostFbo) {
    if (ready) {
        const bool analyses = mode == PersonMode::Auto || mode == PersonMode::AiPerson;
        if (analyses && !analysing) restartAnalysis();
        analysing = analyses;
        if (mode == PersonMode::WholeFrame) {
            // No mask at all: the effect samples the white mask.
            maskTarget.release();
            forgetResults();
        } else if (mode == PersonMode::InputAlpha) {
            // The mask is the input's alpha; nothing is analysed, so the record
            // keeps its defaults and the worker is not needed.
            forgetResults();
            renderMask(inputTexture, maxU, maxV, width, height, mode, edgeSoft, time, hostFbo);
        } else {
            startWorker();
            const float aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
            analysisHeight = aspect >= kWideAspect ? kWideAnalysisHeight : kSquareAnalysisHeight;

            shared.slot.locked([&] { shared.frameAspect = aspect; });
            // The face crop's target stays allocated while faces are tracked,
            // whether or not this frame captures.
            const bool doFace = wantFace && smoothedValid && smoothed.hasPerson;
            const bool faceReady = !doFace || faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false);
            captures.update(
                shared.slot, exact, time,
                [&](int ringSlot) {
                    return capture(ringSlot, inputTexture, maxU, maxV, doFace, faceReady, time, hostFbo);
                },
                [this] { collectReadbacks(); });
            takeResult();
            if (smoothedValid) smoothSubjectResult(smoothed, target, deltaTime);
            renderMask(inputTexture, maxU, maxV, width, height, mode, edgeSoft, time, hostFbo);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
}

void Subject::frameDone() {
    // A capture of this frame that the GPU has finished meanwhile goes to the
    // worker now rather than a frame later.
    if (ready && analysing) collectReadbacks();
}

void Subject::rest() {
    if (!ready) return;
    analysing = false;
    maskTarget.release();
    forgetResults();
}

void Subject::forgetResults() {
    target = SubjectResult{};
    takenVelocity[0] = takenVelocity[1] = 0;
    smoothed = SubjectResult{};
    smoothedValid = false;
}

void Subject::restartAnalysis() {
    forgetResults();
    captures.restart();
    shared.slot.locked([this] { shared.startGeneration(); });
}

Subject::Stats Subject::stats() {
    Stats stats;
    stats.taken = seenSeq;
    stats.readBacksInFlight = captures.inFlight();
    stats.lastCaptureTime = captures.lastCaptureTime();
    stats.lastTaken = target;
    const WorkerSlot::Status status = shared.slot.status();
    stats.workerRunning = status.running;
    stats.jobPending = status.jobPending;
    stats.workerBusy = status.workerBusy;
    stats.results = shared.slot.locked([this] { return shared.resultSeq; });
    return stats;
}

void Subject::takeResult() {
    SubjectResult result;
    int32_t width = 0, height = 0;
    const bool taken = shared.slot.locked([&] {
        // A result of a job captured before the analysis restarted is not taken.
        if (shared.resultSeq == seenSeq || shared.publishedMask.empty() ||
            shared.publishedGeneration != shared.generation)
            return false;
        seenSeq = shared.resultSeq;
        width = shared.publishedMaskWidth;
        height = shared.publishedMaskHeight;
        // The mask is swapped out, so the worker never waits for the upload; the
        // vector it gets back has room for the largest mask.
        takenMask.swap(shared.publishedMask);
        takenGuide.swap(shared.publishedGuide);
        result = shared.published;
        std::copy(shared.publishedVelocity, shared.publishedVelocity + 2, takenVelocity);
        takenTime = shared.publishedTime;
        return true;
    });
    if (!taken) return;
    if (lowMask.width != width || lowMask.height != height || lowMask.id == 0)
        lowMask.create(width, height, GL_R8, true, false);
    if (lowMask.id != 0 && takenMask.size() >= static_cast<std::size_t>(width) * height)
        lowMask.upload(takenMask.data());
    if (lowGuide.width != width || lowGuide.height != height || lowGuide.id == 0)
        lowGuide.create(width, height, GL_RG16, true, false);
    if (lowGuide.id != 0 && takenGuide.size() >= 2 * static_cast<std::size_t>(width) * height)
        lowGuide.upload(takenGuide.data());
    acceptSubjectResult(smoothed, result, smoothedValid);
    target = result;
    smoothedValid = true;
}

void Subject::renderMask(GLuint inputTexture, float maxU, float maxV, int32_t width, int32_t height, PersonMode mode,
                         float edgeSoft, double time, GLuint hostFbo) {
    // The mask's cap lies far within the texture size any GL 4.1 context allows.
    const TargetSize size = cappedSize(width, height, kMaxMaskSide, kGuaranteedTextureSide);
    if (!maskTarget.ensure(size.width, size.height, GL_R8, true, false)) return;
    maskTarget.bind(hostFbo);
    glViewport(0, 0, size.width, size.height);
    glDisable(GL_BLEND);

    const bool alpha =
        mode == PersonMode::InputAlpha || (mode == PersonMode::Auto && smoothedValid && smoothed.inputHasAlpha);
    if (alpha) {
        glUseProgram(alphaProgram.id);
        bindInput(0, inputTexture, inputSampler.id);
        setUniform1i(alphaProgram, "uIn", 0);
        setUniform2f(alphaProgram, "uMax", maxU, maxV);
        drawFullScreen(vertexArray);
        unbindInputSampler(0);
    } else if (smoothedValid) {
        glUseProgram(refineProgram.id);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, lowGuide.id);
        bindInput(1, inputTexture, inputSampler.id);
        setUniform1i(refineProgram, "uGuide", 0);
        setUniform1f(refineProgram, "uGuideRange", kGuideRange);
        setUniform1i(refineProgram, "uIn", 1);
        setUniform2f(refineProgram, "uMax", maxU, maxV);
        setUniform1f(refineProgram, "uSoft", edgeSoft);
        // The mask shows its own frame; carried on by the person's speed, it
        // keeps up with a performer who moves on steadily.
        const float carried = static_cast<float>(std::clamp(time - takenTime, 0.0, kMaxCarrySeconds));
        const float shift[2] = {std::clamp(takenVelocity[0] * carried, -kMaxCarry, kMaxCarry),
                                std::clamp(takenVelocity[1] * carried, -kMaxCarry, kMaxCarry)};
        setUniform2f(refineProgram, "uShift", shift[0], shift[1]);
        drawFullScreen(vertexArray);
        unbindInputSampler(1);
    } else {
        // No result yet: no person anywhere.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
}

}  // namespace fx
