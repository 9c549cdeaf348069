// The live session drives the real plugin through plugMain only, in a real GL
// context: parameters set the way the panel sets them reach the picture and the
// display texts, reset brings the defaults back, and a GL state left changed
// around the plugin's calls is reported once.
#include "host/GlContext.h"
#include "host/common/ImageFile.h"
#include "host/live/LiveSession.h"
#include "host/live/LogLines.h"
#include "tests/fx/Eventually.h"
#include "tests/plugin/Probe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

class LiveSessionTest : public testing::Test {
protected:
    void SetUp() override {
        const char* reason = nullptr;
        ASSERT_TRUE(fxhost::ensureGlContext(&reason) && fxhost::ensureGlew()) << (reason ? reason : "GLEW");
        std::string error;
        ASSERT_TRUE(fxhost::loadImage(SAMPLE_PICTURE, &picture, &error)) << error;
        ASSERT_TRUE(input.create(picture.width, picture.height, picture.width, picture.height, picture.rgba.data()));
    }
    void TearDown() override {
        session.close();
        input.release();
    }

    uint32_t index(const char* name) const {
        const auto& parameters = session.description().parameters;
        for (uint32_t i = 0; i < parameters.size(); ++i)
            if (parameters[i].name == name) return i;
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    }
    float elementValue(const char* parameter, const char* element) const {
        for (const auto& e : session.description().parameters[index(parameter)].elements)
            if (e.name == element) return e.value;
        ADD_FAILURE() << "no element " << element;
        return 0;
    }
    std::vector<uint8_t> render(int frames = 2) {
        for (int i = 0; i < frames; ++i) EXPECT_TRUE(session.process(input, 0.1 * i));
        return session.outputFramebuffer().readPixels();
    }
    size_t logLinesWith(const std::string& text) const {
        size_t count = 0;
        for (const std::string& line : fxlive::liveLog().snapshot())
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }

    fxhost::Image picture;
    fxhost::InputTexture input;
    fxlive::LiveSession session;
};

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) count += a[i] != b[i];
    return count;
}

TEST_F(LiveSessionTest, ParametersChangeTheOutputAndTheirTexts) {
    std::string error;
    ASSERT_TRUE(session.open(PRODUCT_PLUGIN, 160, 120, true, &error)) << error;
    const size_t stateReportsBefore = logLinesWith("left the GL state");
    ASSERT_TRUE(session.applySettings({{"Person", "Whole Frame"}}, &error)) << error;
    EXPECT_EQ(session.parameter(index("Person")), elementValue("Person", "Whole Frame"));
    const std::vector<uint8_t> wholeFrame = render();
    EXPECT_EQ(render(), wholeFrame) << "a still picture gives the same frame again";

    ASSERT_TRUE(session.setParameter(index("Direction"), elementValue("Direction", "Right")));
    const std::vector<uint8_t> right = render();
    EXPECT_GT(differingBytes(right, wholeFrame), right.size() / 20) << "streaks to the right look different";

    ASSERT_TRUE(session.setParameter(index("Streak Length"), 0.8f));
    EXPECT_EQ(session.display(index("Streak Length")), "80 %");
    EXPECT_FLOAT_EQ(session.parameter(index("Streak Length")), 0.8f);

    session.resetToDefaults();
    for (uint32_t i = 0; i < session.parameterValues().size(); ++i)
        EXPECT_FLOAT_EQ(session.parameter(i), session.description().parameters[i].defaultValue)
            << session.description().parameters[i].name;
    EXPECT_EQ(session.display(index("Streak Length")), "55 %");
    ASSERT_TRUE(session.applySettings({{"Person", "Whole Frame"}}, &error)) << error;
    EXPECT_EQ(render(), wholeFrame) << "back at the defaults, the picture is the first one again";

    EXPECT_EQ(logLinesWith("left the GL state"), stateReportsBefore) << "the plugin hands back default GL state";
}

// The slider units come from the plugin's own texts; learning them leaves every
// value as it was. Typed into a percent slider, 20 means 20 %.
TEST_F(LiveSessionTest, SlidersLearnTheUnitTheirTextsShow) {
    std::string error;
    ASSERT_TRUE(session.open(PRODUCT_PLUGIN, 64, 48, true, &error)) << error;
    const fxhost::DisplayUnit& streak = session.unit(index("Streak Length"));
    ASSERT_TRUE(streak.known);
    EXPECT_EQ(streak.atZero, 0.0);
    EXPECT_EQ(streak.atOne, 100.0);
    EXPECT_EQ(streak.format(), "%.0f %%");
    EXPECT_FLOAT_EQ(streak.value(20.0), 0.2f);
    ASSERT_TRUE(session.setParameter(index("Streak Length"), streak.value(20.0)));
    EXPECT_EQ(session.display(index("Streak Length")), "20 %");
    EXPECT_EQ(session.unit(index("Low Cut")).format(), "%.0f");  // shown without a sign
    EXPECT_FALSE(session.unit(index("Direction")).known);         // an option has no unit
    // --set reads the same unit, as fxrender's does.
    ASSERT_TRUE(session.applySettings({{"Streak Length", "80%"}, {"Low Cut", "40"}}, &error)) << error;
    EXPECT_EQ(session.display(index("Streak Length")), "80 %");
    EXPECT_EQ(session.display(index("Low Cut")), "40");
    ASSERT_TRUE(session.applySettings({{"Streak Length", "20"}, {"Low Cut", "33"}}, &error)) << error;
    for (uint32_t i = 0; i < session.parameterValues().size(); ++i) {
        if (i == index("Streak Length")) continue;
        EXPECT_FLOAT_EQ(session.parameter(i), session.description().parameters[i].defaultValue)
            << session.description().parameters[i].name;
    }
}

TEST_F(LiveSessionTest, ResizeRendersAtTheNewSizeAndGpuTimeArrives) {
    std::string error;
    ASSERT_TRUE(session.open(PRODUCT_PLUGIN, 160, 120, false, &error)) << error;
    ASSERT_TRUE(session.resize(96, 64));
    EXPECT_EQ(session.width(), 96);
    EXPECT_EQ(session.height(), 64);
    const std::vector<uint8_t> pixels = render(3);
    ASSERT_EQ(pixels.size(), size_t(96 * 64 * 4));
    size_t opaque = 0;
    for (size_t i = 3; i < pixels.size(); i += 4) opaque += pixels[i] == 255;
    EXPECT_GT(opaque, pixels.size() / 8) << "the plugin drew over the whole new size";

    // The timer's queries say when their result is there; nothing signals it.
    double gpu = -1;
    EXPECT_TRUE(fxtest::eventually([&] {
        glFinish();
        return (gpu = session.takePluginGpuSeconds()) >= 0;
    }));
    EXPECT_GT(gpu, 0.0);
    EXPECT_LT(gpu, 10.0);
}

TEST_F(LiveSessionTest, StateLeftChangedIsReportedOnce) {
    std::string error;
    ASSERT_TRUE(session.open(PRODUCT_PLUGIN, 64, 48, true, &error)) << error;
    const size_t before = logLinesWith("left the GL state changed");
    // What the check sees after a call is what the host must get back; here a
    // texture stays bound on unit 3 across the calls.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
    for (int i = 0; i < 3; ++i) session.setParameter(index("Neon"), 0.1f * float(i));
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(logLinesWith("left the GL state changed"), before + 1);
    EXPECT_EQ(logLinesWith("texture unit 3 2D binding"), 1u);
}

TEST_F(LiveSessionTest, WhatCannotBeShownIsRefused) {
    const struct {
        const char* plugin;
        std::vector<std::pair<std::string, std::string>> settings;
        const char* message;
    } cases[] = {
        {NOT_A_PLUGIN, {}, "is not an FFGL plugin: it has no plugMain"},
        {"/nonexistent/plugin.so", {}, "cannot load '/nonexistent/plugin.so'"},
        {PRODUCT_PLUGIN, {{"Sharpness", "1"}}, "the plugin has no parameter 'Sharpness'"},
        {PRODUCT_PLUGIN, {{"Direction", "Sideways"}}, "'Sideways' is not a value of 'Direction'"},
    };
    for (const auto& c : cases) {
        std::string error;
        const bool opened = session.open(c.plugin, 64, 48, true, &error);
        const bool applied = opened && session.applySettings(c.settings, &error);
        EXPECT_FALSE(applied) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(session.isOpen(), opened);
        session.close();
    }
}

// The probe effect records the frame context the shell hands it: what the session
// sends (beat, size, input, its own framebuffer) arrives as a host sends it.
TEST_F(LiveSessionTest, BeatSizeAndFramebufferReachThePlugin) {
    std::string error;
    ASSERT_TRUE(session.open(PROBE_PLAIN_PLUGIN, 80, 60, true, &error)) << error;
    // The session's copy, held here too so that the probe outlives the session.
    std::unique_ptr<void, int (*)(void*)> library(dlopen(PROBE_PLAIN_PLUGIN, RTLD_NOW | RTLD_NOLOAD), dlclose);
    ASSERT_TRUE(library);
    auto probeState = reinterpret_cast<ProbeStateFunction>(dlsym(library.get(), kProbeStateSymbol));
    ASSERT_TRUE(probeState);
    ProbeState& probe = *probeState();
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    std::copy(colour, colour + 4, probe.renderColour);

    session.setBeat(133.0f, 0.25f);
    ASSERT_TRUE(session.resize(40, 30));
    const std::vector<uint8_t> pixels = render(1);
    EXPECT_FLOAT_EQ(probe.lastFrame.bpm, 133.0f);
    EXPECT_FLOAT_EQ(probe.lastFrame.barPhase, 0.25f);
    EXPECT_EQ(probe.lastFrame.width, 40);
    EXPECT_EQ(probe.lastFrame.height, 30);
    EXPECT_EQ(probe.lastFrame.inputTexture, input.record.handle);
    EXPECT_EQ(probe.lastFrame.hostFbo, session.outputFramebuffer().fbo);
    ASSERT_EQ(pixels.size(), size_t(40 * 30 * 4));
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255) << "the probe's colour fills the session's framebuffer";
    EXPECT_EQ(pixels[pixels.size() - 3], 255);

    // InitGL failing is a refusal, not a crash.
    session.close();
    probe.failInitGL = true;
    EXPECT_FALSE(session.open(PROBE_PLAIN_PLUGIN, 80, 60, true, &error));
    EXPECT_NE(error.find("cannot be instantiated"), std::string::npos) << error;
    probe.failInitGL = false;
}

}  // namespace
