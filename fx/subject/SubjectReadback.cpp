// The analyser's captures: the analysis image and the face crop shrunk from the
// frame and read back behind a fence (fx/analysis/FrameCapture.h), and finished
// read-backs handed to the worker as jobs.
#include "fx/subject/Subject.h"

#include <algorithm>

namespace fx {

void Subject::collectReadbacks() {
    captures.collect(shared.slot, [this](const uint8_t* bytes, std::size_t size, const SubjectJob& held) {
        return shared.fillJob(bytes, size, held);
    });
}

bool Subject::capture(int ringSlot, GLuint inputTexture, float maxU, float maxV, bool doFace, bool faceReady,
                      double time, GLuint hostFbo) {
    if (!downTarget.ensure(kAnalysisWidth, analysisHeight, GL_RGBA8, true, false) || !faceReady) return false;

    SubjectJob held{kAnalysisWidth, analysisHeight, doFace, {}, time};
    shared.slot.locked([&] { std::copy(shared.nextFaceRoi, shared.nextFaceRoi + 4, held.faceRoi); });
    const ShrinkSource source{downProgram, vertexArray, inputTexture, inputSampler.id, maxU, maxV};
    // The face crop is square in pixels: the worker sizes it by the frame's aspect.
    const ShrinkPass image{downTarget, kWholeFrame}, face{faceTarget, held.faceRoi};
    if (doFace)
        captures.start(ringSlot, source, {image, face}, held, time, hostFbo);
    else
        captures.start(ringSlot, source, {image}, held, time, hostFbo);
    return true;
}

}  // namespace fx
