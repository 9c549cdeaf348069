// FxPlugin driven directly in the orders a host's interface never produces
// itself: frames before set-up and after tear-down, tear-down twice, set-up again.
#include "host/GlContext.h"
#include "host/GlStateCheck.h"
#include "host/HostTextures.h"
#include "plugin/ActiveEffect.h"
#include "plugin/FxPlugin.h"
#include "tests/plugin/Probe.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" ProbeState* fxProbeState();

namespace {

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        const char* reason = nullptr;
        ASSERT_TRUE(fxhost::ensureGlContext(&reason) && fxhost::ensureGlew()) << (reason ? reason : "GLEW");
        ASSERT_TRUE(output.create(32, 32));
        ASSERT_TRUE(input.create(32, 32, 32, 32, nullptr));
        output.clear(0.2f, 0.4f, 0.6f, 0.8f);
        before = output.readPixels();
    }
    void TearDown() override {
        input.release();
        output.release();
    }

    ffgl::Result frame(fx::FxPlugin& plugin) {
        fxhost::Frame f(input, output);
        return plugin.ProcessOpenGL(&f.record);
    }
    void expectNothingDrawn() {
        EXPECT_EQ(output.readPixels(), before);
        EXPECT_EQ(fxhost::glStateProblems(), "");
    }

    const ffgl::Viewport viewport{0, 0, 32, 32};
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    std::vector<uint8_t> before;
};

TEST_F(Lifecycle, FramesOutsideSetUpFailAndDrawNothing) {
    fx::FxPlugin plugin(fx::kActiveClock);
    EXPECT_EQ(frame(plugin), ffgl::kFailure);  // before InitGL
    expectNothingDrawn();

    ASSERT_EQ(plugin.InitGL(&viewport), ffgl::kSuccess);
    EXPECT_EQ(plugin.DeInitGL(), ffgl::kSuccess);
    EXPECT_EQ(frame(plugin), ffgl::kFailure);  // after DeInitGL
    expectNothingDrawn();
    EXPECT_EQ(plugin.DeInitGL(), ffgl::kSuccess);  // twice is harmless
    EXPECT_EQ(fxhost::glStateProblems(), "");
}

TEST_F(Lifecycle, SetUpAgainAfterTearDown) {
    fx::FxPlugin plugin(fx::kActiveClock);
    const int renders = fxProbeState()->renderCalls;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(plugin.InitGL(&viewport), ffgl::kSuccess);
        EXPECT_EQ(frame(plugin), ffgl::kSuccess);
        EXPECT_EQ(plugin.DeInitGL(), ffgl::kSuccess);
    }
    EXPECT_EQ(fxProbeState()->renderCalls, renders + 2);
    EXPECT_EQ(fxhost::glStateProblems(), "");
}

TEST_F(Lifecycle, TearDownWithoutSetUpIsHarmless) {
    fx::FxPlugin plugin(fx::kActiveClock);
    EXPECT_EQ(plugin.DeInitGL(), ffgl::kSuccess);
    EXPECT_EQ(fxhost::glStateProblems(), "");
}

}  // namespace
