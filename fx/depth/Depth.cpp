#include "fx/depth/Depth.h"

#include "fx/gl/Uniforms.h"

namespace fx {
namespace {

constexpr GLsizeiptr kPackBytes = GLsizeiptr(kDepthPixels) * 4;

// 4 x 4 box filter over one output pixel's footprint, un-premultiplied.
const char* const kDownBody = R"(
uniform vec2 uStep;
void main() {
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            vec2 q = clamp(vUV + (vec2(i, j) - 1.5) * 0.25 * uStep, 0.0, 1.0);
            sum += texture(uIn, q * uMax);
        }
    }
    sum *= 1.0 / 16.0;
    fragColor = vec4(clamp(fxUnpremul(sum), 0.0, 1.0), 1.0);
}
)";

}  // namespace

Depth::Depth() : Depth([] { return makeDepthNetwork(); }) {}

Depth::Depth(DepthEstimatorFactory factory, WorkerSlot::Clock clock) : makeEstimator(std::move(factory)) {
    slot.setIdleRelease(std::move(clock), kWorkerIdleSeconds);
}

Depth::~Depth() { stopWorker(); }

bool Depth::initGL() {
    ready = false;
    if (!downProgram.build(fullScreenVertexShader, fragmentSource(kDownBody).c_str(), "depth-down")) return false;
    if (!ensureVertexArray(vertexArray)) return false;
    readback.create(kPackBytes);
    if (!depthTexture.create(kDepthSide, kDepthSide, GL_R8, true, false)) return false;
    ready = true;
    hasDepth = false;
    cadence.reset();
    return true;
}

void Depth::update(GLuint inputTexture, float maxU, float maxV, double time, bool exact, GLuint hostFbo) {
    if (!ready) return;
    if (!slot.start(worker, "cannot start depth thread")) {
        glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
        return;
    }
    if (exact) {
        // A job of an earlier frame finishes first; its read-back is left out.
        slot.waitUntilIdle();
        readback.dropInFlight();
        if (capture(inputTexture, maxU, maxV, time, true, hostFbo)) {
            readback.waitForAll();
            collectReadBack();
            slot.waitUntilIdle();
        }
    } else {
        collectReadBack();
        // A read-back the GPU finished at once goes to the worker in this frame.
        if (capture(inputTexture, maxU, maxV, time, cadence.due(time), hostFbo)) collectReadBack();
    }
    uploadNewest();
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
}

// A finished read-back becomes the worker's job, unless the worker already has
// one; then it is dropped rather than queued.
void Depth::collectReadBack() {
    readback.collect([this] { return slot.idle(); }, [](const DepthCapture&) { return std::size_t(kPackBytes); },
                     [this](const uint8_t* bytes, std::size_t size, const DepthCapture&) {
                         slot.post([&] {
                             jobPixels.assign(bytes, bytes + size);
                             return true;
                         });
                     });
}

// Live, at most every 0.125 s (at once when the clock went back).
bool Depth::capture(GLuint inputTexture, float maxU, float maxV, double time, bool due, GLuint hostFbo) {
    if (!due || !slot.idle() || readback.freeSlot() < 0) return false;
    cadence.captured(time);
    if (!downTarget.ensure(kDepthSide, kDepthSide, GL_RGBA8, true, false)) return false;

    glDisable(GL_BLEND);
    downTarget.bind(hostFbo);
    glViewport(0, 0, kDepthSide, kDepthSide);
    glUseProgram(downProgram.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    setUniform1i(downProgram, "uIn", 0);
    setUniform2f(downProgram, "uMax", maxU, maxV);
    setUniform2f(downProgram, "uStep", 1.0f / kDepthSide, 1.0f / kDepthSide);
    drawFullScreen(vertexArray);

    readback.bindForPack(0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, downTarget.fbo);
    glReadPixels(0, 0, kDepthSide, kDepthSide, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    readback.fence(0, DepthCapture{});
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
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
    glBindTexture(GL_TEXTURE_2D, depthTexture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDepthSide, kDepthSide, GL_RED, GL_UNSIGNED_BYTE, takenDepth.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    hasDepth = true;
}

void Depth::deinitGL() {
    stopWorker();
    readback.release();
    downTarget.release();
    depthTexture.release();
    downProgram.release();
    deleteVertexArray(vertexArray);
    ready = false;
    hasDepth = false;
}

void Depth::stopWorker() { slot.stop(); }

Depth::Stats Depth::stats() {
    Stats stats;
    stats.readBackInFlight = readback.freeSlot() < 0;
    stats.lastCaptureTime = cadence.lastCaptureTime;
    const WorkerSlot::Status status = slot.status();
    stats.jobPending = status.jobPending;
    stats.workerBusy = status.workerBusy;
    stats.results = slot.locked([this] { return resultSeq; });
    return stats;
}

}  // namespace fx
