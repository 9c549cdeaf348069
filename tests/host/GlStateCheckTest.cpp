// The default-state check must notice every kind of state a plugin could leave
// behind, and stay quiet on a default context.
#include "host/GlContext.h"
#include "host/GlStateCheck.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

class GlStateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        const char* reason = nullptr;
        ASSERT_TRUE(fxhost::ensureGlContext(&reason) && fxhost::ensureGlew()) << (reason ? reason : "GLEW");
        glGenTextures(3, textures);
        glGenBuffers(1, &buffer);
        glGenVertexArrays(1, &vao);
        ASSERT_EQ(fxhost::glStateProblems(), "");
    }
    void TearDown() override {
        glDeleteTextures(3, textures);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &vao);
    }
    GLuint textures[3] = {};  // a texture takes the target it is first bound to
    GLuint buffer = 0, vao = 0, sampler = 0;
};

TEST_F(GlStateCheck, ReportsEachDifferenceAndLeavesStateAlone) {
    struct Case {
        const char* reported;  // part of the expected report
        std::function<void()> change, undo;
    };
    const Case cases[] = {
        {"active texture unit", [] { glActiveTexture(GL_TEXTURE3); }, [] { glActiveTexture(GL_TEXTURE0); }},
        {"texture unit 5 2D binding",
         [&] {
             glActiveTexture(GL_TEXTURE5);
             glBindTexture(GL_TEXTURE_2D, textures[0]);
             glActiveTexture(GL_TEXTURE0);
         },
         [] {
             glActiveTexture(GL_TEXTURE5);
             glBindTexture(GL_TEXTURE_2D, 0);
             glActiveTexture(GL_TEXTURE0);
         }},
        {"texture unit 0 3D binding", [&] { glBindTexture(GL_TEXTURE_3D, textures[1]); },
         [] { glBindTexture(GL_TEXTURE_3D, 0); }},
        {"texture unit 31 cube map binding",
         [&] {
             glActiveTexture(GL_TEXTURE31);
             glBindTexture(GL_TEXTURE_CUBE_MAP, textures[2]);
             glActiveTexture(GL_TEXTURE0);
         },
         [] {
             glActiveTexture(GL_TEXTURE31);
             glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
             glActiveTexture(GL_TEXTURE0);
         }},
        {"array buffer", [&] { glBindBuffer(GL_ARRAY_BUFFER, buffer); }, [] { glBindBuffer(GL_ARRAY_BUFFER, 0); }},
        {"pixel pack buffer", [&] { glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer); },
         [] { glBindBuffer(GL_PIXEL_PACK_BUFFER, 0); }},
        {"pixel unpack buffer", [&] { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer); },
         [] { glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0); }},
        {"uniform buffer", [&] { glBindBuffer(GL_UNIFORM_BUFFER, buffer); },
         [] { glBindBuffer(GL_UNIFORM_BUFFER, 0); }},
        {"draw indirect buffer", [&] { glBindBuffer(GL_DRAW_INDIRECT_BUFFER, buffer); },
         [] { glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0); }},
        {"transform feedback buffer", [&] { glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer); },
         [] { glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0); }},
        {"vertex array", [&] { glBindVertexArray(vao); }, [] { glBindVertexArray(0); }},
        {"blending", [] { glEnable(GL_BLEND); }, [] { glDisable(GL_BLEND); }},
        {"blend equation rgb", [] { glBlendEquation(GL_MAX); }, [] { glBlendEquation(GL_FUNC_ADD); }},
        {"blend source rgb", [] { glBlendFunc(GL_SRC_ALPHA, GL_ZERO); }, [] { glBlendFunc(GL_ONE, GL_ZERO); }},
        {"blend destination alpha", [] { glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ONE); },
         [] { glBlendFunc(GL_ONE, GL_ZERO); }},
        {"culling", [] { glEnable(GL_CULL_FACE); }, [] { glDisable(GL_CULL_FACE); }},
        {"front face", [] { glFrontFace(GL_CW); }, [] { glFrontFace(GL_CCW); }},
        {"depth test", [] { glEnable(GL_DEPTH_TEST); }, [] { glDisable(GL_DEPTH_TEST); }},
        {"depth writes", [] { glDepthMask(GL_FALSE); }, [] { glDepthMask(GL_TRUE); }},
        {"depth function", [] { glDepthFunc(GL_ALWAYS); }, [] { glDepthFunc(GL_LESS); }},
        {"scissor test", [] { glEnable(GL_SCISSOR_TEST); }, [] { glDisable(GL_SCISSOR_TEST); }},
        {"colour mask", [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE); },
         [] { glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); }},
        {"polygon mode", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
         [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
        {"stencil test", [] { glEnable(GL_STENCIL_TEST); }, [] { glDisable(GL_STENCIL_TEST); }},
        {"logic op", [] { glEnable(GL_COLOR_LOGIC_OP); }, [] { glDisable(GL_COLOR_LOGIC_OP); }},
        {"rasteriser discard", [] { glEnable(GL_RASTERIZER_DISCARD); }, [] { glDisable(GL_RASTERIZER_DISCARD); }},
        {"clip distance 0", [] { glEnable(GL_CLIP_DISTANCE0); }, [] { glDisable(GL_CLIP_DISTANCE0); }},
        {"unpack row length", [] { glPixelStorei(GL_UNPACK_ROW_LENGTH, 7); },
         [] { glPixelStorei(GL_UNPACK_ROW_LENGTH, 0); }},
        {"pack alignment", [] { glPixelStorei(GL_PACK_ALIGNMENT, 1); }, [] { glPixelStorei(GL_PACK_ALIGNMENT, 4); }},
        {"texture unit 6 sampler",
         [&] {
             glGenSamplers(1, &sampler);
             glBindSampler(6, sampler);
         },
         [&] {
             glBindSampler(6, 0);
             glDeleteSamplers(1, &sampler);
         }},
        {"GL error", [] { glEnable(0x1234); }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        c.change();
        const GLint unitBefore = [] {
            GLint u = 0;
            glGetIntegerv(GL_ACTIVE_TEXTURE, &u);
            return u;
        }();
        const std::string problems = fxhost::glStateProblems();
        EXPECT_NE(problems.find(c.reported), std::string::npos) << problems;
        GLint unitAfter = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unitAfter);
        EXPECT_EQ(unitAfter, unitBefore);
        c.undo();
        EXPECT_EQ(fxhost::glStateProblems(), "");
    }
}

TEST_F(GlStateCheck, ProgramInUseIsReported) {
    GLuint program = glCreateProgram();
    const char* vs = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char* fs = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    glShaderSource(shaders[0], 1, &vs, nullptr);
    glShaderSource(shaders[1], 1, &fs, nullptr);
    for (GLuint s : shaders) {
        glCompileShader(s);
        glAttachShader(program, s);
    }
    glLinkProgram(program);
    glUseProgram(program);
    EXPECT_NE(fxhost::glStateProblems().find("program"), std::string::npos);
    glUseProgram(0);
    for (GLuint s : shaders) glDeleteShader(s);
    glDeleteProgram(program);
    EXPECT_EQ(fxhost::glStateProblems(), "");
}

}  // namespace

TEST_F(GlStateCheck, ReportsEachChangeOfTheHostsOwnState) {
    GLuint framebuffers[2] = {};
    glGenFramebuffers(2, framebuffers);
    const fxhost::HostGlState original = fxhost::hostGlState();
    struct Case {
        const char* reported;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"viewport is 1,2 3x4", [] { glViewport(1, 2, 3, 4); }},
        {"clear colour is 1,0,0,1", [] { glClearColor(1, 0, 0, 1); }},
        {"read framebuffer is", [&] { glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]); }},
        {"draw framebuffer is", [&] { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]); }},
        {"sRGB writes are on", [] { glEnable(GL_FRAMEBUFFER_SRGB); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        const fxhost::HostGlState before = fxhost::hostGlState();
        EXPECT_EQ(fxhost::hostGlStateChanges(before), "");
        c.change();
        const std::string changes = fxhost::hostGlStateChanges(before);
        EXPECT_NE(changes.find(c.reported), std::string::npos) << changes;
        EXPECT_EQ(changes.find('\n'), changes.size() - 1) << "one line for one change: " << changes;
        EXPECT_EQ(fxhost::glStateProblems(), "") << "the host's own state is no default-state problem";
    }
    const int* v = original.viewport;
    glViewport(v[0], v[1], v[2], v[3]);
    const float* c = original.clearColour;
    glClearColor(c[0], c[1], c[2], c[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDeleteFramebuffers(2, framebuffers);
    EXPECT_EQ(fxhost::hostGlStateChanges(original), "");
}
