#pragma once
// Exact frames: an offline renderer's request, made before it creates an
// instance, by setting the environment variable FX_EXACT_FRAMES to 1.
//
// An instance created while it is set
// - draws every analysed frame with the analysis of that very frame: the GL
//   thread waits for the read-back and for the analyser's worker, so a frame
//   takes as long as its analysis;
// - runs on the host's clock: the seconds given by the FFGL set-time call (or,
//   before the first such call, 1/60 s per frame), for its animation, the
//   analysers' capture schedule, smoothing and the worker's idle release.
// Two renders of the same frames with the same parameters and times then draw
// the same pixels. An instance created without it (every real host) never waits
// and runs on the process clock.

namespace fx {

constexpr const char* kExactFramesVariable = "FX_EXACT_FRAMES";

// Whether the variable asks for exact frames now ("1").
bool exactFramesRequested();

}  // namespace fx
