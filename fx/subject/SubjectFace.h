#pragma once
// The face stage: the detector's anchor table, decoding of its best anchor into
// a face box in frame uv, and where the next face crop is taken.
#include "contracts/FrameContext.h"

#include <cstdint>

namespace fx {

constexpr int32_t kFaceAnchorCount = 896;
constexpr int32_t kFaceRegressorCount = 16;  // per anchor: box centre and size, then keypoints

// Anchor centres (x, y) in crop coordinates (0..1, y down), 2 per anchor, in the
// row order of the detector's outputs: the 16 x 16 grid with 2 anchors per cell,
// then the 8 x 8 grid with 6.
void buildFaceAnchors(float* centres);

// regressors: 896 x 16, scores: 896 logits. Picks the most likely anchor above
// 0.5 (the first of equal maxima) and maps its box out of the crop rectangle
// cropRoi (x0, y0, width, height in frame uv, y up). Sets hasFace, face and
// faceScore; without a face above 0.5 clears them.
void decodeFace(const float* regressors, const float* scores, const float* anchors, const float* cropRoi,
                SubjectResult& result);

// The square crop (in pixels) around the face, or around the head when no face
// was found, for a frame of the given width / height: x0, y0, width, height in
// frame uv. Not clamped to the frame.
void nextFaceCrop(const SubjectResult& result, float frameAspect, float* roi);

}  // namespace fx
