#include "fx/gl/Program.h"
#include "tests/fx/GlCallCounter.h"
#include "tests/fx/GlTest.h"

#include <cmath>
#include <cstring>

namespace {

using fxtest::GlCallCounter;
using fxtest::Rgba;

class ProgramTest : public fxtest::GlTest {
protected:
    void TearDown() override {
        program.release();
        target.release();
        fx::deleteVertexArray(vao);
        GlTest::TearDown();
    }

    // Draws program over the whole of a fresh RGBA32F target.
    void drawInto(int width, int height) {
        ASSERT_TRUE(target.create(width, height, GL_RGBA32F, false, false));
        ASSERT_TRUE(fx::ensureVertexArray(vao));
        target.bind(0);
        glViewport(0, 0, width, height);
        glUseProgram(program.id);
        fx::drawFullScreen(vao);
        glUseProgram(0);
    }

    fx::Program program;
    fx::RenderTarget target;
    GLuint vao = 0;
};

const char* const kSolidBody =
    "out vec4 fragColor;\n"
    "uniform vec4 uColor;\n"
    "void main() { fragColor = uColor; }\n";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(ProgramTest, BrokenFragmentShaderReportsOnceWithItsLabel) {
    EXPECT_FALSE(program.build(fx::fullScreenVertexShader, fx::fragmentSource("void main( {").c_str(), "probe-broken"));
    EXPECT_EQ(program.id, 0u);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(startsWith(messages()[0], "shader 'probe-broken' (fs) failed: ")) << messages()[0];
    EXPECT_GT(messages()[0].size(), std::strlen("shader 'probe-broken' (fs) failed: ")) << "driver log missing";
}

TEST_F(ProgramTest, BrokenStagesAreBothReportedVertexFirst) {
    EXPECT_FALSE(program.build("#version 410 core\nvoid main() { nonsense; }\n",
                               fx::fragmentSource("void main( {").c_str(), "probe-both"));
    EXPECT_EQ(program.id, 0u);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_TRUE(startsWith(messages()[0], "shader 'probe-both' (vs) failed: ")) << messages()[0];
    EXPECT_TRUE(startsWith(messages()[1], "shader 'probe-both' (fs) failed: ")) << messages()[1];
}

TEST_F(ProgramTest, LinkFailureIsReportedAndLeavesNoProgram) {
    // Compiles on its own but gives the linker no main().
    GlCallCounter counter;
    EXPECT_FALSE(program.build(fx::fullScreenVertexShader,
                               fx::fragmentSource("float unused() { return 1.0; }\n").c_str(), "probe-link"));
    EXPECT_EQ(program.id, 0u);
    EXPECT_EQ(counter.callsTo(&__glewCreateProgram), 1);
    EXPECT_EQ(counter.callsTo(&__glewDeleteProgram), 1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(startsWith(messages()[0], "program 'probe-link' link failed: ")) << messages()[0];
}

TEST_F(ProgramTest, CompileFailureCreatesNoProgramObject) {
    GlCallCounter counter;
    EXPECT_FALSE(program.build(fx::fullScreenVertexShader, "#version 410 core\nbroken\n", "probe-fs"));
    EXPECT_EQ(counter.callsTo(&__glewCreateShader), 2);
    EXPECT_EQ(counter.callsTo(&__glewCreateProgram), 0);
}

TEST_F(ProgramTest, RebuildDeletesTheFirstProgramAndEmptiesTheCache) {
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader, fx::fragmentSource(kSolidBody).c_str(), "probe"));
    const GLuint first = program.id;
    program.location("uColor");
    ASSERT_EQ(program.cachedNames(), 1u);

    GlCallCounter counter;
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader, fx::fragmentSource(kSolidBody).c_str(), "probe"));
    EXPECT_EQ(counter.callsTo(&__glewDeleteProgram), 1);
    EXPECT_EQ(program.cachedNames(), 0u);
    EXPECT_NE(program.id, 0u);
    if (program.id != first) {
        EXPECT_EQ(glIsProgram(first), GL_FALSE);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(ProgramTest, UniformCacheAnswersRepeatedAndUnknownNamesWithoutGl) {
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader, fx::fragmentSource(kSolidBody).c_str(), "probe"));
    GlCallCounter counter;
    const GLint color = program.location("uColor");
    EXPECT_GE(color, 0);
    EXPECT_EQ(program.location("uMissing"), -1);
    // A prefix of a cached name is a different name.
    EXPECT_EQ(program.location("uCol"), -1);
    EXPECT_EQ(counter.callsTo(&__glewGetUniformLocation), 3);

    EXPECT_EQ(program.location("uColor"), color);
    EXPECT_EQ(program.location("uMissing"), -1);
    EXPECT_EQ(program.location("uCol"), -1);
    EXPECT_EQ(counter.callsTo(&__glewGetUniformLocation), 3);
    EXPECT_EQ(program.cachedNames(), 3u);
}

TEST_F(ProgramTest, ProgramWithoutGlObjectAnswersMinusOneWithoutGl) {
    EXPECT_FALSE(program.build(fx::fullScreenVertexShader, "#version 410 core\nbroken\n", "probe-fs"));
    GlCallCounter counter;
    EXPECT_EQ(program.location("uColor"), -1);
    EXPECT_EQ(program.location("uColor"), -1);
    EXPECT_EQ(program.cachedNames(), 1u);
    EXPECT_EQ(counter.calls(), 0);

    program.release();
    EXPECT_EQ(program.cachedNames(), 0u);
}

TEST_F(ProgramTest, VertexArrayIsCreatedOnceAndDeletedOnce) {
    GLuint none = 0;
    GlCallCounter counter;
    fx::deleteVertexArray(none);
    EXPECT_EQ(counter.callsTo(&__glewDeleteVertexArrays), 0);

    ASSERT_TRUE(fx::ensureVertexArray(vao));
    const GLuint created = vao;
    ASSERT_TRUE(fx::ensureVertexArray(vao));
    EXPECT_EQ(vao, created);
    EXPECT_EQ(counter.callsTo(&__glewGenVertexArrays), 1);

    fx::deleteVertexArray(vao);
    EXPECT_EQ(vao, 0u);
    EXPECT_EQ(counter.callsTo(&__glewDeleteVertexArrays), 1);
}

TEST_F(ProgramTest, FullScreenTriangleCoversTheViewportWithUvUp) {
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader,
                              fx::fragmentSource("in vec2 vUV;\nout vec4 fragColor;\n"
                                                 "void main() { fragColor = vec4(vUV, 0.0, 1.0); }\n")
                                  .c_str(),
                              "probe-uv"));
    drawInto(5, 3);
    GLint bound = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    const auto pixels = fxtest::readPixels(target);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const Rgba& p = pixels[y * 5 + x];
            EXPECT_NEAR(p.r, (x + 0.5f) / 5, 1e-5f) << x << "," << y;
            EXPECT_NEAR(p.g, (y + 0.5f) / 3, 1e-5f) << x << "," << y;
            EXPECT_EQ(p.a, 1.0f);
        }
    }
}

TEST_F(ProgramTest, FragmentSourceIsVersionLineLibraryAndBody) {
    const std::string source = fx::fragmentSource("BODY");
    EXPECT_EQ(source, std::string("#version 410 core\n") + fx::commonGlsl + "BODY");
    EXPECT_EQ(fx::commonGlsl[0], '\n');
    EXPECT_TRUE(startsWith(fx::fullScreenVertexShader, "#version 410 core\n"));
}

// The shared library, evaluated by the GPU at a few points and compared with the
// formulas on the CPU. The hashes amplify rounding, so only their range and the
// noise's agreement with the hash at lattice points are checked.
TEST_F(ProgramTest, CommonLibraryFunctionsComputeTheirFormulas) {
    ASSERT_TRUE(program.build(
        fx::fullScreenVertexShader,
        fx::fragmentSource(
            "in vec2 vUV;\nout vec4 fragColor;\n"
            "void main() {\n"
            "    int i = int(gl_FragCoord.x);\n"
            "    vec4 r = vec4(0.0);\n"
            "    if (i == 0) r = vec4(fxLuma(vec3(0.2, 0.5, 0.9)), fxLuma(vec3(1.0)), 0.0, 0.0);\n"
            "    if (i == 1) r = vec4(fxUnpremul(vec4(0.1, 0.2, 0.3, 0.5)), 0.0);\n"
            "    if (i == 2) r = vec4(fxUnpremul(vec4(0.1, 0.2, 0.3, 0.0001)), 0.0);\n"
            "    if (i == 3) r = vec4(fxStripe(2.0, 8.0, 0.25), fxStripe(2.1, 8.0, 0.25),\n"
            "                         fxStripe(10.0, 8.0, 0.25), fxStripe(-1.0, 8.0, 0.25));\n"
            "    if (i == 4) r = vec4(fxNoise(vec2(3.0, 7.0)) - fxHash12(vec2(3.0, 7.0)),\n"
            "                         fxNoise(vec2(4.0, 7.0)) - fxHash12(vec2(4.0, 7.0)), 0.0, 0.0);\n"
            "    if (i == 5) r = vec4(fxHash12(vec2(3.7, 1.2)), fxHash22(vec2(3.7, 1.2)), fxHash11(5.3));\n"
            "    if (i == 6) r = vec4(fxNoise(vec2(3.5, 7.25)), 0.0, 0.0, 0.0);\n"
            "    fragColor = r;\n"
            "}\n")
            .c_str(),
        "probe-common"));
    drawInto(7, 1);
    const auto p = fxtest::readPixels(target);
    EXPECT_NEAR(p[0].r, 0.2126f * 0.2f + 0.7152f * 0.5f + 0.0722f * 0.9f, 1e-6f);
    EXPECT_NEAR(p[0].g, 1.0f, 1e-6f);
    EXPECT_NEAR(p[1].r, 0.2f, 1e-6f);
    EXPECT_NEAR(p[1].g, 0.4f, 1e-6f);
    EXPECT_NEAR(p[1].b, 0.6f, 1e-6f);
    EXPECT_EQ(p[2].r, 0.0f);
    EXPECT_EQ(p[2].b, 0.0f);
    // Phase exactly at the duty counts as on; above it as off; negative coordinates wrap.
    EXPECT_EQ(p[3].r, 1.0f);
    EXPECT_EQ(p[3].g, 0.0f);
    EXPECT_EQ(p[3].b, 1.0f);
    EXPECT_EQ(p[3].a, 0.0f);
    EXPECT_NEAR(p[4].r, 0.0f, 1e-6f);
    EXPECT_NEAR(p[4].g, 0.0f, 1e-6f);
    for (float v : {p[5].r, p[5].g, p[5].b, p[5].a, p[6].r}) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
}

}  // namespace
