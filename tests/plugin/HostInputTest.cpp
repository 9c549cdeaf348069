// The target check of contexts without direct state access, which the test
// machine's context has: through plugMain the other way is taken, so it is
// called here directly.
#include "host/GlContext.h"
#include "host/GlStateCheck.h"
#include "plugin/HostInput.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

namespace {

TEST(HostInput, BindingTellsA2DTextureAndLeavesNoError) {
    const char* reason = nullptr;
    ASSERT_TRUE(fxhost::ensureGlContext(&reason) && fxhost::ensureGlew()) << (reason ? reason : "GLEW");
    const struct {
        const char* name;
        GLenum target;
        bool is2D;
    } cases[] = {
        {"2D", GL_TEXTURE_2D, true},
        {"rectangle", GL_TEXTURE_RECTANGLE, false},
        {"3D", GL_TEXTURE_3D, false},
        {"2D array", GL_TEXTURE_2D_ARRAY, false},
        {"cube map", GL_TEXTURE_CUBE_MAP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(c.target, texture);
        glBindTexture(c.target, 0);
        EXPECT_EQ(fx::bindsAs2DTexture(texture), c.is2D);
        EXPECT_EQ(fxhost::glStateProblems(), "");
        glDeleteTextures(1, &texture);
    }
}

}  // namespace
