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
    slot.clock = clock;
    slot.idleSeconds = kWorkerIdleSeconds;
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

void Depth::update(GLuint inputTexture, float maxU, float maxV, double time, GLuint hostFbo) {
    if (!ready) return;
    if (!slot.start(worker, "cannot start depth thread")) {
        glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
        return;
    }
    collectReadBack();
    capture(inputTexture, maxU, maxV, time, hostFbo);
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

// At most every 0.125 s (at once when the clock went back), and only with no
// read-back in flight and the worker idle.
void Depth::capture(GLuint inputTexture, float maxU, float maxV, double time, GLuint hostFbo) {
    if (!slot.idle() || readback.freeSlot() < 0 || !cadence.due(time)) return;
    cadence.captured(time);
    if (!downTarget.ensure(kDepthSide, kDepthSide, GL_RGBA8, true, false)) return;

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
}

void Depth::uploadNewest() {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (resultSeq == seenSeq || publishedDepth.size() != size_t(kDepthPixels)) return;
    seenSeq = resultSeq;
    glBindTexture(GL_TEXTURE_2D, depthTexture.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kDepthSide, kDepthSide, GL_RED, GL_UNSIGNED_BYTE, publishedDepth.data());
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
    std::lock_guard<std::mutex> lock(slot.mutex);
    stats.results = resultSeq;
    stats.jobPending = slot.jobPending;
    stats.workerBusy = slot.workerBusy;
    return stats;
}

}  // namespace fx
