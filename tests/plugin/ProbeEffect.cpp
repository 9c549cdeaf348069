// A probe effect and descriptor for test plugins. PROBE_FLAGS picks the
// descriptor's flags; the parameter rows cover every kind of row. The analyser
// loads the embedded networks, or with PROBE_TRUNCATED_MODELS the same networks
// with their weight blocks cut short (tests/plugin/TruncatedModels.h).
#include "tests/plugin/Probe.h"
#include "tests/plugin/TruncatedModels.h"

#include "contracts/Effect.h"
#include "contracts/Log.h"
#include "fx/gl/Program.h"
#include "plugin/ActiveEffect.h"

#include <GL/glew.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

ProbeState probe;

class ProbeEffect : public fx::Effect {
public:
    ProbeEffect() : id(probe.effectsCreated++) {}
    ~ProbeEffect() override { ++probe.effectsDestroyed; }

    bool initGL() override {
        ++probe.initGLCalls;
        if (probe.brokenProgram)
            broken.request(fx::ProgramCache::process(), fx::fullScreenVertexShader, fx::fragmentSource("void main( {"),
                           "probe-broken");
        return !probe.failInitGL;
    }
    void deinitGL() override {
        ++probe.deinitGLCalls;
        broken.release();
    }
    bool ready() override { return !probe.brokenProgram || broken.ready(); }
    bool needsSubject(const float*) override {
        ++probe.needsSubjectCalls;
        return probe.wantSubject;
    }
    void resume() override { ++probe.resumeCalls; }
    void render(const fx::FrameContext& ctx) override {
        ++probe.renderCalls;
        probe.lastEffectId = id;
        probe.lastFrame = ctx;
        probe.lastSubject = *ctx.subject;
        std::copy(ctx.params, ctx.params + kParamCount + 1, probe.lastParams);
        if (probe.throwInRender) {
            glEnable(GL_BLEND);
            glEnable(GL_SCISSOR_TEST);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            throw std::runtime_error("probe render failed");
        }
        const float* c = probe.renderColour;
        glClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    }

    static constexpr int kParamCount = 7;

private:
    int id;
    fx::Program broken;
};

fx::Effect* createProbe() { return new ProbeEffect(); }

const fx::ParamInfo kRows[ProbeEffect::kParamCount] = {
    {"Amount", fx::ParamType::Float, 0.5f, "Look", nullptr, "0|100|%.0f %%"},
    {"Toggle", fx::ParamType::Bool, 0.7f, "Look", nullptr, nullptr},
    {"Kick", fx::ParamType::Event, 0.0f, nullptr, nullptr, nullptr},
    {"Rate", fx::ParamType::Float, 0.5f, "", nullptr, "10|20|%.1f Hz"},
    {"Gain", fx::ParamType::Float, 0.25f, "Look", nullptr, "0|100"},
    {"Shape", fx::ParamType::Option, 1.0f, "Look", "A||C", nullptr},
    {"Blank", fx::ParamType::Option, 0.0f, "Look", nullptr, nullptr},
};

const fx::EffectInfo kProbeInfo = {"Prb1",      "Probe Effect", "probe-effect",           "records what the shell does",
                                   PROBE_FLAGS, kRows,          ProbeEffect::kParamCount, createProbe};

// The test steps the probe's clock; the plugin reads it as its process clock.
int64_t probeClock() { return probe.clockNanoseconds; }

}  // namespace

#ifdef PROBE_TRUNCATED_MODELS
namespace {
const fx::ModelDesc kTruncatedSquare = fxtest::truncatedModel(fx::kSegmentSquare);
const fx::ModelDesc kTruncatedWide = fxtest::truncatedModel(fx::kSegmentWide);
const fx::ModelDesc kTruncatedFace = fxtest::truncatedModel(fx::kFaceDetect);
}  // namespace
#endif

namespace fx {
const EffectInfo* const kActiveEffect = &kProbeInfo;
const ClockSource kActiveClock = probeClock;
#ifdef PROBE_TRUNCATED_MODELS
const ActiveModels kActiveModels = {&kTruncatedSquare, &kTruncatedWide, &kTruncatedFace};
#else
const ActiveModels kActiveModels = kEmbeddedActiveModels;
#endif
}  // namespace fx

extern "C" __attribute__((visibility("default"))) ProbeState* fxProbeState() { return &probe; }

// Logs text from a thread of its own, as an analyser's worker would.
extern "C" __attribute__((visibility("default"))) void fxProbeLogFromThread(const char* text) {
    std::thread worker([text] { fx::Log("%s", text); });
    worker.join();
}
