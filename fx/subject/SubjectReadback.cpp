// The analyser's captures: the analysis image, the stage image and the face
// crop shrunk from the frame and read back behind a fence (fx/analysis/FrameCapture.h), and finished
// read-backs handed to the worker as jobs.
#include "fx/subject/Subject.h"

#include "fx/subject/StageImage.h"

#include <algorithm>

namespace fx {

void Subject::collectReadbacks() {
    captures.collect(shared.slot, [this](const uint8_t* bytes, std::size_t size, const SubjectJob& held) {
        return shared.fillJob(bytes, size, held);
    });
}

bool Subject::capture(int ringSlot, GLuint inputTexture, float maxU, float maxV, bool doFace, bool faceReady,
                      double time, GLuint hostFbo) {
    const int32_t stageWidth = kAnalysisWidth * kStageScale, stageHeight = analysisHeight * kStageScale;
    if (!downTarget.ensure(kAnalysisWidth, analysisHeight, GL_RGBA8, true, false) ||
        !stageTarget.ensure(stageWidth, stageHeight, GL_RGBA8, true, false) || !faceReady)
        return false;

    SubjectJob held{kAnalysisWidth, analysisHeight, doFace, {}, time, stageWidth, stageHeight};
    shared.slot.locked([&] { std::copy(shared.nextFaceRoi, shared.nextFaceRoi + 4, held.faceRoi); });
    captures.ensureBytes(static_cast<GLsizeiptr>(held.packedBytes()));
    const ShrinkSource source{downProgram, vertexArray, inputTexture, inputSampler.id, maxU, maxV};
    // The face crop is square in pixels: the worker sizes it by the frame's aspect.
    const ShrinkPass image{downTarget, kWholeFrame}, stage{stageTarget, kWholeFrame}, face{faceTarget, held.faceRoi};
    if (doFace)
        captures.start(ringSlot, source, {image, stage, face}, held, time, hostFbo);
    else
        captures.start(ringSlot, source, {image, stage}, held, time, hostFbo);
    return true;
}

}  // namespace fx
