#include "fx/subject/SubjectFace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {
namespace {

constexpr float kCropPixels = 128.0f;

float probability(float logit) { return 1.0f / (1.0f + std::exp(-std::clamp(logit, -100.0f, 100.0f))); }

void appendGrid(int32_t cells, int32_t anchorsPerCell, float*& centres) {
    for (int32_t y = 0; y < cells; ++y) {
        for (int32_t x = 0; x < cells; ++x) {
            for (int32_t a = 0; a < anchorsPerCell; ++a) {
                *centres++ = (static_cast<float>(x) + 0.5f) / static_cast<float>(cells);
                *centres++ = (static_cast<float>(y) + 0.5f) / static_cast<float>(cells);
            }
        }
    }
}

}  // namespace

void buildFaceAnchors(float* centres) {
    appendGrid(16, 2, centres);
    appendGrid(8, 6, centres);
}

void decodeFace(const float* regressors, const float* scores, const float* anchors, const float* cropRoi,
                SubjectResult& result) {
    int32_t best = -1;
    float bestScore = 0.5f;
    for (int32_t i = 0; i < kFaceAnchorCount; ++i) {
        const float p = probability(scores[i]);
        if (p > bestScore) {
            bestScore = p;
            best = i;
        }
    }
    if (best < 0) {
        result.hasFace = false;
        std::fill(result.face, result.face + 4, 0.0f);
        result.faceScore = 0.0f;
        return;
    }
    const float* r = regressors + static_cast<std::ptrdiff_t>(best) * kFaceRegressorCount;
    const float cx = r[0] / kCropPixels + anchors[2 * best];
    const float cy = r[1] / kCropPixels + anchors[2 * best + 1];
    const float w = r[2] / kCropPixels;
    const float h = r[3] / kCropPixels;
    const float x0 = cx - w / 2, y0 = cy - h / 2, x1 = cx + w / 2, y1 = cy + h / 2;
    // Crop y runs down, frame y up.
    result.face[0] = x0 * cropRoi[2] + cropRoi[0];
    result.face[1] = (1.0f - y1) * cropRoi[3] + cropRoi[1];
    result.face[2] = x1 * cropRoi[2] + cropRoi[0];
    result.face[3] = (1.0f - y0) * cropRoi[3] + cropRoi[1];
    result.hasFace = true;
    result.faceScore = bestScore;
}

void nextFaceCrop(const SubjectResult& result, float frameAspect, float* roi) {
    float cx = result.head[0], cy = result.head[1], measure = result.headRadius;
    if (result.hasFace) {
        cx = (result.face[0] + result.face[2]) / 2;
        cy = (result.face[1] + result.face[3]) / 2;
        measure = (result.face[3] - result.face[1]) / 2;
    }
    const float side = std::clamp(4.2f * measure, 0.06f, 1.0f);
    const float aspect = frameAspect > 0.1f ? frameAspect : 0.1f;
    roi[0] = cx - side / aspect / 2;
    roi[1] = cy - side / 2;
    roi[2] = side / aspect;
    roi[3] = side;
}

}  // namespace fx
