#pragma once
// Whether a performer found again is confirmed (see fx::Performer): as tall as
// the frame, moved on from where it was first found, or with a face at the top
// of its box, which the face detector is asked about on the stage image. Runs
// on the worker thread; pure CPU code, no GL.
#include "fx/subject/Performers.h"
#include "fx/subject/StageImage.h"
#include "fx/subject/SubjectNetworks.h"

#include <atomic>

namespace fx {

// Sets p.confirmed when it is; `aspect` is the frame's width over its height.
// False when `stop` was set before the face detector finished.
bool confirmPerformer(SubjectNetworks& networks, const StageView& stage, float aspect, const std::atomic<bool>& stop,
                      Performer& p);

}  // namespace fx
