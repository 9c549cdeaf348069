// The read-back ring: captures of the analysis image into pixel-pack buffers
// behind fences, and collection of finished ones as worker jobs. Fences are
// polled with a zero timeout; the GL thread never waits for the GPU.
#include "fx/subject/Subject.h"

#include "fx/gl/Uniforms.h"
#include "fx/subject/SubjectInput.h"

#include <algorithm>

namespace fx {

void Subject::collectReadbacks() {
    // A worker that is busy or has a job waiting gets no second one: the
    // read-back is dropped rather than queued.
    readback.collect([this] { return workerIdle(); },
                     [](const SubjectCapture& held) {
                         return static_cast<std::size_t>(held.width) * held.height * 4 +
                                (held.hasFace ? kFaceCropBytes : 0);
                     },
                     [this](const uint8_t* bytes, std::size_t size, const SubjectCapture& held) {
                         shared.postJob(bytes, size, held.width, held.height, held.hasFace, held.faceRoi, held.time);
                     });
}

bool Subject::capture(GLuint inputTexture, float maxU, float maxV, bool wantFace, bool allowed, double time,
                      GLuint hostFbo) {
    const bool doFace = wantFace && smoothedValid && smoothed.hasPerson;
    const int ringSlot = readback.freeSlot();
    if (ringSlot < 0 || !allowed) {
        // Keep the face crop's target allocated while faces are being tracked.
        if (doFace) faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false);
        return false;
    }
    const bool faceReady = !doFace || faceTarget.ensure(kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false);
    if (!downTarget.ensure(analysisWidth, analysisHeight, GL_RGBA8, true, false) || !faceReady) return false;

    cadence.captured(time);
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
    shared.slot.locked([&] { std::copy(shared.nextFaceRoi, shared.nextFaceRoi + 4, roi); });
    if (doFace) {
        // Square in pixels: the worker sizes the crop by the frame's aspect.
        faceTarget.bind(hostFbo);
        glViewport(0, 0, kFaceCropSize, kFaceCropSize);
        setUniform4f(downProgram, "uRoi", roi[0], roi[1], roi[2], roi[3]);
        setUniform2f(downProgram, "uStep", roi[2] / kFaceCropSize, roi[3] / kFaceCropSize);
        drawFullScreen(vertexArray);
    }

    readback.bindForPack(ringSlot);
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

    SubjectCapture held{analysisWidth, analysisHeight, doFace, {}, time};
    std::copy(roi, roi + 4, held.faceRoi);
    readback.fence(ringSlot, held);
    return true;
}

}  // namespace fx
