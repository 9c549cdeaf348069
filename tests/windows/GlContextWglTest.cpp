// The WGL context that Windows hosts run in: a 4.1 core context with GLEW fully
// initialised, able to render into a framebuffer of its own.
#include "host/GlContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <thread>

namespace {

TEST(GlContextWgl, GivesACoreContextWithGlewLoaded) {
    const char* error = nullptr;
    ASSERT_TRUE(fxhost::ensureGlContext(&error)) << error;
    ASSERT_TRUE(fxhost::ensureGlew());
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 41) << glGetString(GL_VERSION);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_NE(glGenFramebuffers, nullptr);
    EXPECT_NE(glFenceSync, nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(GlContextWgl, RendersIntoAnOwnFramebuffer) {
    ASSERT_TRUE(fxhost::ensureGlContext());
    ASSERT_TRUE(fxhost::ensureGlew());
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 4, 4);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::array<unsigned char, 4> pixel{};
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    EXPECT_EQ(pixel[0], 255);
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(pixel[3], 255);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(GlContextWgl, MovesToAnotherThread) {
    // Hosts may drive the plugin from a thread other than the one that made the context.
    ASSERT_TRUE(fxhost::ensureGlContext());
    wglMakeCurrent(nullptr, nullptr);
    bool current = false;
    std::thread other([&] {
        current = fxhost::ensureGlContext() && glGetString(GL_VERSION) != nullptr;
        wglMakeCurrent(nullptr, nullptr);
    });
    other.join();
    EXPECT_TRUE(current);
    EXPECT_TRUE(fxhost::ensureGlContext());
}

}  // namespace
