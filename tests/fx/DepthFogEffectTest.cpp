// The test effect that uses the blur and the depth analyser together, driven
// through the effect contract as the plugin drives its effect.
#include "contracts/Log.h"
#include "tests/fx/DepthFakeNetwork.h"
#include "tests/fx/DepthFogEffect.h"
#include "tests/fx/Eventually.h"
#include "tests/fx/GlTest.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using fx::kDepthPixels;
using fx::kDepthSide;

class DepthFogEffectTest : public fxtest::GlTest {};

// The network sees the left half of the frame near and the right half far: once
// its image arrives, the right half turns into the grey of the soft luma image.
TEST_F(DepthFogEffectTest, FarHalfFadesToSoftLumaOnceDepthArrives) {
    fxtest::FakeDepthNetwork network;
    std::vector<float> output(kDepthPixels);
    for (int y = 0; y < kDepthSide; ++y)
        for (int x = 0; x < kDepthSide; ++x) output[size_t(y) * kDepthSide + x] = x < kDepthSide / 2 ? 0.0f : 10.0f;
    network.setOutput(output);

    const fxtest::Rgba colour{0.8f, 0.2f, 0.1f, 1.0f};
    fx::Texture input = fxtest::floatTexture(4, 4, std::vector<fxtest::Rgba>(16, colour));
    fx::Texture mask = fxtest::floatTexture(1, 1, {fxtest::Rgba{1, 1, 1, 1}});
    fx::RenderTarget host;
    ASSERT_TRUE(host.create(64, 64, GL_RGBA8, false, false));
    std::unique_ptr<fx::Effect> effect = fxtest::makeDepthFogEffect(network.factory());
    ASSERT_TRUE(effect->initGL());

    fx::FrameContext ctx;
    ctx.width = 64;
    ctx.height = 64;
    ctx.inputTexture = input.id;
    ctx.maskTexture = mask.id;
    ctx.hostFbo = host.framebuffer();
    const auto render = [&] {
        effect->render(ctx);
        glFinish();
        fx::flushLog();
        ctx.time += 0.05;
        ++ctx.frameIndex;
    };
    const auto expectPixel = [&](int x, fxtest::Rgba want) {
        const fxtest::Rgba got = fxtest::readPixel(host, x, 32);
        EXPECT_NEAR(got.r, want.r, 0.02f) << "x " << x;
        EXPECT_NEAR(got.g, want.g, 0.02f) << "x " << x;
        EXPECT_NEAR(got.b, want.b, 0.02f) << "x " << x;
    };

    // Held, the network cannot answer before the first frame is drawn (the
    // analyser hands a finished read-back over in the frame that captured it).
    network.holdWorker();
    render();
    expectPixel(8, colour);
    expectPixel(56, colour);
    network.releaseWorker();

    // The effect keeps its analyser to itself: what shows that the depth came
    // is the picture, so frames are drawn until it does.
    fxtest::eventually(
        [&] {
            render();
            return fxtest::readPixel(host, 56, 32).r <= 0.7f;
        },
        std::chrono::minutes(2));
    const float luma = 0.2126f * colour.r + 0.7152f * colour.g + 0.0722f * colour.b;
    expectPixel(8, colour);
    expectPixel(56, {luma, luma, luma, 1});

    ctx.mix = 0;  // mixed out: the source everywhere
    render();
    expectPixel(56, colour);

    effect->deinitGL();
    host.release();
    input.release();
    mask.release();
    EXPECT_TRUE(messages().empty());
}

}  // namespace
