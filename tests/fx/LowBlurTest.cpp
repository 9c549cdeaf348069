// fx::LowBlur in a real GL context, against a CPU model of its two passes.
#include "fx/lowblur/LowBlur.h"
#include "tests/fx/GlTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Rgba = std::array<float, 4>;

// Weight by distance from the centre tap, used on both sides of it. The nine taps sum to one,
// 0.2270 + 2 * (0.1946 + 0.1216 + 0.0541 + 0.0162) = 1.0, so blurring a flat area leaves its value
// alone.
constexpr float kWeights[5] = {0.2270f, 0.1946f, 0.1216f, 0.0541f, 0.0162f};

// A float image sampled like a GL texture with clamp-to-edge wrapping.
struct Image {
    int width = 0, height = 0;
    std::vector<Rgba> texels;  // bottom row first

    // Coordinates outside the image repeat the edge texel. The image must not be empty, because
    // std::clamp needs its upper bound to be at least the lower one.
    Rgba texel(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return texels[size_t(y) * width + x];
    }
    Rgba sample(float u, float v, bool linear) const {
        // Subtracting half a texel puts texel centres on whole numbers: with width 4, u = 0.375
        // gives x = 1.0, the centre of texel 1.
        const float x = u * width - 0.5f, y = v * height - 0.5f;
        if (!linear) return texel(int(std::floor(x + 0.5f)), int(std::floor(y + 0.5f)));
        // Rounds down rather than towards zero, so that left of the first centre x = -0.25 gives
        // x0 = -1 and fx = 0.75. Both neighbours then clamp to texel 0, as edge clamping requires.
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        Rgba out{};
        for (int c = 0; c < 4; ++c) {
            const float bottom = texel(x0, y0)[c] * (1 - fx) + texel(x0 + 1, y0)[c] * fx;
            const float top = texel(x0, y0 + 1)[c] * (1 - fx) + texel(x0 + 1, y0 + 1)[c] * fx;
            out[c] = bottom * (1 - fy) + top * fy;
        }
        return out;
    }
};

// Where the shaders read the input: the used part (0..max) of a texture of `size`
// texels, never past its outer texel centres.
float inUsedPart(float coordinate, float max, int size) {
    // Half a texel in from the edge, so linear filtering cannot mix in texels beyond the used
    // part. With max 0.8 and 40 texels the upper limit is 0.7875, the centre of texel 31, the last
    // of the 32 used.
    const float inset = 0.5f / float(size);
    // The inner maximum keeps the clamp's bounds in order when the used part is narrower than one
    // texel.
    return std::clamp(coordinate * max, inset, std::max(max - inset, inset));
}

// Models the down pass for an output of w x h. Channels of the result are luma, mask, alpha and a
// constant one, the layout that blurReference() and the comparisons with the GPU result rely on.
Image downReference(const Image& input, bool inputLinear, const Image& mask, float maxU, float maxV, int w, int h) {
    Image out{w, h, std::vector<Rgba>(size_t(w) * h)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Rgba color{};
            float m = 0;
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < 3; ++i) {
                    // The three taps per axis lie a third of an output pixel apart and stay inside
                    // that pixel: for x = 0 and w = 16 they are at 0.17/16, 0.5/16 and 0.83/16.
                    const float qu = std::clamp((x + 0.5f) / w + (i - 1) * 0.33f / w, 0.0f, 1.0f);
                    const float qv = std::clamp((y + 0.5f) / h + (j - 1) * 0.33f / h, 0.0f, 1.0f);
                    const Rgba s = input.sample(inUsedPart(qu, maxU, input.width), inUsedPart(qv, maxV, input.height),
                                                inputLinear);
                    for (int c = 0; c < 4; ++c) color[c] += s[c];
                    // The mask is read at the unscaled position, since it covers the whole frame
                    // while the picture may fill just part of its texture.
                    m += mask.sample(qu, qv, true)[0];
                }
            }
            for (float& c : color) c /= 9;
            m /= 9;
            float luma = 0;
            // Divides the averaged colour by the averaged alpha, after the box filter, so faint
            // texels count less. Premultiplied grey 0.25 at alpha 0.5 gives luma 0.5. At an alpha
            // of 0.002 or less luma stays zero, which avoids dividing by nothing.
            if (color[3] > 0.002f) luma = (0.2126f * color[0] + 0.7152f * color[1] + 0.0722f * color[2]) / color[3];
            out.texels[size_t(y) * w + x] = {luma, m, color[3], 1.0f};
        }
    }
    return out;
}

// One blur along one axis: du and dv are the distance between taps in texture coordinates, with
// the other axis passed as zero. It writes to a separate image, so no tap sees an already blurred
// texel.
Image blurReference(const Image& src, float du, float dv) {
    Image out{src.width, src.height, std::vector<Rgba>(src.texels.size())};
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            const float u = (x + 0.5f) / src.width, v = (y + 0.5f) / src.height;
            Rgba sum{};
            for (int i = -4; i <= 4; ++i) {
                // Linear filtering matters as soon as the tap distance is not a whole number of
                // texels, as with radius 2.5, where it is 0.625.
                const Rgba s = src.sample(u + i * du, v + i * dv, true);
                for (int c = 0; c < 4; ++c) sum[c] += s[c] * kWeights[std::abs(i)];
            }
            out.texels[size_t(y) * src.width + x] = sum;
        }
    }
    return out;
}

// Owns the blur under test, a host target and the uploaded textures. A message logged during a
// test fails it in TearDown(), so the tests need not check for messages themselves.
class LowBlurTest : public fxtest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A failed ASSERT in the base set-up returns from that function alone, so it has to be
        // checked here before GL is used.
        if (HasFatalFailure()) return;
        // Its size does not matter to the results: the tests read the blur's own target, and this
        // one supplies the framebuffer that render() must bind again.
        ASSERT_TRUE(host.create(8, 8, GL_RGBA8, false, false));
        ASSERT_TRUE(blur.initGL());
    }
    void TearDown() override {
        blur.deinitGL();
        host.release();
        for (fx::Texture& t : textures) t.release();
        // Checked after the releases, so that a message logged while tearing down counts too.
        EXPECT_TRUE(messages().empty());
        GlTest::TearDown();
    }

    // The texture is kept in the fixture until TearDown(), so callers hold just its name and
    // release nothing.
    GLuint upload(const Image& image, bool linear, GLenum format) {
        std::vector<float> data;
        for (const Rgba& t : image.texels) data.insert(data.end(), t.begin(), t.end());
        textures.emplace_back();
        EXPECT_TRUE(
            textures.back().create(image.width, image.height, format, linear, false, data.data(), GL_RGBA, GL_FLOAT));
        return textures.back().id;
    }

    // The width and height are those of the output frame, which the divisor applies to. They are
    // independent of the input texture's size, and maxU and maxV say how much of that texture is
    // used.
    fx::FrameContext frame(int width, int height, GLuint input, GLuint mask, float maxU = 1, float maxV = 1) {
        fx::FrameContext ctx;
        ctx.width = width;
        ctx.height = height;
        ctx.inputTexture = input;
        ctx.maskTexture = mask;
        ctx.maxU = maxU;
        ctx.maxV = maxV;
        ctx.hostFbo = host.framebuffer();
        return ctx;
    }

    Image readResult() {
        // Takes its size from the target itself, so a wrongly sized result shows up as a size
        // mismatch in expectNear().
        Image out{blur.resultTarget.texture.width, blur.resultTarget.texture.height, {}};
        for (const fxtest::Rgba& p : fxtest::readPixels(blur.resultTarget)) out.texels.push_back({p.r, p.g, p.b, p.a});
        return out;
    }

    // The size assertions return from this helper alone, and they must come first because the loop
    // indexes both images alike.
    static void expectNear(const Image& actual, const Image& expected, float tolerance) {
        ASSERT_EQ(actual.width, expected.width);
        ASSERT_EQ(actual.height, expected.height);
        int failures = 0;
        // The limit is tested between texels, so a badly wrong image prints at most eight lines:
        // four failures so far plus four channels of one more texel.
        for (size_t i = 0; i < actual.texels.size() && failures < 5; ++i) {
            for (int c = 0; c < 4; ++c) {
                if (std::abs(actual.texels[i][c] - expected.texels[i][c]) > tolerance) {
                    ADD_FAILURE() << "texel " << i % actual.width << "," << i / actual.width << " channel " << c << ": "
                                  << actual.texels[i][c] << " vs " << expected.texels[i][c];
                    ++failures;
                }
            }
        }
    }

    fx::RenderTarget host;
    fx::LowBlur blur;
    std::vector<fx::Texture> textures;
};

// Premultiplied colours on the 8-bit grid, so that an RGBA8 upload keeps them exactly.
Image randomImage(int w, int h, unsigned seed, float alphaMin, float alphaMax) {
    // A fixed seed gives the same picture on each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0, 1), alpha(alphaMin, alphaMax);
    const auto byte = [](float v) { return std::round(v * 255) / 255; };
    Image image{w, h, std::vector<Rgba>(size_t(w) * h)};
    for (Rgba& t : image.texels) {
        const float a = byte(alpha(rng));
        // Scaling by alpha before rounding keeps each colour channel at or below alpha, as
        // premultiplied colour requires; alpha is already on the 8-bit grid, so rounding cannot
        // lift a channel above it.
        t = {byte(unit(rng) * a), byte(unit(rng) * a), byte(unit(rng) * a), a};
    }
    return image;
}

// The expected sizes divide rounding down, then limit to 16..960: 1080 / 16 gives 67, 1920 / 200 =
// 9 is raised to 16, and 65536 / 8 = 8192 is cut to 960. A divisor of zero or less acts as one.
TEST_F(LowBlurTest, ResultSizeFollowsDivisorWithSixteenTexelFloorAndA960Cap) {
    struct Case {
        int width, height, divisor, expectWidth, expectHeight;
    };
    const Case cases[] = {
        {1920, 1080, 8, 240, 135},      {1920, 1080, 200, 16, 16},      {100, 60, 0, 100, 60},
        {100, 60, -3, 100, 60},         {1080, 1920, 16, 67, 120},      {40, 2000, 10, 16, 200},
        {7680, 4320, 8, 960, 540},      {65536, 65536, 8, 960, 960},    {2147483647, 1, 8, 960, 16},
        {1, 2147483647, 8, 16, 960},    {2147483647, 2147483647, 1, 960, 960},
    };
    const GLuint input = upload(randomImage(4, 4, 1, 1, 1), true, GL_RGBA8);
    // One blur object goes through all the sizes, so its targets have to be remade as well as
    // made.
    for (const Case& c : cases) {
        const GLuint result = blur.render(frame(c.width, c.height, input, input), c.divisor, 4, 1);
        EXPECT_EQ(result, blur.resultTarget.texture.id);
        EXPECT_NE(result, 0u);
        EXPECT_EQ(blur.resultTarget.texture.width, c.expectWidth) << c.width << "/" << c.divisor;
        EXPECT_EQ(blur.resultTarget.texture.height, c.expectHeight) << c.height << "/" << c.divisor;
        EXPECT_EQ(blur.scratchTarget.texture.width, c.expectWidth);
        EXPECT_EQ(blur.scratchTarget.texture.height, c.expectHeight);
        EXPECT_EQ(blur.resultTarget.texture.internalFormat, GLenum(GL_RGBA16F));
    }
}

// The down pass alone: box filter of the used part of the input, luma of the
// un-premultiplied colour, the mask over the whole frame, alpha; nothing blurred.
TEST_F(LowBlurTest, ZeroPassesGiveTheBoxFilteredImage) {
    struct Case {
        const char* name;
        float alphaMin, alphaMax;
        int passes;
    };
    const Case cases[] = {
        {"opaque", 1, 1, 0},
        {"partly transparent", 0, 1, 0},
        {"negative passes", 0.5f, 1, -2},
    };
    // The mask's size differs from the picture's, and it is not limited to 0.8, so using the
    // picture's coordinates for it would show.
    const Image mask = randomImage(24, 20, 8, 1, 1);
    const GLuint maskTexture = upload(mask, true, GL_RGBA8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image picture = randomImage(40, 30, 9, c.alphaMin, c.alphaMax);
        const GLuint inputTexture = upload(picture, true, GL_RGBA8);
        // 32 x 24 of the 40 x 30 texture are used; divisor 2 gives 16 x 16 (floor) from 32 x 24.
        blur.render(frame(32, 24, inputTexture, maskTexture, 0.8f, 0.8f), 2, 4, c.passes);
        expectNear(readResult(), downReference(picture, true, mask, 0.8f, 0.8f, 16, 16), 0.01f);
    }
}

TEST_F(LowBlurTest, TransparentInputGivesZeroLumaAndAlphaButKeepsTheMask) {
    // Zero alpha takes the guarded branch of the luma division, which is why luma and alpha are
    // compared with exactly zero below.
    Image clear{32, 32, std::vector<Rgba>(32 * 32, Rgba{0, 0, 0, 0})};
    Image mask{32, 32, std::vector<Rgba>(32 * 32, Rgba{0, 0, 0, 1})};
    for (int y = 0; y < 32; ++y)
        for (int x = 16; x < 32; ++x) mask.texels[size_t(y) * 32 + x] = {1, 1, 1, 1};
    const GLuint input = upload(clear, true, GL_RGBA8);
    const GLuint maskTexture = upload(mask, true, GL_RGBA8);
    blur.render(frame(32, 32, input, maskTexture), 1, 4, 2);
    const Image result = readResult();
    for (int y = 0; y < 32; ++y) {
        // Two passes reach eight texels and the box filter at most one more, so columns 2 and 29
        // see just their own side of the step at column 16. Columns 15 and 16 lie on the step and
        // must be partly blended.
        EXPECT_NEAR(result.texel(2, y)[1], 0.0f, 1e-3f);
        EXPECT_NEAR(result.texel(29, y)[1], 1.0f, 1e-3f);
        EXPECT_GT(result.texel(16, y)[1], 0.3f);
        EXPECT_LT(result.texel(15, y)[1], 0.7f);
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(result.texel(x, y)[0], 0.0f);
            EXPECT_EQ(result.texel(x, y)[2], 0.0f);
            // The constant one survives blurring because the weights sum to one.
            EXPECT_NEAR(result.texel(x, y)[3], 1.0f, 1e-3f);
        }
    }
}

// Radius 4 puts the taps on neighbouring texel centres: one pass spreads a
// single bright texel into the outer product of the nine weights, four texels to
// each side and no further.
TEST_F(LowBlurTest, RadiusFourSpacesTheTapsOneTexelApart) {
    Image dark{32, 32, std::vector<Rgba>(32 * 32, Rgba{0, 0, 0, 1})};
    dark.texels[16 * 32 + 16] = {1, 1, 1, 1};
    const GLuint input = upload(dark, false, GL_RGBA8);  // nearest: the box stays inside one texel
    blur.render(frame(32, 32, input, input), 1, 4, 1);
    const Image result = readResult();
    // Looks two texels beyond the reach of the kernel, where the result must be zero.
    for (int dy = -6; dy <= 6; ++dy) {
        for (int dx = -6; dx <= 6; ++dx) {
            const float wx = std::abs(dx) <= 4 ? kWeights[std::abs(dx)] : 0;
            const float wy = std::abs(dy) <= 4 ? kWeights[std::abs(dy)] : 0;
            // The tolerance is below the smallest product, 0.0162 * 0.0162 = 0.00026, so a missing
            // corner tap would still be noticed.
            EXPECT_NEAR(result.texel(16 + dx, 16 + dy)[0], wx * wy, 2e-4f) << dx << "," << dy;
        }
    }
}

TEST_F(LowBlurTest, BlurPassesMatchTheCpuModel) {
    struct Case {
        float radius;
        int passes;
    };
    // Tap distance is a quarter of the radius in texels: 1, 0.625 and 1.75. The last two fall
    // between texel centres and so exercise linear filtering.
    const Case cases[] = {{4, 1}, {2.5f, 2}, {7, 3}};
    const Image picture = randomImage(48, 40, 21, 0.2f, 1);
    const Image mask = randomImage(48, 40, 22, 1, 1);
    const GLuint input = upload(picture, true, GL_RGBA8);
    const GLuint maskTexture = upload(mask, true, GL_RGBA8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " passes " << c.passes);
        blur.render(frame(96, 80, input, maskTexture), 3, c.radius, c.passes);
        // 96 x 80 divided by 3 and rounded down is 32 x 26.
        Image expected = downReference(picture, true, mask, 1, 1, 32, 26);
        for (int p = 0; p < c.passes; ++p) {
            // A pass is horizontal then vertical, each fed with the result before it. Steps are
            // divided by the small image's size, so radius 7 gives 1.75 / 32 across and 1.75 / 26
            // up.
            expected = blurReference(expected, c.radius * 0.25f / 32, 0);
            expected = blurReference(expected, 0, c.radius * 0.25f / 26);
        }
        expectNear(readResult(), expected, 0.01f);
    }
}

TEST_F(LowBlurTest, LeavesHostFramebufferViewportAndBindings) {
    const GLuint input = upload(randomImage(8, 8, 3, 1, 1), true, GL_RGBA8);
    const GLuint mask = upload(randomImage(8, 8, 4, 1, 1), true, GL_RGBA8);
    // Switched on so that the check below proves render() turns blending off.
    glEnable(GL_BLEND);
    fx::FrameContext ctx = frame(640, 360, input, mask);
    ctx.x = 5;  // the instance's slot lies at an offset in the host framebuffer
    ctx.y = 7;
    blur.render(ctx, 8, 4, 2);
    GLint binding = -1, program = -1, unit0 = -1, unit1 = -1, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The binding query answers for the active unit, so each unit is selected first. Unit 0 comes
    // last and is left active.
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit1);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit0);
    EXPECT_EQ(GLuint(binding), host.framebuffer());
    EXPECT_EQ(GLuint(program), blur.blurProgram.id);
    // The last draw is the vertical half of a pass, which reads the scratch target and writes the
    // result.
    EXPECT_EQ(GLuint(unit0), blur.scratchTarget.texture.id);
    EXPECT_EQ(GLuint(unit1), mask);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(viewport[0], 5);
    EXPECT_EQ(viewport[1], 7);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 360);
}

TEST_F(LowBlurTest, TearDownReleasesEverythingAndSetUpAgainWorks) {
    const GLuint input = upload(randomImage(8, 8, 5, 1, 1), true, GL_RGBA8);
    blur.render(frame(64, 64, input, input), 2, 4, 1);
    // Names are noted before deinitGL(), since afterwards the members read zero and GL could not
    // be asked about the old objects.
    const GLuint vertexArray = blur.vertexArray.current();
    const GLuint framebuffers[] = {blur.resultTarget.framebuffer(), blur.scratchTarget.framebuffer()};
    blur.deinitGL();
    EXPECT_EQ(blur.downProgram.id, 0u);
    EXPECT_EQ(blur.blurProgram.id, 0u);
    EXPECT_FALSE(glIsVertexArray(vertexArray));
    for (GLuint framebuffer : framebuffers) EXPECT_FALSE(glIsFramebuffer(framebuffer));
    EXPECT_EQ(blur.resultTarget.framebuffer(), 0u);
    EXPECT_EQ(blur.resultTarget.texture.id, 0u);
    EXPECT_EQ(blur.scratchTarget.framebuffer(), 0u);
    blur.deinitGL();  // twice is harmless
    ASSERT_TRUE(blur.initGL());
    // The input belongs to the fixture and outlives deinitGL(), so the same texture serves again
    // while the blur has to make new targets.
    EXPECT_NE(blur.render(frame(64, 64, input, input), 2, 4, 1), 0u);
}

}  // namespace
