#include "fx/gl/FrameTarget.h"
#include "fx/gl/Program.h"
#include "fx/gl/Texture.h"
#include "tests/fx/GlCallCounter.h"
#include "tests/fx/GlTest.h"
#include "tests/fx/HostContexts.h"

#include "host/GlContext.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using fxtest::GlCallCounter;
using fxtest::Rgba;

class TextureTest : public fxtest::GlTest {
protected:
    void TearDown() override {
        texture.release();
        target.release();
        other.release();
        GlTest::TearDown();
    }

    static GLint boundFramebuffer() {
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        return bound;
    }

    static GLint textureParameter(GLuint id, GLenum name) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }

    // An R8 texture's bytes, rows packed, bottom row first; and that the upload
    // left the unpack alignment at 4.
    static void expectR8Bytes(const fx::Texture& t, const std::vector<uint8_t>& expected) {
        std::vector<uint8_t> back(expected.size());
        glBindTexture(GL_TEXTURE_2D, t.id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(back, expected);
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(alignment, 4);
    }

    static void fill(const fx::RenderTarget& t, float r, float g, float b, float a) {
        t.bind(0);
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    fx::Texture texture;
    fx::RenderTarget target;
    fx::RenderTarget other;
};

TEST(TransferFormat, FollowsTheInternalFormat) {
    struct Case {
        GLenum internalFormat, format, type;
    };
    const Case cases[] = {
        {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
        {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
        {GL_R16F, GL_RED, GL_HALF_FLOAT},
        {GL_R32F, GL_RED, GL_FLOAT},
        {GL_RG16F, GL_RG, GL_HALF_FLOAT},
        {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_RGBA32F, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::pixelFormatFor(c.internalFormat), c.format) << std::hex << c.internalFormat;
        EXPECT_EQ(fx::pixelTypeFor(c.internalFormat), c.type) << std::hex << c.internalFormat;
    }
}

TEST_F(TextureTest, UploadsPackedRowsBottomFirstInTheDerivedFormat) {
    // Three one-byte texels per row: only unpack alignment 1 reads this correctly.
    const std::vector<uint8_t> bytes = {10, 20, 30, 40, 50, 60};
    ASSERT_TRUE(texture.create(3, 2, GL_R8, false, false, bytes.data()));
    EXPECT_EQ(texture.width, 3);
    EXPECT_EQ(texture.height, 2);
    EXPECT_EQ(texture.internalFormat, static_cast<GLenum>(GL_R8));
    expectR8Bytes(texture, bytes);

    const float values[] = {0.125f, -3.5f, 1e6f, 0.0f};
    ASSERT_TRUE(texture.create(2, 2, GL_R32F, false, false, values));
    float floats[4] = {};
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, floats);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(floats[i], values[i]) << i;
}

// An analyser's mask or depth image each time the worker has a new one: rows of
// odd byte length read with unpack alignment 1, from client memory even while a
// pixel-unpack buffer is bound, and the alignment left at 4.
TEST_F(TextureTest, UploadReplacesEveryTexelFromClientMemory) {
    ASSERT_TRUE(texture.create(3, 2, GL_R8, false, false));
    GLuint unpackBuffer = 0;
    glGenBuffers(1, &unpackBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    const std::vector<uint8_t> bytes = {10, 20, 30, 40, 50, 60};
    texture.upload(bytes.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expectR8Bytes(texture, bytes);
    glDeleteBuffers(1, &unpackBuffer);
}

TEST_F(TextureTest, ExplicitTransferFormatOverridesTheTable) {
    const float rgba[] = {1.0f, 0.5f, 0.0f, 1.0f};
    ASSERT_TRUE(texture.create(1, 1, GL_RGBA8, false, false, rgba, GL_RGBA, GL_FLOAT));
    uint8_t back[4] = {};
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(back[0], 255);
    EXPECT_NEAR(back[1], 128, 1);
    EXPECT_EQ(back[2], 0);
    EXPECT_EQ(back[3], 255);
}

TEST_F(TextureTest, SamplingModeFollowsTheFlags) {
    ASSERT_TRUE(texture.create(2, 2, GL_RGBA8, true, true));
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_WRAP_T), GL_REPEAT);
    ASSERT_TRUE(texture.create(2, 2, GL_RGBA8, false, false));
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(textureParameter(texture.id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
}

TEST_F(TextureTest, ErrorsLeftByEarlierCodeAreNotBlamedOnTheUpload) {
    glEnable(0x1234);  // leaves GL_INVALID_ENUM pending
    EXPECT_TRUE(texture.create(2, 2, GL_RGBA8, false, false));
}

TEST_F(TextureTest, FailedUploadKeepsTheRecordUntilRelease) {
    // The derived GL_RGBA / GL_UNSIGNED_BYTE transfer does not fit a depth format.
    EXPECT_FALSE(texture.create(2, 2, GL_DEPTH_COMPONENT24, false, false));
    EXPECT_NE(texture.id, 0u);
    EXPECT_EQ(texture.width, 2);
    const GLuint stale = texture.id;
    texture.release();
    EXPECT_EQ(glIsTexture(stale), GL_FALSE);
    EXPECT_EQ(texture.id, 0u);
    EXPECT_EQ(texture.width, 0);
    EXPECT_EQ(texture.height, 0);
    EXPECT_EQ(texture.internalFormat, 0u);
}

TEST_F(TextureTest, EmptyOrNegativeSizesBecomeOnePixel) {
    ASSERT_TRUE(texture.create(0, -5, GL_RGBA8, false, false));
    EXPECT_EQ(texture.width, 1);
    EXPECT_EQ(texture.height, 1);
    ASSERT_TRUE(target.ensure(0, 0, GL_RGBA16F, false, false));
    EXPECT_EQ(target.texture.width, 1);
    EXPECT_EQ(target.texture.height, 1);
    GlCallCounter counter;
    ASSERT_TRUE(target.ensure(-3, 0, GL_RGBA16F, false, false));
    EXPECT_EQ(counter.calls(), 0);
}

TEST_F(TextureTest, NewTargetStartsTransparentBlackAndRestoresTheBinding) {
    ASSERT_TRUE(other.create(2, 2, GL_RGBA8, false, false));
    other.bind(0);
    ASSERT_TRUE(target.create(3, 2, GL_RGBA16F, false, false));
    EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(other.framebuffer()));
    for (const Rgba& p : fxtest::readPixels(target)) {
        EXPECT_EQ(p.r, 0.0f);
        EXPECT_EQ(p.g, 0.0f);
        EXPECT_EQ(p.b, 0.0f);
        EXPECT_EQ(p.a, 0.0f);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(TextureTest, EnsureKeepsAMatchingTargetWithoutGlCalls) {
    ASSERT_TRUE(target.ensure(4, 3, GL_RGBA16F, false, false));
    fill(target, 0.25f, 0.5f, 0.75f, -1.0f);
    const GLuint fbo = target.framebuffer();
    const GLuint tex = target.texture.id;

    GlCallCounter counter;
    // A different sampling mode alone does not re-create the target.
    ASSERT_TRUE(target.ensure(4, 3, GL_RGBA16F, true, true));
    EXPECT_EQ(counter.calls(), 0);
    EXPECT_EQ(target.framebuffer(), fbo);
    EXPECT_EQ(target.texture.id, tex);
    EXPECT_EQ(textureParameter(tex, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    const Rgba kept = fxtest::readPixel(target, 3, 2);
    EXPECT_EQ(kept.b, 0.75f);
    EXPECT_EQ(kept.a, -1.0f);
}

TEST_F(TextureTest, EnsureRecreatesOnNewSizeOrFormatAndClears) {
    struct Case {
        GLint width, height;
        GLenum format;
    };
    const Case cases[] = {{5, 3, GL_RGBA16F}, {5, 4, GL_RGBA16F}, {5, 4, GL_RGBA8}};
    ASSERT_TRUE(target.ensure(4, 3, GL_RGBA16F, false, false));
    for (const Case& c : cases) {
        fill(target, 1.0f, 0.0f, 0.0f, 1.0f);
        GlCallCounter counter;
        ASSERT_TRUE(target.ensure(c.width, c.height, c.format, false, false));
        EXPECT_EQ(counter.callsTo(&__glewDeleteFramebuffers), 1);
        EXPECT_EQ(counter.callsTo(&__glewGenFramebuffers), 1);
        EXPECT_EQ(target.texture.width, c.width);
        EXPECT_EQ(target.texture.height, c.height);
        EXPECT_EQ(target.texture.internalFormat, c.format);
        for (const Rgba& p : fxtest::readPixels(target)) {
            EXPECT_EQ(p.r, 0.0f);
            EXPECT_EQ(p.a, 0.0f);
        }
    }
}

// llvmpipe accepts these textures but cannot render to them: a generic compressed
// format gives an incomplete attachment, shared-exponent floats an unsupported one.
TEST_F(TextureTest, IncompleteFramebufferIsReportedAndLeavesTheTargetEmpty) {
    struct Case {
        GLenum format;
        GLenum status;
    };
    const Case cases[] = {{GL_COMPRESSED_RGBA, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT},
                          {GL_RGB9_E5, GL_FRAMEBUFFER_UNSUPPORTED}};
    ASSERT_TRUE(other.create(2, 2, GL_RGBA8, false, false));
    for (const Case& c : cases) {
        clearMessages();
        other.bind(0);
        EXPECT_FALSE(target.ensure(4, 3, c.format, false, false));
        EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(other.framebuffer()));
        EXPECT_EQ(target.framebuffer(), 0u);
        EXPECT_EQ(target.texture.id, 0u);
        EXPECT_EQ(target.texture.width, 0);
        char expected[96];
        std::snprintf(expected, sizeof expected, "fbo incomplete 0x%x (4x3 fmt 0x%x)", c.status, c.format);
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0], expected);

        // Nothing is kept, so the next frame tries (and reports) again.
        EXPECT_FALSE(target.ensure(4, 3, c.format, false, false));
        EXPECT_EQ(messages().size(), 2u);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(TextureTest, TargetWhoseTextureFailsHasNoFramebufferAndBindsTheFallback) {
    GlCallCounter counter;
    EXPECT_FALSE(target.ensure(4, 3, GL_DEPTH_COMPONENT24, false, false));
    EXPECT_EQ(counter.callsTo(&__glewGenFramebuffers), 0);
    EXPECT_EQ(target.framebuffer(), 0u);
    EXPECT_TRUE(messages().empty());

    ASSERT_TRUE(other.create(2, 2, GL_RGBA8, false, false));
    target.bind(other.framebuffer());
    EXPECT_EQ(boundFramebuffer(), static_cast<GLint>(other.framebuffer()));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    target.release();
    EXPECT_EQ(target.texture.id, 0u);
}

TEST_F(TextureTest, ReleaseIsANoOpOnEmptyRecords) {
    GlCallCounter counter;
    target.release();
    texture.release();
    EXPECT_EQ(counter.calls(), 0);
}

TEST_F(TextureTest, OnePixelByteMaskSamplesAsOne) {
    const uint8_t white = 255;
    ASSERT_TRUE(texture.create(1, 1, GL_R8, false, false, &white));
    fx::Program program;
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader,
                              fx::fragmentSource("void main() { fragColor = texture(uMask, vUV); }\n").c_str(),
                              "probe-mask"));
    ASSERT_TRUE(target.create(2, 2, GL_RGBA32F, false, false));
    fx::VertexArray vao;
    target.bind(0);
    glViewport(0, 0, 2, 2);
    glUseProgram(program.id);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glUniform1i(program.location("uMask"), 1);
    fx::drawFullScreen(vao);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    for (const Rgba& p : fxtest::readPixels(target)) EXPECT_EQ(p.r, 1.0f);
    vao.release();
    program.release();
}

// Users of one role, size and format in one context draw into one target; any
// other role, size or context gets its own, and the last user's release deletes it.
TEST_F(TextureTest, FrameTargetsAreSharedByRoleSizeAndContextUntilTheLastRelease) {
    fx::FrameTarget first("probe-role"), second("probe-role"), otherRole("probe-other"), otherSize("probe-role");
    ASSERT_TRUE(first.ensure(30, 17, GL_RGBA16F, false, false));
    ASSERT_TRUE(second.ensure(30, 17, GL_RGBA16F, false, false));
    ASSERT_TRUE(otherRole.ensure(30, 17, GL_RGBA16F, false, false));
    ASSERT_TRUE(otherSize.ensure(31, 17, GL_RGBA16F, false, false));
    EXPECT_EQ(second.texture(), first.texture());
    EXPECT_NE(otherRole.texture(), first.texture());
    EXPECT_NE(otherSize.texture(), first.texture());
    {
        fxtest::HostContext elsewhere(fxtest::HostContext::Shares::WithProcessContext);
        ASSERT_TRUE(elsewhere && elsewhere.makeCurrent());
        fx::FrameTarget there("probe-role");
        ASSERT_TRUE(there.ensure(30, 17, GL_RGBA16F, false, false));
        EXPECT_NE(there.texture(), first.texture()) << "another context may be drawing on another thread";
        there.release();
        ASSERT_TRUE(fxhost::ensureGlContext());
    }
    const GLuint shared = first.texture();
    first.release();
    EXPECT_EQ(glIsTexture(shared), GL_TRUE);
    second.bind(0);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);  // still a complete target
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    second.release();
    EXPECT_EQ(glIsTexture(shared), GL_FALSE);
    otherRole.release();
    otherSize.release();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
