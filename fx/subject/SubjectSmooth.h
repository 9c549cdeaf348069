#pragma once
// Time smoothing of the analyser's result record on the GL thread.
#include "contracts/FrameContext.h"

namespace fx {

// Takes a newly published result: hasPerson always, the fields that are never
// smoothed, and the face box of a face that was absent until now; the whole
// record when there is no smoothed state yet.
void acceptSubjectResult(SubjectResult& smoothed, const SubjectResult& result, bool smoothedValid);

// Moves smoothed toward target by deltaTime seconds: boxes, head and face fast,
// luma percentiles slowly. A delta of 0 or less changes nothing.
void smoothSubjectResult(SubjectResult& smoothed, const SubjectResult& target, double deltaTime);

}  // namespace fx
