#include "tests/fx/GlTest.h"

#include "host/GlContext.h"
#include "plugin/Log.h"

namespace fxtest {
namespace {

std::vector<std::string> captured;

void capture(const char* text) { captured.emplace_back(text); }

}  // namespace

void GlTest::SetUp() {
    const char* error = nullptr;
    ASSERT_TRUE(fxhost::ensureGlContext(&error)) << error;
    ASSERT_TRUE(fxhost::ensureGlew());
    fx::setLogCallback(&capture);
    fx::flushLog();
    captured.clear();
    while (glGetError() != GL_NO_ERROR) {}
}

void GlTest::TearDown() {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    fx::setLogCallback(nullptr);
}

const std::vector<std::string>& GlTest::messages() { return captured; }

void GlTest::clearMessages() { captured.clear(); }

std::vector<Rgba> readPixels(const fx::RenderTarget& target) {
    std::vector<Rgba> pixels(static_cast<size_t>(target.texture.width) * target.texture.height);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.fbo);
    glReadPixels(0, 0, target.texture.width, target.texture.height, GL_RGBA, GL_FLOAT, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return pixels;
}

Rgba readPixel(const fx::RenderTarget& target, int x, int y) {
    return readPixels(target)[static_cast<size_t>(y) * target.texture.width + x];
}

fx::Texture floatTexture(int width, int height, const std::vector<Rgba>& pixels) {
    fx::Texture texture;
    EXPECT_TRUE(texture.create(width, height, GL_RGBA32F, false, false, pixels.data(), GL_RGBA, GL_FLOAT));
    return texture;
}

}  // namespace fxtest
