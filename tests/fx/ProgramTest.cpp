#include "fx/gl/Program.h"
#include "fx/gl/Uniforms.h"
#include "host/GlContext.h"
#include "tests/fx/GlCallCounter.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/HostContexts.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

using fxtest::GlCallCounter;
using fxtest::Rgba;

class ProgramTest : public fxtest::GlTest {
protected:
    void TearDown() override {
        program.release();
        target.release();
        vao.release();
        GlTest::TearDown();
    }

    // Draws program over the whole of a fresh RGBA32F target.
    void drawInto(int width, int height) {
        ASSERT_TRUE(target.create(width, height, GL_RGBA32F, false, false));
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
    fx::VertexArray vao;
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
    const fx::ShareGroupRef group = fx::currentShareGroup();  // its tag is a shader too, made before counting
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

// A context destroyed under a host's instances takes their programs with it, and
// the context made next (often under the same handle) is a share group of its
// own, whose names are free for the host's programs. A program built there is
// linked anew rather than taken for the lost one, and the host's program under
// the lost one's name is left alone, then and when the lost one is released.
TEST_F(ProgramTest, AContextMadeAfterALostOneSharesNoProgramWithIt) {
    const std::string solid = fx::fragmentSource(kSolidBody);
    fxtest::HostContext lost(fxtest::HostContext::Shares::Nothing);
    ASSERT_TRUE(lost && lost.makeCurrent());
    fx::Program before;
    ASSERT_TRUE(before.build(fx::fullScreenVertexShader, solid.c_str(), "probe"));
    const GLuint lostName = before.id;
    lost.destroy();

    fxtest::HostContext next(fxtest::HostContext::Shares::Nothing);
    ASSERT_TRUE(next && next.makeCurrent());
    std::vector<GLuint> hosts;  // the host's programs, up to the lost one's name
    while (hosts.size() < 64 && (hosts.empty() || hosts.back() < lostName)) hosts.push_back(glCreateProgram());
    ASSERT_EQ(hosts.back(), lostName);
    fx::Program after;
    ASSERT_TRUE(after.build(fx::fullScreenVertexShader, solid.c_str(), "probe"));
    EXPECT_NE(after.id, lostName);
    EXPECT_EQ(solidGreen(after), 0.5f);
    after.release();
    before.release();
    EXPECT_EQ(glIsProgram(lostName), GL_TRUE);
    for (GLuint host : hosts) glDeleteProgram(host);
    target.release();
    vao.release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_TRUE(fxhost::ensureGlContext());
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

// One vertex array per context: made on first use there, kept, and deleted once,
// in its own context; another context of the share group gets its own.
TEST_F(ProgramTest, VertexArrayIsMadeOncePerContextAndDeletedOnce) {
    GlCallCounter counter;
    vao.release();
    EXPECT_EQ(counter.callsTo(&__glewDeleteVertexArrays), 0);

    const GLuint made = vao.current();
    ASSERT_NE(made, 0u);
    glBindVertexArray(made);  // a generated name is a vertex array once bound
    glBindVertexArray(0);
    EXPECT_EQ(vao.current(), made);
    EXPECT_EQ(counter.callsTo(&__glewGenVertexArrays), 1);

    fxtest::HostContext shared(fxtest::HostContext::Shares::WithProcessContext);
    ASSERT_TRUE(shared && shared.makeCurrent());
    const GLuint there = vao.current();
    EXPECT_NE(there, 0u);
    EXPECT_EQ(counter.callsTo(&__glewGenVertexArrays), 2);
    ASSERT_TRUE(fxhost::ensureGlContext());

    vao.release();
    EXPECT_EQ(glIsVertexArray(made), GL_FALSE);
    EXPECT_EQ(counter.callsTo(&__glewDeleteVertexArrays), 1);  // the other went with its context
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
