// Hosts call plugins with whatever GL state their own rendering or the previous
// plugin left. Set-up, frames and tear-down of the product plugin, each entered
// with one kind of hostile state (and with all of them at once), must draw what
// they draw from a clean state, and every call must hand back default state and
// the host's own viewport, clear colour, framebuffers and sRGB writes as they
// were (checked by the test host after each call).
#include "tests/plugin/PluginHost.h"

#include <GL/glew.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using fxtest::Instance;

constexpr int kWidth = 64, kHeight = 48;
constexpr uint32_t kMixIndex = 8, kPersonIndex = 9;
constexpr float kInputAlpha = 2.0f;  // the mask comes from the input: no worker timing in the picture

// What real hosts render into and the test host's framebuffer lacks: an sRGB
// colour buffer, and depth and stencil that state left enabled would test against.
struct HostileFramebuffer {
    GLuint fbo = 0, colour = 0, depthStencil = 0;

    bool create() {
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return complete;
    }
    void release() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &depthStencil);
        glDeleteTextures(1, &colour);
    }
    // Clears colour to grey, depth to the near plane and stencil to 0.
    void clear() const {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClearDepth(0.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    std::vector<uint8_t> readPixels() const {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }
};

// GL objects a hostile host leaves bound.
struct HostObjects {
    GLuint buffer = 0, sampler = 0, framebuffer = 0, colour = 0;
    void create() {
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
        glBufferData(GL_COPY_WRITE_BUFFER, 1 << 20, nullptr, GL_STATIC_DRAW);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        // A mipmap filter on textures without mipmaps samples black.
        glGenSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    }
    void release() {
        glDeleteBuffers(1, &buffer);
        glDeleteSamplers(1, &sampler);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &colour);
    }
};

struct HostileState {
    const char* name;
    std::function<void(const HostObjects&)> apply;
};

const HostileState kStates[] = {
    {"scissor box",
     [](const HostObjects&) {
         glEnable(GL_SCISSOR_TEST);
         glScissor(3, 4, 5, 6);
     }},
    {"depth test",
     [](const HostObjects&) {
         glEnable(GL_DEPTH_TEST);
         glDepthFunc(GL_NEVER);
         glDepthMask(GL_FALSE);
     }},
    {"stencil test",
     [](const HostObjects&) {
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_EQUAL, 1, 0xFF);
     }},
    {"face culling",
     [](const HostObjects&) {
         glEnable(GL_CULL_FACE);
         glCullFace(GL_FRONT_AND_BACK);
         glFrontFace(GL_CW);
     }},
    {"colour mask", [](const HostObjects&) { glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE); }},
    {"sRGB writes", [](const HostObjects&) { glEnable(GL_FRAMEBUFFER_SRGB); }},
    {"blending",
     [](const HostObjects&) {
         glEnable(GL_BLEND);
         glBlendFunc(GL_ZERO, GL_ONE);
         glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
     }},
    {"logic op and wireframe",
     [](const HostObjects&) {
         glEnable(GL_COLOR_LOGIC_OP);
         glLogicOp(GL_INVERT);
         glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
     }},
    {"pixel unpack buffer and row length",
     [](const HostObjects& o) {
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, o.buffer);
         glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
         glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
         glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3);
     }},
    {"pixel pack buffer and row length",
     [](const HostObjects& o) {
         glBindBuffer(GL_PIXEL_PACK_BUFFER, o.buffer);
         glPixelStorei(GL_PACK_ROW_LENGTH, 300);
         glPixelStorei(GL_PACK_SKIP_ROWS, 2);
     }},
    {"sampler objects on the units",
     [](const HostObjects& o) {
         for (GLuint unit = 0; unit < 8; ++unit) glBindSampler(unit, o.sampler);
     }},
    {"another unit active", [](const HostObjects&) { glActiveTexture(GL_TEXTURE5); }},
    // The host's own state, which the plugin hands back as it found it.
    {"viewport elsewhere", [](const HostObjects&) { glViewport(5, 7, 33, 21); }},
    {"clear colour", [](const HostObjects&) { glClearColor(1, 0, 0, 1); }},
    {"read framebuffer of its own",
     [](const HostObjects& o) { glBindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffer); }},
    {"draw framebuffer of its own",
     [](const HostObjects& o) { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, o.framebuffer); }},
};

class HostileEntryState : public fxtest::PluginHostTest {
protected:
    void SetUp() override {
        PluginHostTest::SetUp();
        ASSERT_TRUE(output.create());
        objects.create();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 7 + i / 256) % 256);
        for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = uint8_t(i % 512 < 256 ? 255 : 40);
        ASSERT_TRUE(input.create(kWidth, kHeight, 128, 64, pixels.data()));
    }
    void TearDown() override {
        input.release();
        objects.release();
        output.release();
    }

    // Instantiates, renders three frames and deletes the instance, with the
    // state made hostile before each of those calls; the picture drawn.
    std::vector<uint8_t> render(float mix, const std::function<void()>& makeHostile) {
        fxhost::Plugin& plugin = fxtest::loadPlugin(PRODUCT_PLUGIN);
        output.clear();
        {
            makeHostile();
            Instance instance(plugin, kWidth, kHeight);
            EXPECT_TRUE(instance);
            if (!instance) return {};
            EXPECT_EQ(plugin.setParameter(instance.get(), kPersonIndex, kInputAlpha), ffgl::kSuccess);
            EXPECT_EQ(plugin.setParameter(instance.get(), kMixIndex, mix), ffgl::kSuccess);
            ffgl::TextureRecord* inputs[1] = {&input.record};
            const ffgl::ProcessRecord record{1, inputs, output.fbo};
            for (int frame = 0; frame < 3; ++frame) {
                glBindFramebuffer(GL_FRAMEBUFFER, output.fbo);  // as a host does
                makeHostile();
                EXPECT_EQ(plugin.process(instance.get(), &record), ffgl::kSuccess);
            }
            makeHostile();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 0);
        glDisable(GL_FRAMEBUFFER_SRGB);
        return output.readPixels();  // the plugin left default state, which the read relies on
    }

    HostileFramebuffer output;
    HostObjects objects;
    fxhost::InputTexture input;
};

TEST_F(HostileEntryState, DrawsAsFromACleanStateAndHandsBackDefaultState) {
    for (const float mix : {1.0f, 0.0f}) {
        SCOPED_TRACE(mix == 0.0f ? "pass-through" : "effect");
        const std::vector<uint8_t> clean = render(mix, [] {});
        ASSERT_EQ(render(mix, [] {}), clean);  // the comparison below needs a repeatable picture
        for (const HostileState& state : kStates) {
            SCOPED_TRACE(state.name);
            EXPECT_EQ(render(mix, [&] { state.apply(objects); }), clean);
        }
        SCOPED_TRACE("all at once");
        EXPECT_EQ(render(mix,
                         [&] {
                             for (const HostileState& state : kStates) state.apply(objects);
                         }),
                  clean);
    }
    EXPECT_TRUE(fxtest::logLines().empty()) << fxtest::logLines().front();
}

}  // namespace
