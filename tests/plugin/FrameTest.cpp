// Frame processing through plugMain with probe plugins: the instance clock, the
// frame context, pass-through against the effect, resume, the analyser contract,
// failure returns and set-up failure. The GL state is checked after every call.
#include "tests/plugin/PluginHost.h"
#include "tests/plugin/Probe.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using fxtest::Instance;
using fxtest::loadPlugin;
using fxtest::logLines;

constexpr int64_t kMillisecond = 1000000;
constexpr uint32_t kWidth = 64, kHeight = 48;

std::vector<uint8_t> testPattern(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>((x + y) * 2);
            p[3] = static_cast<uint8_t>((x * 3 + y * 7) % 256);  // alpha varies, zero included
        }
    return pixels;
}

void expectRecordDefaults(const fx::SubjectResult& r) {
    const fx::SubjectResult d;
    EXPECT_EQ(r.hasPerson, d.hasPerson);
    EXPECT_EQ(r.hasFace, d.hasFace);
    EXPECT_EQ(r.inputHasAlpha, d.inputHasAlpha);
    const std::vector<float> got = {r.box[0],        r.box[1],        r.box[2],       r.box[3],       r.head[0],
                                    r.head[1],       r.headRadius,    r.face[0],      r.face[1],      r.face[2],
                                    r.face[3],       r.faceScore,     r.coverage,     r.motion,       r.personLuma[0],
                                    r.personLuma[1], r.personLuma[2], r.frameLuma[0], r.frameLuma[1], r.frameLuma[2]};
    const std::vector<float> want = {d.box[0],        d.box[1],        d.box[2],       d.box[3],       d.head[0],
                                     d.head[1],       d.headRadius,    d.face[0],      d.face[1],      d.face[2],
                                     d.face[3],       d.faceScore,     d.coverage,     d.motion,       d.personLuma[0],
                                     d.personLuma[1], d.personLuma[2], d.frameLuma[0], d.frameLuma[1], d.frameLuma[2]};
    EXPECT_EQ(got, want);
}

class ProbeFrames : public fxtest::PluginHostTest {
protected:
    void SetUp() override {
        PluginHostTest::SetUp();
        probe = state(plugin());
        ASSERT_EQ(plugin().initialise(), ffgl::kSuccess);  // the prototype's effect exists before counting
        const int64_t clock = probe->clockNanoseconds;
        *probe = ProbeState{};
        probe->clockNanoseconds = clock + 10000 * kMillisecond;  // the clock never runs backwards
        ASSERT_TRUE(output.create(kWidth, kHeight));
        ASSERT_TRUE(input.create(kWidth, kHeight, 128, 64, testPattern(kWidth, kHeight).data()));
    }
    void TearDown() override {
        input.release();
        output.release();
    }

    virtual fxhost::Plugin& plugin() { return loadPlugin(PROBE_PLAIN_PLUGIN); }
    static ProbeState* state(fxhost::Plugin& p) {
        auto get = reinterpret_cast<ProbeStateFunction>(p.symbol(kProbeStateSymbol));
        return get ? get() : nullptr;
    }

    uint32_t frame(void* instance) {
        fxhost::Frame f(input, output);
        return plugin().process(instance, &f.record);
    }
    void advance(int64_t milliseconds) { probe->clockNanoseconds += milliseconds * kMillisecond; }
    bool outputIsProbeColour() {
        const std::vector<uint8_t> pixels = output.readPixels();
        for (size_t i = 0; i < pixels.size(); i += 4)
            if (pixels[i] != 255 || pixels[i + 1] != 0 || pixels[i + 2] != 255 || pixels[i + 3] != 255) return false;
        return true;
    }

    static constexpr uint32_t kMix = 7;
    ProbeState* probe = nullptr;
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
};

TEST_F(ProbeFrames, InstanceClock) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    const struct {
        int64_t advanceMs;
        double time, deltaTime;
    } steps[] = {
        {0, 0.0, 1.0 / 60.0},  // first frame
        {100, 0.1, 0.1},       //
        {0, 0.1, 0.0},         // no time passed
        {400, 0.5, 0.25},      // long frames are limited
        {999, 1.499, 0.25},    // just under a second is no pause
        {1500, 0.0, 0.25},     // a pause restarts the instance's time
        {20, 0.02, 0.02},
    };
    int64_t index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "frame " << index);
        advance(step.advanceMs);
        ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
        EXPECT_NEAR(probe->lastFrame.time, step.time, 1e-9);
        EXPECT_NEAR(probe->lastFrame.deltaTime, step.deltaTime, 1e-9);
        EXPECT_EQ(probe->lastFrame.frameIndex, index++);
    }
}

// An instance made while FX_EXACT_FRAMES is 1 runs on the host's set-time clock
// (1/60 s a frame before the first set-time) and tells its effect to analyse each
// frame exactly; one made without it, as by any host that knows nothing of the
// switch, keeps the process clock, ignores set-time and never waits. The switch
// counts only when the instance is made.
TEST_F(ProbeFrames, ExactFramesRunOnTheHostsClockOnlyWhenAskedAtInstantiation) {
    struct Case {
        const char* variable;  // null: unset
        bool exact;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"yes", false}, Case{"1", true}}) {
        SCOPED_TRACE(c.variable ? c.variable : "unset");
        if (c.variable)
            setenv("FX_EXACT_FRAMES", c.variable, 1);
        else
            unsetenv("FX_EXACT_FRAMES");
        Instance instance(plugin(), kWidth, kHeight);
        // Changed after the instance was made: no effect on it.
        setenv("FX_EXACT_FRAMES", c.exact ? "0" : "1", 1);
        ASSERT_TRUE(instance);
        const struct {
            double hostSeconds;  // negative: no set-time before the frame
            int64_t advanceMs;   // the process clock
            double time, deltaTime;
        } live[] = {{-1, 0, 0.0, 1.0 / 60}, {50.0, 100, 0.1, 0.1}, {50.5, 20, 0.12, 0.02}},
          exact[] = {{-1, 0, 0.0, 1.0 / 60}, {-1, 100, 1.0 / 60, 1.0 / 60}, {50.0, 20, 0.0, 0.25},
                     {50.04, 500, 0.04, 0.04}, {52.0, 0, 0.0, 0.25}};
        const auto& steps = c.exact ? exact : live;
        const size_t count = c.exact ? std::size(exact) : std::size(live);
        for (size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            advance(steps[i].advanceMs);
            if (steps[i].hostSeconds >= 0) {
                double seconds = steps[i].hostSeconds;
                ASSERT_EQ(plugin().setTime(instance.get(), seconds), ffgl::kSuccess);
            }
            ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
            EXPECT_EQ(probe->lastFrame.exactFrames, c.exact);
            EXPECT_NEAR(probe->lastFrame.time, steps[i].time, 1e-9);
            EXPECT_NEAR(probe->lastFrame.deltaTime, steps[i].deltaTime, 1e-9);
        }
        // A time that is not a number is refused and changes nothing.
        EXPECT_EQ(plugin().setTime(instance.get(), std::nan("")), ffgl::kFailure);
    }
    unsetenv("FX_EXACT_FRAMES");
}

TEST_F(ProbeFrames, FrameContextFromHostState) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    fxhost::InputTexture wide;
    ASSERT_TRUE(wide.create(1280, 720, 2048, 1024, nullptr));
    ASSERT_EQ(plugin().setParameter(instance.get(), 0, 0.75f), ffgl::kSuccess);
    ASSERT_EQ(plugin().setParameter(instance.get(), kMix, 0.6f), ffgl::kSuccess);
    fxhost::Frame f(wide, output);
    ASSERT_EQ(plugin().process(instance.get(), &f.record), ffgl::kSuccess);
    const fx::FrameContext& ctx = probe->lastFrame;
    EXPECT_EQ(ctx.maxU, 0.625f);
    EXPECT_NEAR(ctx.maxV, 0.703125f, 1e-6);
    EXPECT_EQ(ctx.width, static_cast<int32_t>(kWidth));
    EXPECT_EQ(ctx.height, static_cast<int32_t>(kHeight));
    EXPECT_EQ(ctx.inputTexture, wide.record.handle);
    EXPECT_EQ(ctx.hostFbo, output.fbo);
    EXPECT_FLOAT_EQ(ctx.mix, 0.6f);
    EXPECT_FLOAT_EQ(probe->lastParams[0], 0.75f);
    EXPECT_FLOAT_EQ(probe->lastParams[1], 1.0f);  // the boolean's registered default
    EXPECT_FLOAT_EQ(probe->lastParams[kMix], 0.6f);
    EXPECT_EQ(ctx.bpm, 120.0f);
    EXPECT_EQ(ctx.barPhase, 0.0f);
    EXPECT_NE(ctx.maskTexture, 0u);  // the plugin's white mask
    EXPECT_FALSE(ctx.personMask);
    ASSERT_NE(ctx.subject, nullptr);
    wide.release();
}

TEST_F(ProbeFrames, BeatInformation) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    const struct {
        float bpm, barPhase;
        float storedBpm, storedPhase;
    } cases[] = {
        {150.0f, 3.25f, 150.0f, 0.25f},         {0.0f, -0.25f, 150.0f, 0.75f}, {2000.0f, NAN, 150.0f, 0.75f},
        {-5.0f, INFINITY, 150.0f, 0.75f},       {999.0f, 2e6f, 999.0f, 0.75f}, {60.0f, -1.0f, 60.0f, 0.0f},
        {1000.0f, 0.999999f, 60.0f, 0.999999f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "beat " << c.bpm << " " << c.barPhase);
        ASSERT_EQ(plugin().setBeatInfo(instance.get(), c.bpm, c.barPhase), ffgl::kSuccess);
        ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
        EXPECT_EQ(probe->lastFrame.bpm, c.storedBpm);
        EXPECT_FLOAT_EQ(probe->lastFrame.barPhase, c.storedPhase);
    }
}

TEST_F(ProbeFrames, MixAtThresholdCopiesTheInputExactly) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    ASSERT_EQ(plugin().setParameter(instance.get(), kMix, 0.002f), ffgl::kSuccess);
    output.clear(0.2f, 0.4f, 0.6f, 0.8f);
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    EXPECT_EQ(probe->renderCalls, 0);
    EXPECT_EQ(output.readPixels(), testPattern(kWidth, kHeight));  // alpha too: blending is off

    ASSERT_EQ(plugin().setParameter(instance.get(), kMix, 0.0021f), ffgl::kSuccess);
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    EXPECT_EQ(probe->renderCalls, 1);
    EXPECT_TRUE(outputIsProbeColour());
}

// A program that fails to build is reported once with the driver's log; the
// effect is never drawn, the input is passed through, and every frame succeeds.
TEST_F(ProbeFrames, AProgramThatFailsIsReportedOnceAndTheInputPassesThrough) {
    probe->brokenProgram = true;
    Instance instance(plugin(), kWidth, kHeight), beside(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance && beside);
    for (int i = 0; i < 3; ++i) {
        output.clear(0.2f, 0.4f, 0.6f, 0.8f);
        ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
        EXPECT_EQ(output.readPixels(), testPattern(kWidth, kHeight)) << "frame " << i;
        ASSERT_EQ(frame(beside.get()), ffgl::kSuccess);
    }
    EXPECT_EQ(probe->renderCalls, 0);
    int failures = 0, passThrough = 0;
    for (const std::string& line : logLines()) {
        if (line.rfind("shader 'probe-broken' (fs) failed: ", 0) == 0) ++failures;
        if (line.find("the input is passed through until its shaders are ready") != std::string::npos) ++passThrough;
    }
    EXPECT_EQ(failures, 1) << "one report for both instances' one build";
    EXPECT_EQ(passThrough, 2) << "one line per instance, the first time";
}

TEST_F(ProbeFrames, ResumeOnceAfterPassThrough) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    const struct {
        float mix;
        int frames;
        int renders, resumes;  // totals afterwards
    } phases[] = {
        {1.0f, 2, 2, 0},                   // no pass-through yet: no resume
        {0.0f, 3, 2, 0}, {1.0f, 2, 4, 1},  // once, on the first effect frame
        {0.0f, 1, 4, 1}, {0.5f, 1, 5, 2},
    };
    for (const auto& phase : phases) {
        ASSERT_EQ(plugin().setParameter(instance.get(), kMix, phase.mix), ffgl::kSuccess);
        for (int i = 0; i < phase.frames; ++i) ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
        EXPECT_EQ(probe->renderCalls, phase.renders) << "mix " << phase.mix;
        EXPECT_EQ(probe->resumeCalls, phase.resumes) << "mix " << phase.mix;
    }
}

TEST_F(ProbeFrames, BadInputFailsDrawsNothingAndLeavesTheClock) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);  // frame 0

    // Names of GL objects that no longer exist, or never did, and a framebuffer
    // without an attachment. Using them would leave a GL error behind, which the
    // host's check after every call would report.
    GLuint deletedTexture = 0, deletedFbo = 0, emptyFbo = 0;
    glGenTextures(1, &deletedTexture);
    glBindTexture(GL_TEXTURE_2D, deletedTexture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deletedTexture);
    glGenFramebuffers(1, &deletedFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, deletedFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &deletedFbo);
    glGenFramebuffers(1, &emptyFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, emptyFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    fxhost::InputTexture zeroName = input, zeroWidth = input, zeroHeight = input, deleted = input, unknown = input;
    zeroName.record.handle = 0;
    zeroWidth.record.hardwareWidth = 0;
    zeroHeight.record.hardwareHeight = 0;
    deleted.record.handle = deletedTexture;
    unknown.record.handle = 0x7654321;
    ffgl::TextureRecord* good[1] = {&input.record};
    ffgl::TextureRecord* nullRecord[1] = {nullptr};
    ffgl::TextureRecord* zeroNameRecord[1] = {&zeroName.record};
    ffgl::TextureRecord* zeroWidthRecord[1] = {&zeroWidth.record};
    ffgl::TextureRecord* zeroHeightRecord[1] = {&zeroHeight.record};
    ffgl::TextureRecord* deletedRecord[1] = {&deleted.record};
    ffgl::TextureRecord* unknownRecord[1] = {&unknown.record};
    const struct {
        const char* what;
        uint32_t count;
        ffgl::TextureRecord** textures;
        GLuint fbo;
    } cases[] = {
        {"no input", 0, good, output.fbo},
        {"null texture array", 1, nullptr, output.fbo},
        {"null texture record", 1, nullRecord, output.fbo},
        {"texture name 0", 1, zeroNameRecord, output.fbo},
        {"hardware width 0", 1, zeroWidthRecord, output.fbo},
        {"hardware height 0", 1, zeroHeightRecord, output.fbo},
        {"deleted texture", 1, deletedRecord, output.fbo},
        {"texture name never created", 1, unknownRecord, output.fbo},
        {"deleted framebuffer", 1, good, deletedFbo},
        {"framebuffer name never created", 1, good, 0x7654321},
        {"framebuffer without attachment", 1, good, emptyFbo},
    };
    output.clear(0.2f, 0.4f, 0.6f, 0.8f);
    const std::vector<uint8_t> before = output.readPixels();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ffgl::ProcessRecord record{c.count, c.textures, c.fbo};
        advance(500);
        EXPECT_EQ(plugin().process(instance.get(), &record), ffgl::kFailure);
    }
    glDeleteFramebuffers(1, &emptyFbo);
    EXPECT_EQ(plugin().process(instance.get(), nullptr), ffgl::kFailure);
    EXPECT_EQ(output.readPixels(), before);
    EXPECT_EQ(probe->renderCalls, 1);

    advance(100);
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    EXPECT_EQ(probe->lastFrame.frameIndex, 1);      // failed frames were not counted
    EXPECT_NEAR(probe->lastFrame.time, 0.0, 1e-9);  // seconds since the last good frame: a pause
    EXPECT_NEAR(probe->lastFrame.deltaTime, 0.25, 1e-9);
    EXPECT_TRUE(logLines().empty());
}

// The test host checks the GL state, and that the host's own state is as it
// was, after the failed call as after any other.
TEST_F(ProbeFrames, AnExceptionMidFrameFailsTheFrameAndStillHandsBackDefaultState) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    probe->throwInRender = true;
    glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);  // as a host does
    EXPECT_EQ(frame(instance.get()), ffgl::kFailure);
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(GLuint(framebuffer), output.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    probe->throwInRender = false;
    EXPECT_EQ(frame(instance.get()), ffgl::kSuccess);
    EXPECT_TRUE(outputIsProbeColour());
}

TEST_F(ProbeFrames, ZeroViewportFailsAfterTheClockStep) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    ASSERT_EQ(plugin().resize(instance.get(), ffgl::Viewport{0, 0, 0, kHeight}), ffgl::kSuccess);
    output.clear(0.2f, 0.4f, 0.6f, 0.8f);
    const std::vector<uint8_t> before = output.readPixels();
    advance(1500);
    EXPECT_EQ(frame(instance.get()), ffgl::kFailure);
    EXPECT_EQ(output.readPixels(), before);

    ASSERT_EQ(plugin().resize(instance.get(), ffgl::Viewport{0, 0, 32, 24}), ffgl::kSuccess);
    advance(100);
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    EXPECT_EQ(probe->lastFrame.frameIndex, 1);
    EXPECT_NEAR(probe->lastFrame.time, 0.1, 1e-9);  // the failed frame restarted the time
    EXPECT_NEAR(probe->lastFrame.deltaTime, 0.1, 1e-9);
    EXPECT_EQ(probe->lastFrame.width, 32);
    EXPECT_EQ(probe->lastFrame.height, 24);
}

TEST_F(ProbeFrames, InstancesOwnSeparateEffects) {
    const int createdBefore = probe->effectsCreated;
    auto first = std::make_unique<Instance>(plugin(), kWidth, kHeight);
    Instance second(plugin(), kWidth, kHeight);
    ASSERT_TRUE(*first && second);
    EXPECT_EQ(probe->effectsCreated, createdBefore + 2);
    EXPECT_EQ(probe->initGLCalls, 2);

    ASSERT_EQ(frame(first->get()), ffgl::kSuccess);
    const int firstId = probe->lastEffectId;
    ASSERT_EQ(frame(second.get()), ffgl::kSuccess);
    const int secondId = probe->lastEffectId;
    EXPECT_NE(firstId, secondId);

    first.reset();
    EXPECT_EQ(probe->deinitGLCalls, 1);
    EXPECT_EQ(probe->effectsDestroyed, 1);
    ASSERT_EQ(frame(second.get()), ffgl::kSuccess);
    EXPECT_EQ(probe->lastEffectId, secondId);
    EXPECT_TRUE(outputIsProbeColour());
}

TEST_F(ProbeFrames, FailedSetUpIsTornDownAndReported) {
    probe->failInitGL = true;
    const int createdBefore = probe->effectsCreated;
    EXPECT_EQ(plugin().instantiate(ffgl::Viewport{0, 0, kWidth, kHeight}), nullptr);
    EXPECT_EQ(probe->initGLCalls, 1);
    EXPECT_EQ(probe->deinitGLCalls, 1);
    EXPECT_EQ(probe->effectsCreated, createdBefore + 1);
    EXPECT_EQ(probe->effectsDestroyed, 1);
    EXPECT_EQ(logLines(), std::vector<std::string>{"Probe Effect: GL init failed"});
}

TEST_F(ProbeFrames, WorkerMessagesArriveAtTheNextFrame) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    auto logFromThread = reinterpret_cast<ProbeLogFunction>(plugin().symbol(kProbeLogSymbol));
    ASSERT_NE(logFromThread, nullptr);
    logFromThread("from the worker");
    EXPECT_TRUE(logLines().empty());
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    EXPECT_EQ(logLines(), std::vector<std::string>{"from the worker"});
}

TEST_F(ProbeFrames, WithoutAnalyserTheEffectIsNeverAskedAboutIt) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    EXPECT_EQ(probe->needsSubjectCalls, 0);
    EXPECT_FALSE(probe->lastFrame.personMask);
    EXPECT_NE(probe->lastFrame.maskTexture, 0u);
}

class SubjectProbeFrames : public ProbeFrames {
protected:
    fxhost::Plugin& plugin() override { return loadPlugin(PROBE_SUBJECT_PLUGIN); }
    static constexpr uint32_t kPerson = 8;
};

TEST_F(SubjectProbeFrames, PersonModeAndTheEffectsWish) {
    Instance instance(plugin(), kWidth, kHeight);
    ASSERT_TRUE(instance);
    ASSERT_EQ(plugin().parameterCount(), 10u);

    probe->wantSubject = false;
    ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
    const uint32_t pluginWhiteMask = probe->lastFrame.maskTexture;
    EXPECT_NE(pluginWhiteMask, 0u);
    EXPECT_FALSE(probe->lastFrame.personMask);
    EXPECT_EQ(probe->needsSubjectCalls, 1);
    ASSERT_NE(probe->lastFrame.subject, nullptr);
    expectRecordDefaults(probe->lastSubject);

    probe->wantSubject = true;
    const struct {
        float person;
        bool personMask;
    } modes[] = {{0.0f, true}, {1.4f, true}, {2.5f, false}, {3.0f, false}, {2.49f, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.person);
        ASSERT_EQ(plugin().setParameter(instance.get(), kPerson, m.person), ffgl::kSuccess);
        ASSERT_EQ(frame(instance.get()), ffgl::kSuccess);
        EXPECT_EQ(probe->lastFrame.personMask, m.personMask);  // 2.5 rounds to 3, "Whole Frame"
        // The analyser's mask, or in "Whole Frame" the one white mask there is.
        if (m.personMask)
            EXPECT_NE(probe->lastFrame.maskTexture, pluginWhiteMask);
        else
            EXPECT_EQ(probe->lastFrame.maskTexture, pluginWhiteMask);
    }
}

}  // namespace

namespace {

// The product library end to end: its effect and analyser leave default GL state
// after every call, in every person mode, across a resize and pass-through.
class ProductFrames : public fxtest::PluginHostTest {};

TEST_F(ProductFrames, EveryModeLeavesDefaultState) {
    fxhost::Plugin& plugin = fxtest::loadPlugin(PRODUCT_PLUGIN);
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    ASSERT_TRUE(output.create(kWidth, kHeight));
    ASSERT_TRUE(input.create(kWidth, kHeight, 128, 64, testPattern(kWidth, kHeight).data()));
    {
        Instance instance(plugin, kWidth, kHeight);
        ASSERT_TRUE(instance);
        fxhost::Frame frame(input, output);
        constexpr uint32_t kMixIndex = 8, kPersonIndex = 9;
        for (float person : {0.0f, 1.0f, 2.0f, 3.0f}) {
            SCOPED_TRACE(person);
            ASSERT_EQ(plugin.setParameter(instance.get(), kPersonIndex, person), ffgl::kSuccess);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(plugin.process(instance.get(), &frame.record), ffgl::kSuccess);
            EXPECT_NE(output.readPixels(), testPattern(kWidth, kHeight));
        }
        ASSERT_EQ(plugin.resize(instance.get(), ffgl::Viewport{0, 0, kWidth / 2, kHeight / 2}), ffgl::kSuccess);
        EXPECT_EQ(plugin.process(instance.get(), &frame.record), ffgl::kSuccess);
        ASSERT_EQ(plugin.resize(instance.get(), ffgl::Viewport{0, 0, kWidth, kHeight}), ffgl::kSuccess);
        ASSERT_EQ(plugin.setParameter(instance.get(), kMixIndex, 0.0f), ffgl::kSuccess);
        EXPECT_EQ(plugin.process(instance.get(), &frame.record), ffgl::kSuccess);
        EXPECT_EQ(output.readPixels(), testPattern(kWidth, kHeight));
        ASSERT_EQ(plugin.setParameter(instance.get(), kMixIndex, 1.0f), ffgl::kSuccess);
        EXPECT_EQ(plugin.process(instance.get(), &frame.record), ffgl::kSuccess);
        EXPECT_NE(output.readPixels(), testPattern(kWidth, kHeight));
    }
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
    input.release();
    output.release();
}

}  // namespace
