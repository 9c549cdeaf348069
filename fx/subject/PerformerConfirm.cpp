#include "fx/subject/PerformerConfirm.h"

#include "fx/subject/StageLight.h"
#include "fx/subject/SubjectFace.h"
#include "fx/subject/SubjectInput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {
namespace {

// A performer this tall (a share of the frame's height) is confirmed by the
// whole-frame analysis alone.
constexpr float kFullFrameHeight = 0.85f;
// The face check's squares, tried in turn: these shares of the performer's
// height (a whole body's head, and a bust's or a box whose top is off), reaching
// kHeadMargin of it above the box.
constexpr float kHeadShares[] = {0.5f, 0.8f};
constexpr float kHeadMargin = 0.05f;
// A face counts for confirming a performer above this logit of the detector's
// score (0.5 probability is 0).
constexpr float kFaceLogit = 0.0f;

// Whether the face detector finds a face at the top of `box`: in a square of
// half the box's height, then of more, light normalised, any anchor above
// kFaceLogit. False in `face` when none; the function returns false when stopped.
bool faceAtTop(SubjectNetworks& networks, const StageView& stage, const FrameBox& box, float aspect,
               const std::atomic<bool>& stop, bool& face) {
    face = false;
    for (const float share : kHeadShares) {
        const float side = share * box.height();
        const float cx = box.headX(), top = box.y0 - kHeadMargin * box.height();
        const FrameBox head{cx - side / aspect / 2, top, cx + side / aspect / 2, top + side};
        float* input = networks.faceInput();
        constexpr std::size_t kPixels = static_cast<std::size_t>(kFaceCropSize) * kFaceCropSize;
        writeStageCrop(stage, head, kFaceCropSize, kFaceCropSize, input);
        normaliseLight(input, kPixels);
        for (std::size_t i = 0; i < 3 * kPixels; ++i) input[i] = 2 * input[i] - 1;  // the detector sees -1..1
        const FaceOutputs faces = networks.detectFaces(stop);
        if (!faces.scores) return false;
        face = *std::max_element(faces.scores, faces.scores + kFaceAnchorCount) > kFaceLogit;
        if (face) return true;
    }
    return true;
}

}  // namespace

bool confirmPerformer(SubjectNetworks& networks, const StageView& stage, float aspect, const std::atomic<bool>& stop,
                      Performer& p) {
    // A performer as tall as the frame is the segmenters' own case (a person
    // close to the camera), taken as the network sees it.
    if (p.confirmed || p.box.height() >= kFullFrameHeight) {
        p.confirmed = true;
        return true;
    }
    const float x = (p.box.x0 + p.box.x1) / 2 * aspect, y = (p.box.y0 + p.box.y1) / 2;
    if (p.firstX < 0) {
        p.firstX = x;
        p.firstY = y;
    }
    const bool travelled = std::hypot(x - p.firstX, y - p.firstY) > kConfirmingTravel * p.box.height();
    bool face = false;
    if (!travelled && !faceAtTop(networks, stage, p.box, aspect, stop, face)) return false;
    p.confirmed = face || travelled;
    return true;
}

}  // namespace fx
