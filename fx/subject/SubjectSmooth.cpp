#include "fx/subject/SubjectSmooth.h"

#include <cmath>

namespace fx {
namespace {

void approach(float* values, const float* targets, int count, float k) {
    for (int i = 0; i < count; ++i) values[i] += (targets[i] - values[i]) * k;
}

}  // namespace

void acceptSubjectResult(SubjectResult& smoothed, const SubjectResult& result, bool smoothedValid) {
    if (!smoothedValid) {
        smoothed = result;
        return;
    }
    // A face that appears after results without one is placed at once; gliding
    // from where the last face was would show a box that was never there.
    if (result.hasFace && !smoothed.hasFace)
        for (int i = 0; i < 4; ++i) smoothed.face[i] = result.face[i];
    smoothed.hasPerson = result.hasPerson;
    smoothed.hasFace = result.hasFace;
    smoothed.faceScore = result.faceScore;
    smoothed.coverage = result.coverage;
    smoothed.motion = result.motion;
    smoothed.inputHasAlpha = result.inputHasAlpha;
}

void smoothSubjectResult(SubjectResult& smoothed, const SubjectResult& target, double deltaTime) {
    const double dt = deltaTime > 0.0 ? deltaTime : 0.0;
    const float k = static_cast<float>(1.0 - std::exp(-14.0 * dt));
    const float kLuma = static_cast<float>(1.0 - std::exp(-3.0 * dt));

    approach(smoothed.box, target.box, 4, k);
    if (target.hasFace) {
        // A face box that starts from nothing is taken at once, not grown from zero.
        if (smoothed.face[2] <= 0.0f) {
            for (int i = 0; i < 4; ++i) smoothed.face[i] = target.face[i];
        } else {
            approach(smoothed.face, target.face, 4, k);
        }
    }
    approach(smoothed.head, target.head, 2, k);
    approach(&smoothed.headRadius, &target.headRadius, 1, k);
    approach(smoothed.personLuma, target.personLuma, 3, kLuma);
    approach(smoothed.frameLuma, target.frameLuma, 3, kLuma);
}

}  // namespace fx
