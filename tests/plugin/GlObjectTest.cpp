// Steady-state frames create no GL object: after warm-up, frames of the product
// plugin make no texture, framebuffer, buffer, vertex array, shader or program.
// Fence sync objects are not counted: one per read-back is how the analyser
// reads frames back without waiting.
#include "tests/fx/GlCallCounter.h"
#include "tests/plugin/PluginHost.h"

#include <GL/glew.h>
#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<int> texturesGenerated{0};

}  // namespace

// glGenTextures is an OpenGL 1.1 function that plugins link directly rather than
// through GLEW; defining it here puts this counting version first in the
// process's symbol lookup.
extern "C" __attribute__((visibility("default"))) void glGenTextures(GLsizei n, GLuint* textures) {
    using Function = void (*)(GLsizei, GLuint*);
    static Function driver = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "glGenTextures"));
    texturesGenerated += n;
    driver(n, textures);
}

namespace {

using fxtest::Instance;
using fxtest::loadPlugin;

constexpr uint32_t kPerson = 9;

struct ObjectCounts {
    int textures, framebuffers, buffers, vertexArrays, shaders, programs;
    int total() const { return textures + framebuffers + buffers + vertexArrays + shaders + programs; }
};

template <typename Body>
ObjectCounts objectsCreatedBy(Body body) {
    const int texturesBefore = texturesGenerated;
    fxtest::GlCallCounter counter;
    body();
    return {texturesGenerated - texturesBefore,   counter.callsTo(&__glewGenFramebuffers),
            counter.callsTo(&__glewGenBuffers),   counter.callsTo(&__glewGenVertexArrays),
            counter.callsTo(&__glewCreateShader), counter.callsTo(&__glewCreateProgram)};
}

class GlObjects : public fxtest::PluginHostTest, public ::testing::WithParamInterface<float> {};

TEST_P(GlObjects, SteadyFramesCreateNone) {
    fxhost::Plugin& plugin = loadPlugin(PRODUCT_PLUGIN);
    const uint32_t width = 480, height = 270;
    Instance instance(plugin, width, height);
    ASSERT_TRUE(instance);
    ASSERT_EQ(plugin.setParameter(instance.get(), kPerson, GetParam()), ffgl::kSuccess);
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    ASSERT_TRUE(output.create(int(width), int(height)));
    ASSERT_TRUE(input.create(int(width), int(height), 512, 512, nullptr));
    fxhost::Frame frame(input, output);
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(plugin.process(instance.get(), &frame.record), ffgl::kSuccess);
    };

    // The first frame creates the sort targets and, with the analyser, its masks.
    ObjectCounts first = objectsCreatedBy([&] { frames(1); });
    EXPECT_GT(first.framebuffers, 0) << "the counter does not see the plugin's objects";
    EXPECT_GT(first.textures, 0);

    frames(30);
    ObjectCounts steady = objectsCreatedBy([&] { frames(60); });
    EXPECT_EQ(steady.total(), 0) << "textures " << steady.textures << ", framebuffers " << steady.framebuffers
                                 << ", buffers " << steady.buffers << ", vertex arrays " << steady.vertexArrays
                                 << ", shaders " << steady.shaders << ", programs " << steady.programs;

    // A new output size re-creates the size-dependent targets once, then settles again.
    const ffgl::Viewport larger{0, 0, 640, 360};
    ASSERT_EQ(plugin.resize(instance.get(), larger), ffgl::kSuccess);
    fxhost::HostFramebuffer largerOutput;
    ASSERT_TRUE(largerOutput.create(640, 360));
    fxhost::Frame largerFrame(input, largerOutput);
    ObjectCounts resized =
        objectsCreatedBy([&] { ASSERT_EQ(plugin.process(instance.get(), &largerFrame.record), ffgl::kSuccess); });
    EXPECT_GT(resized.framebuffers, 0);
    EXPECT_EQ(resized.programs + resized.shaders + resized.vertexArrays + resized.buffers, 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(plugin.process(instance.get(), &largerFrame.record), ffgl::kSuccess);
    ObjectCounts settled = objectsCreatedBy([&] {
        for (int i = 0; i < 60; ++i) ASSERT_EQ(plugin.process(instance.get(), &largerFrame.record), ffgl::kSuccess);
    });
    EXPECT_EQ(settled.total(), 0);

    input.release();
    output.release();
    largerOutput.release();
}

// "Person" Auto runs the analyser and its mask; "Whole Frame" the look alone.
INSTANTIATE_TEST_SUITE_P(Product, GlObjects, ::testing::Values(0.0f, 3.0f),
                         [](const auto& test) { return test.param == 0.0f ? "WithAnalyser" : "WholeFrame"; });

}  // namespace
