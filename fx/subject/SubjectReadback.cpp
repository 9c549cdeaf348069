// The read-back ring: captures of the analysis image into pixel-pack buffers
// behind fences, and collection of finished ones as worker jobs. Fences are
// polled with a zero timeout; the GL thread never waits for the GPU.
#include "fx/subject/Subject.h"

#include "fx/gl/Uniforms.h"
#include "fx/subject/SubjectInput.h"

#include <algorithm>

namespace fx {
namespace {

constexpr double kCaptureInterval = 1.0 / 30.0;

bool signalled(GLsync fence) {
    const GLenum state = glClientWaitSync(fence, 0, 0);
    return state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED;
}

}  // namespace

void Subject::collectReadbacks() {
    for (int slot = 0; slot < kSubjectSlots; ++slot) {
        if (!fences[slot] || !signalled(fences[slot])) continue;
        glDeleteSync(fences[slot]);
        fences[slot] = nullptr;
        // A worker that is busy or has a job waiting gets no second one: the
        // read-back is dropped rather than queued.
        if (!workerIdle()) continue;

        const std::size_t size =
            static_cast<std::size_t>(slotWidth[slot]) * slotHeight[slot] * 4 + (slotHasFace[slot] ? kFaceCropBytes : 0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[slot]);
        const void* bytes = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size), GL_MAP_READ_BIT);
        if (bytes) {
            postJob(static_cast<const uint8_t*>(bytes), size, slotWidth[slot], slotHeight[slot], slotHasFace[slot],
                    slotFaceRoi[slot]);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
}

void Subject::capture(GLuint inputTexture, float maxU, float maxV, bool wantFace, bool allowed, double time,
                      GLuint hostFbo) {
    const bool doFace = wantFace && smoothedValid && smoothed.hasPerson;
    const int slot = static_cast<int>(std::find(fences, fences + kSubjectSlots, nullptr) - fences);
    const bool due = lastCaptureTime < 0 || time - lastCaptureTime >= kCaptureInterval || time < lastCaptureTime;
    if (slot == kSubjectSlots || !allowed || !due) {
        // Keep the face crop's target allocated while faces are being tracked.
        if (doFace) faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false);
        return;
    }
    const bool faceReady = !doFace || faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false);
    if (!downTarget.ensure(analysisWidth, analysisHeight, GL_RGBA8, true, false) || !faceReady) return;

    lastCaptureTime = time;
    glDisable(GL_BLEND);
    glUseProgram(downProgram.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    setUniform1i(downProgram, "uIn", 0);
    setUniform2f(downProgram, "uMax", maxU, maxV);
    downTarget.bind(hostFbo);
    glViewport(0, 0, analysisWidth, analysisHeight);
    setUniform4f(downProgram, "uRoi", 0, 0, 1, 1);
    setUniform2f(downProgram, "uStep", 1.0f / static_cast<float>(analysisWidth),
                 1.0f / static_cast<float>(analysisHeight));
    drawFullScreen(vertexArray);

    float roi[4];
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::copy(nextFaceRoi, nextFaceRoi + 4, roi);
    }
    if (doFace) {
        // Square in pixels: the worker sizes the crop by the frame's aspect.
        faceTarget.bind(hostFbo);
        glViewport(0, 0, kFaceCropSize, kFaceCropSize);
        setUniform4f(downProgram, "uRoi", roi[0], roi[1], roi[2], roi[3]);
        setUniform2f(downProgram, "uStep", roi[2] / kFaceCropSize, roi[3] / kFaceCropSize);
        drawFullScreen(vertexArray);
    }

    glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, downTarget.fbo);
    glReadPixels(0, 0, analysisWidth, analysisHeight, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (doFace) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, faceTarget.fbo);
        glReadPixels(0, 0, kFaceCropSize, kFaceCropSize, GL_RGBA, GL_UNSIGNED_BYTE,
                     reinterpret_cast<void*>(static_cast<std::size_t>(analysisWidth) * analysisHeight * 4));
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    slotWidth[slot] = analysisWidth;
    slotHeight[slot] = analysisHeight;
    slotHasFace[slot] = doFace;
    std::copy(roi, roi + 4, slotFaceRoi[slot]);
}

}  // namespace fx
