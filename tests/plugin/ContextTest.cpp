// Instances of the product plugin in the contexts hosts really use: a context
// destroyed under a live instance and another made after it, set-up on a loader
// context with frames on a render context that shares with it, and a context
// that shares nothing with the instance's. Pictures are compared with those of a
// reference instance in the process context, frame for frame on the host's
// clock; the GL state (and error) of whichever context is current is checked
// after every call.
#include "host/GlContext.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/HostContexts.h"
#include "tests/plugin/PluginHost.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using fxtest::HostContext;
using fxtest::Instance;

constexpr int kWidth = 96, kHeight = 64;
constexpr double kFrameSeconds = 1.0 / 30.0;

std::vector<uint8_t> testPattern() {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
            p[0] = uint8_t(x * 2);
            p[1] = uint8_t(y * 3);
            p[2] = uint8_t(255 - x - y);
            p[3] = 255;
        }
    return pixels;
}

// Where an instance draws: its input and output, in the context current when made.
struct Slot {
    fxhost::InputTexture input;
    fxhost::HostFramebuffer output;

    bool create() { return input.create(kWidth, kHeight, 128, 64, testPattern().data()) && output.create(kWidth, kHeight); }
    void release() {
        input.release();
        output.release();
    }
};

class Contexts : public fxtest::PluginHostTest {
protected:
    void SetUp() override {
        // Exact frames: every instance runs on the clock the test gives it, so that
        // two instances fed the same frames draw the same pixels.
        setenv("FX_EXACT_FRAMES", "1", 1);
        PluginHostTest::SetUp();
        ASSERT_TRUE(reference.create());
        referenceInstance.emplace(plugin(), kWidth, kHeight);
        ASSERT_TRUE(*referenceInstance);
    }
    void TearDown() override {
        fxhost::ensureGlContext();
        referenceInstance.reset();
        reference.release();
        unsetenv("FX_EXACT_FRAMES");
    }

    static fxhost::Plugin& plugin() { return fxtest::loadPlugin(PRODUCT_PLUGIN); }

    static uint32_t frame(void* instance, Slot& slot, int index) {
        EXPECT_EQ(plugin().setTime(instance, index * kFrameSeconds), ffgl::kSuccess);
        fxhost::Frame f(slot.input, slot.output);
        return plugin().process(instance, &f.record);
    }

    // Frame `index` of the reference instance, drawn in the process context; the
    // context current before is current again after.
    std::vector<uint8_t> referencePicture(int index, const HostContext* backTo) {
        fxhost::ensureGlContext();
        EXPECT_EQ(frame(referenceInstance->get(), reference, index), ffgl::kSuccess);
        std::vector<uint8_t> pixels = reference.output.readPixels();
        if (backTo) {
            EXPECT_TRUE(backTo->makeCurrent());
        }
        return pixels;
    }

    Slot reference;
    std::optional<Instance> referenceInstance;
};

// The largest difference of a channel between two pictures, with the mean in the
// message when they differ.
::testing::AssertionResult samePicture(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    int most = 0;
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const int difference = std::abs(int(got[i]) - int(want[i]));
        most = std::max(most, difference);
        sum += difference;
    }
    if (most == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pictures differ by up to " << most << ", on average by "
                                         << sum / double(got.size()) << " (of 255)";
}

// Context A is destroyed with instance X alive; instance Y is made in a new
// context B (whose handle may well be A's again); X is deinstantiated with B
// current. X's teardown must leave Y's objects alone.
TEST_F(Contexts, TeardownAfterALostContextLeavesTheNextInstancesObjects) {
    HostContext contextA(HostContext::Shares::Nothing);
    ASSERT_TRUE(contextA && contextA.makeCurrent());
    std::optional<Instance> x;
    x.emplace(plugin(), kWidth, kHeight);
    ASSERT_TRUE(*x);
    {
        Slot slotA;
        ASSERT_TRUE(slotA.create());
        EXPECT_EQ(frame(x->get(), slotA, 0), ffgl::kSuccess);
        slotA.release();
    }
    contextA.destroy();

    HostContext contextB(HostContext::Shares::Nothing);
    ASSERT_TRUE(contextB && contextB.makeCurrent());
    Slot slotB;
    ASSERT_TRUE(slotB.create());
    std::optional<Instance> y;
    y.emplace(plugin(), kWidth, kHeight);
    ASSERT_TRUE(*y);
    int index = 0;
    for (; index < 3; ++index) {
        ASSERT_EQ(frame(y->get(), slotB, index), ffgl::kSuccess);
        EXPECT_TRUE(samePicture(slotB.output.readPixels(), referencePicture(index, &contextB))) << "frame " << index;
    }
    EXPECT_NE(slotB.output.readPixels(), testPattern()) << "the effect drew nothing of its own";

    const fxtest::GlObjects withY = fxtest::liveGlObjects();
    x.reset();  // deinstantiated with B current
    EXPECT_EQ(fxtest::liveGlObjects(), withY);
    for (; index < 8; ++index) {
        ASSERT_EQ(frame(y->get(), slotB, index), ffgl::kSuccess);
        EXPECT_TRUE(samePicture(slotB.output.readPixels(), referencePicture(index, &contextB))) << "frame " << index;
    }
    y.reset();
    slotB.release();
}

// The instance is set up in the loader context (the process context here) and
// draws in a render context that shares objects with it, into the render
// context's own framebuffer; then it is torn down in the loader context again.
TEST_F(Contexts, FramesOnARenderContextThatSharesWithTheLoader) {
    Instance x(plugin(), kWidth, kHeight);  // set up in the loader context
    ASSERT_TRUE(x);
    fxhost::InputTexture input;  // shared textures, made by the loader
    ASSERT_TRUE(input.create(kWidth, kHeight, 128, 64, testPattern().data()));

    HostContext render(HostContext::Shares::WithProcessContext);
    ASSERT_TRUE(render && render.makeCurrent());
    Slot slot;
    ASSERT_TRUE(slot.output.create(kWidth, kHeight));
    slot.input.record = input.record;
    for (int index = 0; index < 5; ++index) {
        ASSERT_EQ(frame(x.get(), slot, index), ffgl::kSuccess);
        EXPECT_TRUE(samePicture(slot.output.readPixels(), referencePicture(index, &render))) << "frame " << index;
    }
    EXPECT_NE(slot.output.readPixels(), testPattern()) << "the effect drew nothing of its own";
    slot.output.release();

    fxhost::ensureGlContext();
    input.release();
}

// An instance asked to draw in, and then deinstantiated in, a context that
// shares nothing with its own: each frame there fails and draws nothing, the
// reason is logged once, and the teardown deletes none of that context's objects.
TEST_F(Contexts, AContextThatSharesNothingIsRefusedAndKeepsItsObjects) {
    std::optional<Instance> x;
    x.emplace(plugin(), kWidth, kHeight);
    ASSERT_TRUE(*x);
    Slot own;
    ASSERT_TRUE(own.create());
    ASSERT_EQ(frame(x->get(), own, 0), ffgl::kSuccess);

    HostContext other(HostContext::Shares::Nothing);
    ASSERT_TRUE(other && other.makeCurrent());
    std::vector<GLuint> textures(64), framebuffers(32);
    glGenTextures(GLsizei(textures.size()), textures.data());
    for (GLuint texture : textures) glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(GLsizei(framebuffers.size()), framebuffers.data());
    for (GLuint framebuffer : framebuffers) glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    Slot there;
    ASSERT_TRUE(there.create());
    there.output.clear(0.0f, 0.5f, 1.0f, 1.0f);
    const std::vector<uint8_t> cleared = there.output.readPixels();

    fxtest::logLines().clear();
    for (int index = 1; index < 3; ++index) {
        EXPECT_EQ(frame(x->get(), there, index), ffgl::kFailure);
        EXPECT_EQ(there.output.readPixels(), cleared) << "frame " << index;
    }
    ASSERT_EQ(fxtest::logLines().size(), 1u);
    EXPECT_NE(fxtest::logLines()[0].find("draws nothing in this context"), std::string::npos) << fxtest::logLines()[0];

    // Its own context still serves it.
    ASSERT_TRUE(fxhost::ensureGlContext());
    for (int index = 3; index < 5; ++index) {
        ASSERT_EQ(frame(x->get(), own, index), ffgl::kSuccess);
        EXPECT_TRUE(samePicture(own.output.readPixels(), referencePicture(index, nullptr))) << "frame " << index;
    }

    ASSERT_TRUE(other.makeCurrent());
    x.reset();
    int texturesLeft = 0, framebuffersLeft = 0;
    for (GLuint texture : textures) texturesLeft += glIsTexture(texture) ? 1 : 0;
    for (GLuint framebuffer : framebuffers) framebuffersLeft += glIsFramebuffer(framebuffer) ? 1 : 0;
    EXPECT_EQ(texturesLeft, 64);
    EXPECT_EQ(framebuffersLeft, 32);
    glDeleteTextures(GLsizei(textures.size()), textures.data());
    glDeleteFramebuffers(GLsizei(framebuffers.size()), framebuffers.data());
    there.release();
    fxhost::ensureGlContext();
    own.release();
}

}  // namespace
