#pragma once
// The plugin class: one object per host effect slot, plus the prototype. Turns the
// active effect's descriptor into host parameters, owns the effect object and the
// person analyser, and runs each frame.
#include "contracts/Effect.h"
#include "contracts/EffectInfo.h"
#include "fx/gl/InputSampler.h"
#include "fx/gl/Program.h"
#include "fx/gl/TargetSize.h"
#include "fx/gl/Texture.h"
#include "fx/subject/Subject.h"
#include "plugin/ProcessClock.h"
#include "plugin/ffgl/Plugin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace fx {

class FxPlugin : public ffgl::CFFGLPlugin {
public:
    // The instance runs on `clock`, the process clock of its library (kActiveClock).
    explicit FxPlugin(ClockSource clock);
    ~FxPlugin() override;

    ffgl::Result InitGL(const ffgl::Viewport* viewport) override;
    ffgl::Result DeInitGL() override;
    ffgl::Result ProcessOpenGL(ffgl::ProcessRecord* record) override;

    ffgl::Result SetFloatParameter(uint32_t index, float value) override;
    float GetFloatParameter(uint32_t index) override;
    char* GetParameterDisplay(uint32_t index) override;
    void SetBeatInfo(float bpm, float barPhase) override;
    ffgl::Result SetTime(double seconds) override;

    // The instance factory registered with the host interface.
    static ffgl::Result create(ffgl::CFFGLPlugin** instance);

private:
    void addFrameworkRows();
    void registerParameters();
    bool buildGlObjects();
    // Whether this frame's context shares the instance's objects; logs once when not.
    bool drawsInThisContext();
    // GL thread, each frame: moves the program builds on; whether every program
    // the effect and the analyser draw with is ready (the copy always is, unless
    // it failed).
    bool programsReady();
    bool readableInput(const ffgl::TextureRecord& input);
    void drawPassThrough(const FrameContext& ctx);
    void drawEffect(FrameContext& ctx, double now);
    // GL thread: the clock the instance runs on, the process clock or, with exact
    // frames, the host's.
    double frameClock() const;

    // Parameters. A host may set values from a UI thread while a frame renders:
    // each value is atomic, and a frame works on its own snapshot of them.
    int32_t mixIndex = -1;
    int32_t personIndex = -1;
    int32_t edgeSoftIndex = -1;
    std::vector<std::atomic<float>> values;
    std::vector<float> frameValues;  // the frame's snapshot; ctx.params points here
    std::vector<ParamInfo> rows;

    // Effect, analyser and the plugin's own GL objects.
    std::unique_ptr<Effect> effectObject;
    Subject analyser;
    Program copyProgram;
    VertexArray vao;
    bool bypassed = false;
    Texture whiteMask;
    InputSampler inputSampler;  // every read of the host's input goes through it
    bool glReady = false;
    ShareGroupRef shareGroup;  // of the context the instance was set up in
    bool foreignContextLogged = false;
    bool waitingReported = false;  // the pass-through while programs build was logged
    bool inputRefusalLogged = false;  // an instance logs the first input it refuses
    // GL_MAX_TEXTURE_SIZE of the context, asked once at InitGL.
    int32_t maxTextureSide = kGuaranteedTextureSide;

    const ClockSource clockSource;
    // Exact frames, fixed when the instance is made; they run on the host's clock,
    // which the worker's idle release reads from its own thread.
    const bool exactFrames;
    std::atomic<double> lastFrameSeconds{0.0};  // frameClock() at the last frame

    // Instance clock, seconds on frameClock().
    double epoch = -1.0;
    double lastTime = -1.0;
    uint64_t frameCounter = 0;
};

}  // namespace fx
