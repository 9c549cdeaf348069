#pragma once
// Frames for an analyser (fx::Subject, fx::Depth) until something holds, each
// followed by the GPU finishing and the analyser's worker ending the job it has:
// the next frame then finds every read-back done and every result published, so
// each frame moves the analysis on and the bound counts frames, not time. GL
// thread (the analyser's stats are taken there).
#include "tests/fx/Eventually.h"

#include <GL/glew.h>

#include <chrono>

namespace fxtest {

// How long one job of a real network may take on a loaded machine.
constexpr std::chrono::milliseconds kJobPatience = std::chrono::minutes(5);

// No job waiting for the analyser's worker and none being processed.
template <class Analyser>
bool workerSettled(Analyser& analyser) {
    const auto stats = analyser.stats();
    return !stats.jobPending && !stats.workerBusy;
}

// Draws `frame` until `done`, at most `maxFrames` times. With `oneWhileBusy`, a
// frame that leaves the worker busy is followed by one more while it works, so
// that frames meeting a busy worker are drawn too.
template <class Analyser, class Frame, class Done>
bool framesUntil(Analyser& analyser, Frame&& frame, Done&& done, int maxFrames = 600, bool oneWhileBusy = false) {
    for (int i = 0; i < maxFrames && !done(); ++i) {
        frame();
        glFinish();
        if (oneWhileBusy && analyser.stats().workerBusy) {
            frame();
            glFinish();
        }
        if (!eventually([&] { return workerSettled(analyser); }, kJobPatience)) break;
    }
    return done();
}

}  // namespace fxtest
