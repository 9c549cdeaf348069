// The instance's viewport as hosts hand it over: a slot at an offset in a larger
// framebuffer is drawn into and nothing outside it, whether the slot comes with
// the instance or with a resize; and a viewport of any size, however absurd,
// keeps every target the plugins make within a working size.
#include "tests/plugin/PluginHost.h"

#include <GL/glew.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using fxtest::loadPlugin;

constexpr int kHostWidth = 512, kHostHeight = 288;
constexpr ffgl::Viewport kSlot{64, 32, 256, 144};
constexpr uint32_t kProductMix = 8, kProductPerson = 9;
constexpr float kInputAlpha = 2.0f;  // the mask comes from the input: no worker timing in the picture
constexpr uint8_t kHostColour[4] = {51, 102, 153, 255};

std::vector<uint8_t> slotPattern() {
    std::vector<uint8_t> pixels(size_t(kSlot.width) * kSlot.height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7 + i / 1024) % 256);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return pixels;
}

bool insideSlot(int x, int y) {
    return x >= int(kSlot.x) && x < int(kSlot.x + kSlot.width) && y >= int(kSlot.y) &&
           y < int(kSlot.y + kSlot.height);
}

struct SlotCoverage {
    int changedOutside = 0;  // pixels outside the slot that are not the host's colour
    int unchangedInside = 0;  // pixels inside the slot that still are
    int differentFromInput = 0;  // pixels inside the slot that are not the input's
};

SlotCoverage coverage(const std::vector<uint8_t>& picture, const std::vector<uint8_t>& input) {
    SlotCoverage c;
    for (int y = 0; y < kHostHeight; ++y)
        for (int x = 0; x < kHostWidth; ++x) {
            const uint8_t* p = &picture[(size_t(y) * kHostWidth + x) * 4];
            const bool hostColour = std::equal(p, p + 4, kHostColour);
            if (!insideSlot(x, y)) {
                c.changedOutside += hostColour ? 0 : 1;
                continue;
            }
            c.unchangedInside += hostColour ? 1 : 0;
            const uint8_t* q = &input[(size_t(y - kSlot.y) * kSlot.width + (x - kSlot.x)) * 4];
            c.differentFromInput += std::equal(p, p + 4, q) ? 0 : 1;
        }
    return c;
}

class OffsetViewport : public fxtest::PluginHostTest {
protected:
    void SetUp() override {
        PluginHostTest::SetUp();
        ASSERT_TRUE(output.create(kHostWidth, kHostHeight));
        ASSERT_TRUE(input.create(int(kSlot.width), int(kSlot.height), int(kSlot.width), int(kSlot.height),
                                 pattern.data()));
    }
    void TearDown() override {
        input.release();
        output.release();
    }

    std::vector<uint8_t> pattern = slotPattern();
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
};

TEST_F(OffsetViewport, DrawsIntoTheSlotAndNothingElse) {
    struct Case {
        const char* name;
        bool resized;  // made at the origin, then resized to the slot
        float mix;
    };
    const Case cases[] = {
        {"made in the slot, pass-through", false, 0.0f},
        {"made in the slot, effect", false, 1.0f},
        {"resized to the slot, pass-through", true, 0.0f},
        {"resized to the slot, effect", true, 1.0f},
    };
    fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear(kHostColour[0] / 255.0f, kHostColour[1] / 255.0f, kHostColour[2] / 255.0f, 1.0f);
        const ffgl::Viewport made = c.resized ? ffgl::Viewport{0, 0, kSlot.width, kSlot.height} : kSlot;
        void* instance = plugin.instantiate(made);
        ASSERT_NE(instance, nullptr);
        if (c.resized) {
            EXPECT_EQ(plugin.resize(instance, kSlot), ffgl::kSuccess);
        }
        EXPECT_EQ(plugin.setParameter(instance, kProductPerson, kInputAlpha), ffgl::kSuccess);
        EXPECT_EQ(plugin.setParameter(instance, kProductMix, c.mix), ffgl::kSuccess);
        fxhost::Frame frame(input, output);
        glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
        glViewport(0, 0, kHostWidth, kHostHeight);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(plugin.process(instance, &frame.record), ffgl::kSuccess);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(plugin.deinstantiate(instance), ffgl::kSuccess);

        const SlotCoverage got = coverage(output.readPixels(), pattern);
        EXPECT_EQ(got.changedOutside, 0);
        if (c.mix == 0.0f) {
            EXPECT_EQ(got.differentFromInput, 0) << "the pass-through copies the input into the slot";
        } else {
            const int slotPixels = int(kSlot.width * kSlot.height);
            EXPECT_LT(got.unchangedInside, slotPixels / 10) << "the effect covers the slot";
            EXPECT_GT(got.differentFromInput, slotPixels / 10) << "the effect changes the picture";
        }
    }
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
}

// The largest level-0 side of any 2D texture in the context: the plugins' targets
// and the host's own small ones.
int largestTextureSide() {
    int largest = 0;
    for (GLuint name = 1; name < 4096; ++name) {
        if (!glIsTexture(name)) continue;
        glBindTexture(GL_TEXTURE_2D, name);
        if (glGetError() != GL_NO_ERROR) continue;  // a texture of another target
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        largest = std::max({largest, int(width), int(height)});
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return largest;
}

class HugeViewport : public fxtest::PluginHostTest {};

// The product's person mask is the largest working target any effect has.
constexpr int kLargestWorkingSide = 1280;
constexpr int kSmallSide = 64;

TEST_F(HugeViewport, KeepsEveryTargetWithinTheWorkingSize) {
    struct Plugin {
        const char* name;
        const char* path;
        uint32_t setting, settingValue;  // the analysis view shows its blur; the product reads the input's alpha
    };
    const Plugin plugins[] = {
        {"analysis view, blur", ANALYSIS_VIEW_PLUGIN, 0, 1},
        {"product", PRODUCT_PLUGIN, kProductPerson, uint32_t(kInputAlpha)},
    };
    const ffgl::Viewport viewports[] = {
        {0, 0, 65536, 65536},
        {0, 0, 2147483647u, 1},
        {0, 0, 1, 2147483647u},
        {0, 0, 16385, 16},
    };
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    const std::vector<uint8_t> pixels(size_t(kSmallSide) * kSmallSide * 4, 200);
    ASSERT_TRUE(output.create(kSmallSide, kSmallSide));
    ASSERT_TRUE(input.create(kSmallSide, kSmallSide, kSmallSide, kSmallSide, pixels.data()));
    const int hostLargest = largestTextureSide();
    for (const Plugin& p : plugins) {
        fxhost::Plugin& plugin = loadPlugin(p.path);
        for (const ffgl::Viewport& viewport : viewports) {
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(viewport.width) + " x " +
                         std::to_string(viewport.height));
            void* instance = plugin.instantiate(viewport);
            ASSERT_NE(instance, nullptr);
            EXPECT_EQ(plugin.setParameter(instance, p.setting, float(p.settingValue)), ffgl::kSuccess);
            output.clear(0, 0, 0, 0);
            fxhost::Frame frame(input, output);
            glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
            for (int i = 0; i < 2; ++i) EXPECT_EQ(plugin.process(instance, &frame.record), ffgl::kSuccess);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            EXPECT_LE(largestTextureSide(), std::max(kLargestWorkingSide, hostLargest));
            const std::vector<uint8_t> picture = output.readPixels();
            EXPECT_NE(std::count(picture.begin(), picture.end(), uint8_t(0)), std::ptrdiff_t(picture.size()))
                << "the frame is drawn";
            EXPECT_EQ(plugin.deinstantiate(instance), ffgl::kSuccess);
        }
    }
    input.release();
    output.release();
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
}

}  // namespace
