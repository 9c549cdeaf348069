// Input textures as hosts get them wrong: a name of another target, a texture
// with no image, and records whose sizes are nonsense. Each frame is refused
// with the failure code, one log line tells why (once per instance), nothing is
// drawn and no GL error is left. And a texture the host left with a mipmap
// filter and no mipmaps is read through the plugin's own filtering.
#include "tests/plugin/PluginHost.h"

#include <GL/glew.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using fxtest::Instance;
using fxtest::loadPlugin;
using fxtest::logLines;

constexpr int kWidth = 64, kHeight = 48;
constexpr uint32_t kMixIndex = 8, kPersonIndex = 9;
constexpr float kInputAlpha = 2.0f;  // the mask comes from the input: no worker timing in the picture

std::vector<uint8_t> picture() {
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 11 + i / 512) % 256);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    return pixels;
}

// A texture name made by `make` (bound to its target there), with its record.
struct OddInput {
    const char* name;
    std::function<GLuint()> make;
    ffgl::TextureRecord sizes;  // handle filled in from make
};

GLuint textureOf(GLenum target, const std::function<void()>& define) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(target, id);
    define();
    glBindTexture(target, 0);
    return id;
}

GLuint plainTexture() {
    return textureOf(GL_TEXTURE_2D, [] {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    });
}

constexpr uint32_t kW = kWidth, kH = kHeight;

const OddInput kOddInputs[] = {
    {"rectangle texture",
     [] {
         return textureOf(GL_TEXTURE_RECTANGLE, [] {
             glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         });
     },
     {kW, kH, kW, kH, 0}},
    {"3D texture",
     [] {
         return textureOf(GL_TEXTURE_3D, [] {
             glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, kWidth, kHeight, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
         });
     },
     {kW, kH, kW, kH, 0}},
    {"2D texture without an image", [] { return textureOf(GL_TEXTURE_2D, [] {}); }, {kW, kH, kW, kH, 0}},
    {"width 0", plainTexture, {0, kH, kW, kH, 0}},
    {"height 0", plainTexture, {kW, 0, kW, kH, 0}},
    {"width -1", plainTexture, {0xFFFFFFFFu, kH, 0xFFFFFFFFu, kH, 0}},
    {"height -1", plainTexture, {kW, 0xFFFFFFFFu, kW, 0xFFFFFFFFu, 0}},
    {"width 65536", plainTexture, {65536, kH, 65536, kH, 0}},
    {"hardware narrower than the used width", plainTexture, {kW, kH, kW / 2, kH, 0}},
    {"hardware lower than the used height", plainTexture, {kW, kH, kW, kH - 1, 0}},
};

class InputRecords : public fxtest::PluginHostTest {
protected:
    void SetUp() override {
        PluginHostTest::SetUp();
        ASSERT_TRUE(output.create(kWidth, kHeight));
    }
    void TearDown() override { output.release(); }

    // Three frames of `record` on a new instance, the mix given; the results.
    std::vector<uint32_t> render(ffgl::TextureRecord& record, float mix) {
        fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
        Instance instance(plugin, kWidth, kHeight);
        EXPECT_TRUE(instance);
        if (!instance) return {};
        EXPECT_EQ(plugin.setParameter(instance.get(), kPersonIndex, kInputAlpha), ffgl::kSuccess);
        EXPECT_EQ(plugin.setParameter(instance.get(), kMixIndex, mix), ffgl::kSuccess);
        ffgl::TextureRecord* inputs[1] = {&record};
        const ffgl::ProcessRecord frame{1, inputs, output.fbo};
        std::vector<uint32_t> results;
        for (int i = 0; i < 3; ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);
            results.push_back(plugin.process(instance.get(), &frame));
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return results;
    }

    fxhost::HostFramebuffer output;
};

TEST_F(InputRecords, OddInputsAreRefusedOnceLoggedAndDrawNothing) {
    const std::vector<uint32_t> refused(3, ffgl::kFailure);
    for (const OddInput& odd : kOddInputs) {
        for (const float mix : {1.0f, 0.0f}) {
            SCOPED_TRACE(std::string(odd.name) + (mix == 0.0f ? ", pass-through" : ", effect"));
            logLines().clear();
            ffgl::TextureRecord record = odd.sizes;
            record.handle = odd.make();
            output.clear(0.2f, 0.4f, 0.6f, 1.0f);
            const std::vector<uint8_t> before = output.readPixels();
            EXPECT_EQ(render(record, mix), refused);
            EXPECT_EQ(output.readPixels(), before) << "nothing is drawn";
            EXPECT_EQ(logLines().size(), 1u) << "one line for the instance";
            glDeleteTextures(1, &record.handle);
        }
    }
}

TEST_F(InputRecords, AMipmapFilterWithoutMipmapsReadsThePicture) {
    const std::vector<uint8_t> pixels = picture();
    fxhost::InputTexture input;
    ASSERT_TRUE(input.create(kWidth, kHeight, kWidth, kHeight, pixels.data()));
    glBindTexture(GL_TEXTURE_2D, input.record.handle);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);  // GL's default
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);

    EXPECT_EQ(render(input.record, 0.0f), std::vector<uint32_t>(3, ffgl::kSuccess));
    EXPECT_EQ(output.readPixels(), pixels) << "the pass-through copies the picture";

    glBindTexture(GL_TEXTURE_2D, input.record.handle);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(filter, GL_NEAREST_MIPMAP_LINEAR) << "the host's texture keeps its own filter";
    input.release();
    EXPECT_TRUE(logLines().empty()) << logLines().front();
}

}  // namespace
