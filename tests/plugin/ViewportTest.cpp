// The instance's viewport as hosts hand it over: a slot at an offset in a larger
// framebuffer is drawn into and nothing outside it, whether the slot comes with
// the instance or with a resize.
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

}  // namespace
