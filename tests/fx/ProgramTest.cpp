#include "fx/gl/Program.h"
#include "fx/gl/SharedPrograms.h"
#include "fx/gl/Uniforms.h"
#include "tests/fx/GlCallCounter.h"
#include "tests/fx/GlTest.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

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

    // The green that `solid` (a kSolidBody program) draws when asked for 0.5.
    float solidGreen(fx::Program& solid) {
        target.release();
        EXPECT_TRUE(target.create(2, 2, GL_RGBA32F, false, false));
        EXPECT_TRUE(fx::ensureVertexArray(vao));
        target.bind(0);
        glViewport(0, 0, 2, 2);
        glUseProgram(solid.id);
        fx::setUniform4f(solid, "uColor", 0.25f, 0.5f, 0.75f, 1.0f);
        fx::drawFullScreen(vao);
        glUseProgram(0);
        return fxtest::readPixels(target)[0].g;
    }

    fx::Program program;
    fx::RenderTarget target;
    GLuint vao = 0;
};

const char* const kSolidBody =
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

// Instances in one context build the same programs: the second build links
// nothing and gets the first one's program, which lives until its last user
// releases it. Other sources make another program.
TEST_F(ProgramTest, SameSourcesInOneContextShareOneProgramUntilTheLastRelease) {
    const std::string solid = fx::fragmentSource(kSolidBody);
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader, solid.c_str(), "probe"));
    fx::Program second, other;
    {
        GlCallCounter counter;
        ASSERT_TRUE(second.build(fx::fullScreenVertexShader, solid.c_str(), "probe"));
        EXPECT_EQ(counter.callsTo(&__glewCreateProgram), 0);
        EXPECT_EQ(counter.callsTo(&__glewCompileShader), 0);
    }
    EXPECT_EQ(second.id, program.id);
    ASSERT_TRUE(other.build(fx::fullScreenVertexShader,
                            fx::fragmentSource("void main() { fragColor = vec4(1.0); }\n").c_str(), "other"));
    EXPECT_NE(other.id, program.id);

    const GLuint shared = program.id;
    program.release();
    EXPECT_EQ(glIsProgram(shared), GL_TRUE);  // still the second one's
    EXPECT_EQ(solidGreen(second), 0.5f);  // ...and it still draws
    second.release();
    EXPECT_EQ(glIsProgram(shared), GL_FALSE);
    other.release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A context destroyed under a host's instances and made again under the same
// handle has lost their programs, and its names are free for the host's own
// programs. The cache then holds a name that is now the host's: it must link
// anew rather than hand that program out, and must leave it alone.
TEST_F(ProgramTest, AProgramUnderAReusedNameIsNeverTakenForAShared) {
    const std::string solid = fx::fragmentSource(kSolidBody);
    const auto shader = [](GLenum type, const char* source) {
        const GLuint made = glCreateShader(type);
        glShaderSource(made, 1, &source, nullptr);
        glCompileShader(made);
        return made;
    };
    // The host's program: bare, or linked from its own shaders.
    for (const bool withShaders : {false, true}) {
        SCOPED_TRACE(withShaders ? "host program with shaders" : "bare host program");
        const GLuint hosts = glCreateProgram();
        if (withShaders) {
            const GLuint vs = shader(GL_VERTEX_SHADER, fx::fullScreenVertexShader);
            const std::string other = fx::fragmentSource("void main() { fragColor = vec4(1.0); }\n");
            const GLuint fs = shader(GL_FRAGMENT_SHADER, other.c_str());
            glAttachShader(hosts, vs);
            glAttachShader(hosts, fs);
            glLinkProgram(hosts);
            glDeleteShader(vs);
            glDeleteShader(fs);
        }
        // The cache's entry as the context's end left it: under the host's name now.
        ASSERT_EQ(fx::acquireSharedProgram(fx::fullScreenVertexShader, solid, [&] { return hosts; }), hosts);

        fx::Program next;
        ASSERT_TRUE(next.build(fx::fullScreenVertexShader, solid.c_str(), "probe"));
        EXPECT_NE(next.id, hosts);
        EXPECT_EQ(solidGreen(next), 0.5f);
        next.release();
        EXPECT_EQ(glIsProgram(hosts), GL_TRUE);  // the host's program is untouched
        glDeleteProgram(hosts);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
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
                              fx::fragmentSource("void main() { fragColor = vec4(vUV, 0.0, 1.0); }\n").c_str(),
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

// The version line must come first and only once; the body comes last so that it
// can use everything before it (a body of only main builds, see above).
TEST_F(ProgramTest, FragmentSourceOpensWithTheVersionAndEndsWithTheBody) {
    const std::string source = fx::fragmentSource("BODY");
    EXPECT_TRUE(startsWith(source, "#version 410 core\n"));
    EXPECT_EQ(source.find("#version", 1), std::string::npos);
    EXPECT_EQ(source.compare(source.size() - 5, 5, "\nBODY"), 0);
    EXPECT_TRUE(startsWith(fx::fullScreenVertexShader, "#version 410 core\n"));
}

// The shared helpers, evaluated by the GPU, one case per pixel.
TEST_F(ProgramTest, CommonHelpersComputeLumaUnpremultiplyAndAutoLevel) {
    struct Case {
        const char* expression;  // a vec4
        Rgba expected;
    };
    const Case cases[] = {
        {"vec4(fxLuma(vec3(0.2, 0.5, 0.9)), fxLuma(vec3(1.0)), fxLuma(vec3(0.0)), 1.0)",
         {0.2126f * 0.2f + 0.7152f * 0.5f + 0.0722f * 0.9f, 1, 0, 1}},
        {"vec4(fxUnpremul(vec4(0.1, 0.2, 0.3, 0.5)), 1.0)", {0.2f, 0.4f, 0.6f, 1}},
        // Alpha at the threshold is treated as empty; just above it is divided out.
        {"vec4(fxUnpremul(vec4(0.001, 0.002, 0.0, 0.002)), 1.0)", {0, 0, 0, 1}},
        {"vec4(fxUnpremul(vec4(0.001, 0.002, 0.0, 0.004)), 1.0)", {0.25f, 0.5f, 0, 1}},
        {"vec4(fxUnpremul(vec4(0.0)), 1.0)", {0, 0, 0, 1}},
        // 10 % / 50 % / 90 % percentiles map the range to 0..1, clamped; a range
        // narrower than 0.08 is widened so that flat frames are not blown up.
        {"vec4(fxAutoLevel(0.5, vec3(0.2, 0.5, 0.8)), fxAutoLevel(0.1, vec3(0.2, 0.5, 0.8)),"
         " fxAutoLevel(0.9, vec3(0.2, 0.5, 0.8)), fxAutoLevel(0.5, vec3(0.45, 0.5, 0.5)))",
         {0.5f, 0, 1, 0.625f}},
    };
    std::string body = "void main() {\n    int i = int(gl_FragCoord.x);\n    fragColor = vec4(-1.0);\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        body += "    if (i == " + std::to_string(i) + ") fragColor = " + cases[i].expression + ";\n";
    }
    body += "}\n";
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader, fx::fragmentSource(body.c_str()).c_str(), "probe-common"));
    drawInto(static_cast<int>(std::size(cases)), 1);
    const auto pixels = fxtest::readPixels(target);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Rgba& p = pixels[i];
        const Rgba& e = cases[i].expected;
        EXPECT_NEAR(p.r, e.r, 1e-6f) << cases[i].expression;
        EXPECT_NEAR(p.g, e.g, 1e-6f) << cases[i].expression;
        EXPECT_NEAR(p.b, e.b, 1e-6f) << cases[i].expression;
        EXPECT_NEAR(p.a, e.a, 1e-6f) << cases[i].expression;
    }
}

}  // namespace
