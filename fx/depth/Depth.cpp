#include "fx/depth/Depth.h"

namespace fx {

Depth::Depth() : Depth([] { return makeDepthNetwork(); }) {}

Depth::Depth(DepthEstimatorFactory factory, WorkerSlot::Clock clock) : makeEstimator(std::move(factory)) {
    slot.setIdleRelease(std::move(clock), kWorkerIdleSeconds);
}

Depth::~Depth() { stopWorker(); }

bool Depth::initGL() {
    ready = false;
    if (!downProgram.build(fullScreenVertexShader, fragmentSource(shrinkPassBody).c_str(), "depth-down")) return false;
    if (!inputSampler.create()) return false;
    captures.create(GLsizeiptr(DepthCapture::packedBytes()));
    if (!depthTexture.create(kDepthSide, kDepthSide, GL_R8, true, false)) return false;
    ready = true;
    hasDepth = false;
    return true;
}

void Depth::update(GLuint inputTexture, float maxU, float maxV, double time, bool exact, GLuint hostFbo) {
    if (!ready) return;
    if (!slot.start(worker, "cannot start depth thread")) {
        glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
        return;
    }
    // Live, at most every 0.125 s (at once when the clock went back).
    captures.update(
        slot, exact, time, [&](int ringSlot) { return capture(ringSlot, inputTexture, maxU, maxV, time, hostFbo); },
        [this] { collectReadBack(); });
    uploadNewest();
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
}

void Depth::collectReadBack() {
    captures.collect(slot, [this](const uint8_t* bytes, std::size_t size, const DepthCapture&) {
        jobPixels.assign(bytes, bytes + size);
        return true;
    });
}

bool Depth::capture(int ringSlot, GLuint inputTexture, float maxU, float maxV, double time, GLuint hostFbo) {
    if (!downTarget.ensure(kDepthSide, kDepthSide, GL_RGBA8, true, false)) return false;
    captures.start(ringSlot, {downProgram, vertexArray, inputTexture, inputSampler.id, maxU, maxV},
                   {{downTarget, kWholeFrame}}, DepthCapture{}, time, hostFbo);
    return true;
}

void Depth::uploadNewest() {
    // Swapped out under the lock and uploaded after it, so the worker never
    // waits for GL; the worker's next publish assigns into the vector it gets.
    const bool fresh = slot.locked([this] {
        if (resultSeq == seenSeq || publishedDepth.size() != size_t(kDepthPixels)) return false;
        seenSeq = resultSeq;
        takenDepth.swap(publishedDepth);
        return true;
    });
    if (!fresh) return;
    depthTexture.upload(takenDepth.data());
    hasDepth = true;
}

void Depth::deinitGL() {
    stopWorker();
    captures.release();
    downTarget.release();
    depthTexture.release();
    downProgram.release();
    vertexArray.release();
    inputSampler.release();
    ready = false;
    hasDepth = false;
}

void Depth::stopWorker() { slot.stop(); }

Depth::Stats Depth::stats() {
    Stats stats;
    stats.readBackInFlight = captures.inFlight() > 0;
    stats.lastCaptureTime = captures.lastCaptureTime();
    const WorkerSlot::Status status = slot.status();
    stats.jobPending = status.jobPending;
    stats.workerBusy = status.workerBusy;
    stats.results = slot.locked([this] { return resultSeq; });
    return stats;
}

}  // namespace fx
