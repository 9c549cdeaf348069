// The diagnostic analysis view drawn by the GPU through the fx::Effect interface,
// built for its own descriptor as its plugin library is.
#include "contracts/Effect.h"
#include "effects/AnalysisView.h"
#include "tests/fx/DepthFakeNetwork.h"
#include "tests/fx/GlTest.h"

#include <memory>
#include <vector>

namespace {

using fxtest::Rgba;

constexpr int kSide = 64;
constexpr float kDepthView = 0;
constexpr float kBlurView = 1;
constexpr float kMaskView = 2;

class AnalysisViewTest : public fxtest::GlTest {
protected:
    void SetUp() override {
        fxtest::GlTest::SetUp();
        // A stand-in depth network, which a test can hold.
        effect.reset(fx::createAnalysisViewWith(network.factory()));
        ASSERT_TRUE(effect->initGL());
        fxtest::finishPrograms();
        ASSERT_TRUE(effect->ready());
        ASSERT_TRUE(host.create(kSide, kSide, GL_RGBA32F, false, false));
    }

    void TearDown() override {
        effect->deinitGL();
        input.release();
        mask.release();
        host.release();
        fxtest::GlTest::TearDown();
    }

    // One frame of a uniform picture and a uniform person mask.
    std::vector<Rgba> render(float view, Rgba colour, float maskValue) {
        return render(view, colour, std::vector<float>(kSide * kSide, maskValue));
    }

    // One frame of a uniform picture and the person mask `maskPixels` (kSide squared).
    std::vector<Rgba> render(float view, Rgba colour, const std::vector<float>& maskPixels) {
        input.release();
        mask.release();
        input = fxtest::floatTexture(kSide, kSide, std::vector<Rgba>(kSide * kSide, colour));
        EXPECT_TRUE(mask.create(kSide, kSide, GL_R32F, false, false, maskPixels.data(), GL_RED, GL_FLOAT));
        const float params[] = {view};
        fx::FrameContext ctx;
        ctx.width = kSide;
        ctx.height = kSide;
        ctx.inputTexture = input.id;
        ctx.maskTexture = mask.id;
        ctx.personMask = true;
        ctx.subject = &subject;
        ctx.hostFbo = host.framebuffer();
        ctx.params = params;
        glBindFramebuffer(GL_FRAMEBUFFER, host.framebuffer());
        glViewport(0, 0, kSide, kSide);
        effect->render(ctx);
        return fxtest::readPixels(host);
    }

    fxtest::FakeDepthNetwork network;  // outlives the effect, whose worker uses it
    std::unique_ptr<fx::Effect> effect;
    fx::Texture input, mask;
    fx::RenderTarget host;
    fx::SubjectResult subject;
};

TEST_F(AnalysisViewTest, DepthIsBlackAndOpaqueUntilTheFirstImage) {
    const float depthParams[] = {kDepthView};
    EXPECT_FALSE(effect->needsSubject(depthParams)) << "the depth view runs no person analysis";
    // Held, the network cannot answer before the frame is drawn (the analyser
    // hands a finished read-back over in the frame that captured it).
    network.holdWorker();
    const std::vector<Rgba> pixels = render(kDepthView, {0.9f, 0.8f, 0.7f, 1.0f}, 1.0f);
    network.releaseWorker();
    for (const Rgba& pixel : pixels) {
        ASSERT_EQ(pixel.r, 0.0f);
        ASSERT_EQ(pixel.g, 0.0f);
        ASSERT_EQ(pixel.b, 0.0f);
        ASSERT_EQ(pixel.a, 1.0f);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(AnalysisViewTest, BlurShowsLumaMaskAndAlphaOpaque) {
    const float blurParams[] = {kBlurView};
    EXPECT_TRUE(effect->needsSubject(blurParams));
    struct Case {
        Rgba colour;  // premultiplied
        float mask;
        Rgba expected;
    } cases[] = {
        // Luma of the colour itself, not of its premultiplied form.
        {{0.4f, 0.2f, 0.1f, 0.5f}, 0.75f, {0.2126f * 0.8f + 0.7152f * 0.4f + 0.0722f * 0.2f, 0.75f, 0.5f, 1.0f}},
        {{1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, {1.0f, 0.0f, 1.0f, 1.0f}},
        // Fully transparent: no luma and no alpha, still opaque on screen.
        {{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, {0.0f, 1.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        const std::vector<Rgba> pixels = render(kBlurView, c.colour, c.mask);
        for (int at : {0, kSide * kSide / 2 + kSide / 2, kSide * kSide - 1}) {
            const Rgba& pixel = pixels[at];
            // Half-float blur targets: 2^-11 relative.
            EXPECT_NEAR(pixel.r, c.expected.r, 2e-3f) << "luma, mask " << c.mask;
            EXPECT_NEAR(pixel.g, c.expected.g, 2e-3f) << "mask " << c.mask;
            EXPECT_NEAR(pixel.b, c.expected.b, 2e-3f) << "alpha, mask " << c.mask;
            EXPECT_EQ(pixel.a, 1.0f);
        }
    }
    EXPECT_TRUE(messages().empty());
}

// The mask view shows the mask texel for texel, not blurred: a step stays a
// step, and every shade in between stays as it is.
TEST_F(AnalysisViewTest, MaskShowsTheMaskUnblurredWithLumaAndAlpha) {
    const float maskParams[] = {kMaskView};
    EXPECT_TRUE(effect->needsSubject(maskParams));
    std::vector<float> maskPixels(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) maskPixels[y * kSide + x] = x < kSide / 2 ? float(y) / (kSide - 1) : 0.0f;
    const Rgba colour = {0.4f, 0.2f, 0.1f, 0.5f};  // premultiplied
    const float luma = 0.2126f * 0.8f + 0.7152f * 0.4f + 0.0722f * 0.2f;
    const std::vector<Rgba> pixels = render(kMaskView, colour, maskPixels);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const Rgba& pixel = pixels[y * kSide + x];
            ASSERT_NEAR(pixel.g, maskPixels[y * kSide + x], 1e-5f) << x << ", " << y;
            ASSERT_NEAR(pixel.r, luma, 1e-5f);
            ASSERT_NEAR(pixel.b, colour.a, 1e-5f);
            ASSERT_EQ(pixel.a, 1.0f);
        }
    EXPECT_TRUE(messages().empty());
}

}  // namespace
