#pragma once
// The probe plugins' effect records what the plugin shell does to it; tests read
// that record through the probe library's one extra export.
#include "contracts/FrameContext.h"

#include <atomic>
#include <cstdint>

// The plugin's process clock in nanoseconds: set by tests, read by the plugin on
// its GL thread and by its workers, so it is atomic.
class ProbeClock {
public:
    ProbeClock() = default;
    ProbeClock(const ProbeClock& other) : value(other.value.load()) {}
    ProbeClock& operator=(const ProbeClock& other) { return *this = int64_t(other); }
    ProbeClock& operator=(int64_t nanoseconds) {
        value.store(nanoseconds);
        return *this;
    }
    ProbeClock& operator+=(int64_t nanoseconds) {
        value.fetch_add(nanoseconds);
        return *this;
    }
    operator int64_t() const { return value.load(); }

private:
    std::atomic<int64_t> value{0};
};

struct ProbeState {
    // Set by tests.
    bool failInitGL = false;
    bool wantSubject = true;
    bool throwInRender = false;                        // render leaves state behind and throws
    bool brokenProgram = false;                        // initGL requests a program that fails to compile
    float renderColour[4] = {1.0f, 0.0f, 1.0f, 1.0f};  // what render clears the host framebuffer to
    ProbeClock clockNanoseconds;                       // the plugin's process clock

    // Recorded by the effect.
    int effectsCreated = 0;
    int effectsDestroyed = 0;
    int initGLCalls = 0;
    int deinitGLCalls = 0;
    int renderCalls = 0;
    int resumeCalls = 0;
    int needsSubjectCalls = 0;
    int lastEffectId = -1;  // which effect object rendered last
    fx::FrameContext lastFrame;
    fx::SubjectResult lastSubject;
    float lastParams[16] = {};
};

using ProbeStateFunction = ProbeState* (*)();
constexpr const char* kProbeStateSymbol = "fxProbeState";
using ProbeLogFunction = void (*)(const char* text);
constexpr const char* kProbeLogSymbol = "fxProbeLogFromThread";
