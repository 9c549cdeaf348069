/*
 * Gives GL tests a working context, a captured log and ways to inspect what the GL holds. The
 * fixture routes log messages into one file-wide vector and fails a test that leaves a GL error
 * behind. The read-back helpers return float pixels from a target or a bare texture. For leak
 * checks, liveGlObjects takes a snapshot, createdSince subtracts an earlier one, and
 * deleteGlObjects removes the difference.
 */
#include "tests/fx/GlTest.h"

#include "contracts/Log.h"
#include "fx/gl/ProgramCache.h"
#include "host/GlContext.h"

#include <algorithm>
#include <iterator>

namespace fxtest {

void finishPrograms() { fx::ProgramCache::process().finishAll(); }

namespace {

std::vector<std::string> captured;

void capture(const char* text) { captured.emplace_back(text); }

}  // namespace

// A failed ASSERT returns from this function only, so a derived SetUp has to check
// HasFatalFailure() before it touches the GL.
void GlTest::SetUp() {
    const char* error = nullptr;
    ASSERT_TRUE(fxhost::ensureGlContext(&error)) << error;
    ASSERT_TRUE(fxhost::ensureGlew());
    fx::setLogCallback(&capture);
    // Flushed with the callback already in place, so whatever this delivers lands in the vector
    // and is dropped by the clear below.
    fx::flushLog();
    captured.clear();
    // Each glGetError call clears one recorded error; draining them keeps errors from before the
    // test out of TearDown's check.
    while (glGetError() != GL_NO_ERROR) {}
}

void GlTest::TearDown() {
    // EXPECT rather than ASSERT: an early return would leave the log callback installed.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    fx::setLogCallback(nullptr);
}

const std::vector<std::string>& GlTest::messages() { return captured; }

void GlTest::clearMessages() { captured.clear(); }

// Rows come bottom first, as glReadPixels delivers them: in a target 4 wide, pixel (1, 2) is at
// index 2 * 4 + 1 = 9. The caller's read framebuffer binding is put back afterwards.
std::vector<Rgba> readPixels(const fx::RenderTarget& target) {
    std::vector<Rgba> pixels(static_cast<size_t>(target.texture.width) * target.texture.height);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer());
    glReadPixels(0, 0, target.texture.width, target.texture.height, GL_RGBA, GL_FLOAT, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return pixels;
}

// Reads the whole target back for one pixel, so use readPixels once when checking several. x and y
// must lie inside the target.
Rgba readPixel(const fx::RenderTarget& target, int x, int y) {
    return readPixels(target)[static_cast<size_t>(y) * target.texture.width + x];
}

// Leaves the active unit's 2D binding at 0, so a caller that needs its texture bound must bind it
// again.
TextureSize textureSize(GLuint texture) {
    TextureSize size;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size.height);
    glBindTexture(GL_TEXTURE_2D, 0);
    return size;
}

// A bare texture has no framebuffer to read from, so level 0 is attached to a temporary one.
std::vector<Rgba> readTexture(GLuint texture) {
    const TextureSize size = textureSize(texture);
    std::vector<Rgba> pixels(static_cast<size_t>(size.width) * size.height);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glReadPixels(0, 0, size.width, size.height, GL_RGBA, GL_FLOAT, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &fbo);
    return pixels;
}

bool GlObjects::operator==(const GlObjects& other) const {
    return programs == other.programs && shaders == other.shaders && textures == other.textures &&
           buffers == other.buffers && framebuffers == other.framebuffers && vertexArrays == other.vertexArrays;
}

bool GlObjects::empty() const { return *this == GlObjects{}; }

GlObjects liveGlObjects() {
    // Names are small integers handed out from 1 (reused or counting up): past the
    // newest fresh name and a margin, none is in use.
    GLuint probe[4] = {};
    glGenTextures(1, &probe[0]);
    glGenBuffers(1, &probe[1]);
    glGenFramebuffers(1, &probe[2]);
    glGenVertexArrays(1, &probe[3]);
    const GLuint program = glCreateProgram();
    // The probes are deleted before the scan so that they don't count as live themselves.
    glDeleteTextures(1, &probe[0]);
    glDeleteBuffers(1, &probe[1]);
    glDeleteFramebuffers(1, &probe[2]);
    glDeleteVertexArrays(1, &probe[3]);
    glDeleteProgram(program);
    // If the highest probe is 37, the bound is 4133 and names 1 to 4132 are tested.
    const GLuint bound = std::max({probe[0], probe[1], probe[2], probe[3], program}) + 4096;
    GlObjects live;
    // Ascending order leaves each list sorted, which createdSince relies on. A texture, buffer,
    // framebuffer or vertex array name that was generated but never bound is not reported, as
    // glIs* is false for it.
    for (GLuint name = 1; name < bound; ++name) {
        if (glIsProgram(name)) live.programs.push_back(name);
        if (glIsShader(name)) live.shaders.push_back(name);
        if (glIsTexture(name)) live.textures.push_back(name);
        if (glIsBuffer(name)) live.buffers.push_back(name);
        if (glIsFramebuffer(name)) live.framebuffers.push_back(name);
        if (glIsVertexArray(name)) live.vertexArrays.push_back(name);
    }
    return live;
}

// Before {1, 2, 5} and now {2, 5, 7} gives {7}. Only names are compared, so an object made under a
// name freed since the first snapshot doesn't show up.
GlObjects createdSince(const GlObjects& before, const GlObjects& now) {
    const auto added = [](const std::vector<GLuint>& old, const std::vector<GLuint>& current) {
        std::vector<GLuint> names;
        std::set_difference(current.begin(), current.end(), old.begin(), old.end(), std::back_inserter(names));
        return names;
    };
    return {added(before.programs, now.programs),         added(before.shaders, now.shaders),
            added(before.textures, now.textures),         added(before.buffers, now.buffers),
            added(before.framebuffers, now.framebuffers), added(before.vertexArrays, now.vertexArrays)};
}

void deleteGlObjects(const GlObjects& objects) {
    // Shaders first: deleting a program frees the shaders that were only waiting for it.
    for (GLuint name : objects.shaders) glDeleteShader(name);
    for (GLuint name : objects.programs) glDeleteProgram(name);
    if (!objects.textures.empty()) glDeleteTextures(GLsizei(objects.textures.size()), objects.textures.data());
    if (!objects.buffers.empty()) glDeleteBuffers(GLsizei(objects.buffers.size()), objects.buffers.data());
    if (!objects.framebuffers.empty())
        glDeleteFramebuffers(GLsizei(objects.framebuffers.size()), objects.framebuffers.data());
    if (!objects.vertexArrays.empty())
        glDeleteVertexArrays(GLsizei(objects.vertexArrays.size()), objects.vertexArrays.data());
}

// Lets a failed expectation print the names, as in "programs { 3 7 } shaders { } ".
std::ostream& operator<<(std::ostream& out, const GlObjects& objects) {
    const auto list = [&](const char* kind, const std::vector<GLuint>& names) {
        out << kind << " {";
        for (GLuint name : names) out << " " << name;
        out << " } ";
    };
    list("programs", objects.programs);
    list("shaders", objects.shaders);
    list("textures", objects.textures);
    list("buffers", objects.buffers);
    list("framebuffers", objects.framebuffers);
    list("vertex arrays", objects.vertexArrays);
    return out;
}

fx::Texture floatTexture(int width, int height, const std::vector<Rgba>& pixels) {
    fx::Texture texture;
    // ASSERT can't be used here, since it needs a function returning void. pixels must hold width
    // * height entries, bottom row first.
    EXPECT_TRUE(texture.create(width, height, GL_RGBA32F, false, false, pixels.data(), GL_RGBA, GL_FLOAT));
    return texture;
}

}  // namespace fxtest
