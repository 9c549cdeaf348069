// The pixel sort drawn by the GPU, driven through the fx::Effect interface into a
// float framebuffer of the test's own, and compared with the CPU reference.
#include "contracts/Effect.h"
#include "effects/Tesselune.h"
#include "effects/TesseluneSchedule.h"
#include "tests/effects/TesseluneReference.h"
#include "tests/fx/GlCallCounter.h"
#include "tests/fx/GlTest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using fxtest::Rgba;
using tessref::Frame;
using tessref::Settings;

enum Param { kLowCut, kHighCut, kStreakLength, kDirection, kNeon, kBrightArea, kPersonDark, kScanlines };

// Sort texels are half floats: 10 mantissa bits, so a colour up to 1 is off by at
// most 2^-12 after storage, and a different rounding of a value that llvmpipe's
// float math put next to a rounding boundary moves it by one step (2^-11). Both
// sides round to half, so 1e-3 (two steps) covers that and float noise in the
// look's cosine, and is far below any wrong class, key decision or colour.
constexpr float kTolerance = 1e-3f;

Frame blankFrame(int width, int height) {
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(static_cast<size_t>(width) * height, Rgba{0, 0, 0, 1});
    frame.mask.assign(frame.pixels.size(), 0.0f);
    return frame;
}

Rgba grey(float value, float alpha = 1.0f) { return {value * alpha, value * alpha, value * alpha, alpha}; }

// Luma rising across the frame in reading order, with the hue turning as it goes.
Frame lumaRamp(int width, int height) {
    Frame frame = blankFrame(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float t = static_cast<float>(x + y * width) / static_cast<float>(std::max(width * height - 1, 1));
            frame.at(x, y) = {t, 0.5f * t + 0.5f * std::fmod(t * 3.0f, 1.0f), 1.0f - t, 1.0f};
        }
    }
    return frame;
}

// Three-pixel vertical stripes through all classes, brightening upwards.
Frame stripes(int width, int height) {
    const float levels[] = {0.05f, 0.35f, 0.55f, 0.97f, 0.75f, 0.2f, 0.45f};
    Frame frame = blankFrame(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float level = levels[(x / 3) % 7] * (0.75f + 0.25f * y / height);
            frame.at(x, y) = {level, level * 0.9f, level * 0.6f + 0.1f, 1.0f};
        }
    }
    return frame;
}

// The ramp with its left third transparent and its middle third half transparent.
Frame transparentRegion(int width, int height) {
    Frame frame = lumaRamp(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 3; ++x) frame.at(x, y) = {0, 0, 0, 0};
        for (int x = width / 3; x < 2 * width / 3; ++x) {
            Rgba& p = frame.at(x, y);
            p = {p.r * 0.5f, p.g * 0.5f, p.b * 0.5f, 0.5f};
        }
    }
    return frame;
}

// Seen from each edge: a high key on the edge, two dark pixels, then low keys. A
// step reaching past the far edge would land on the high key behind the dark pair.
Frame edgeRing(int size) {
    Frame frame = blankFrame(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int fromEdge = std::min(std::min(x, y), std::min(size - 1 - x, size - 1 - y));
            frame.at(x, y) = grey(fromEdge == 0 ? 0.6f : (fromEdge < 3 ? 0.02f : 0.4f + 0.002f * fromEdge));
        }
    }
    return frame;
}

class TesseluneTest : public fxtest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        effect.reset(fx::kTesseluneInfo.create());
        ASSERT_TRUE(effect);
        ASSERT_TRUE(effect->initGL());
        fxtest::finishPrograms();
        ASSERT_TRUE(effect->ready());
    }

    void TearDown() override {
        effect->deinitGL();
        input.release();
        mask.release();
        host.release();
        GlTest::TearDown();
    }

    std::vector<Rgba> render(const Frame& frame, const Settings& settings) { return renderWith(*effect, frame, settings); }

    std::vector<Rgba> renderWith(fx::Effect& drawing, const Frame& frame, const Settings& settings) {
        input.release();
        input = fxtest::floatTexture(frame.width, frame.height, frame.pixels);
        std::vector<uint8_t> maskBytes;
        for (float m : frame.mask) maskBytes.push_back(static_cast<uint8_t>(std::lround(m * 255.0f)));
        EXPECT_TRUE(mask.create(frame.width, frame.height, GL_R8, false, false, maskBytes.data()));
        EXPECT_TRUE(host.ensure(frame.width, frame.height, GL_RGBA32F, false, false));

        // The host passes all its parameters; the effect's own come first.
        float params[11] = {};
        for (int i = 0; i < 8; ++i) params[i] = settings.params[i];
        fx::SubjectResult subject;
        for (int i = 0; i < 3; ++i) subject.frameLuma[i] = settings.frameLuma[i];
        fx::FrameContext ctx;
        ctx.width = frame.width;
        ctx.height = frame.height;
        ctx.inputTexture = input.id;
        ctx.maskTexture = mask.id;
        ctx.personMask = settings.personMask;
        ctx.subject = &subject;
        ctx.hostFbo = host.framebuffer();
        ctx.params = params;
        ctx.mix = settings.mix;
        host.bind(0);
        glViewport(0, 0, frame.width, frame.height);
        drawing.render(ctx);
        glActiveTexture(GL_TEXTURE0);
        return fxtest::readPixels(host);
    }

    static std::vector<Rgba> reference(const Frame& frame, const Settings& settings) {
        const fx::SortSize size = fx::sortSize(frame.width, frame.height);
        tessref::SortImage sorted = tessref::classify(frame, settings, size.width, size.height);
        tessref::propagate(sorted, settings);
        return tessref::look(frame, settings, sorted);
    }

    static bool near(const Rgba& a, const Rgba& e, float tolerance) {
        return std::fabs(a.r - e.r) <= tolerance && std::fabs(a.g - e.g) <= tolerance &&
               std::fabs(a.b - e.b) <= tolerance && std::fabs(a.a - e.a) <= tolerance;
    }

    static int differingPixels(const std::vector<Rgba>& a, const std::vector<Rgba>& b, float tolerance) {
        int count = 0;
        for (size_t i = 0; i < a.size(); ++i) count += near(a[i], b[i], tolerance) ? 0 : 1;
        return count;
    }

    // Pixels that differ from the reference by more than the tolerance; the first
    // few are reported with their position.
    static int mismatches(const std::vector<Rgba>& actual, const std::vector<Rgba>& expected, int width,
                          const std::string& label, float tolerance = kTolerance) {
        int count = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const Rgba& a = actual[i];
            const Rgba& e = expected[i];
            if (near(a, e, tolerance)) continue;
            if (++count <= 3) {
                ADD_FAILURE() << label << " at (" << i % width << ", " << i / width << "): got (" << a.r << ", " << a.g
                              << ", " << a.b << ", " << a.a << ") expected (" << e.r << ", " << e.g << ", " << e.b
                              << ", " << e.a << ")";
            }
        }
        return count;
    }

    void expectReference(const Frame& frame, const Settings& settings, const std::string& label) {
        EXPECT_EQ(mismatches(render(frame, settings), reference(frame, settings), frame.width, label), 0) << label;
    }

    std::unique_ptr<fx::Effect> effect;
    fx::Texture input;
    fx::Texture mask;
    fx::RenderTarget host;
};

// Frame sizes: with a short side divisible by 4, no pixel centre lies on a checker
// cell edge (cells are 22 x short side / 1080 pixels), where GPU and CPU rounding
// could pick different cells.
TEST_F(TesseluneTest, MatchesTheReferenceForEachDirectionBrightAreaAndStreakLength) {
    struct Fixture {
        const char* name;
        Frame frame;
    };
    const Fixture fixtures[] = {
        {"luma ramp", lumaRamp(24, 16)},
        {"stripes", stripes(21, 20)},
        {"transparent region", transparentRegion(24, 12)},
        {"edge ring", edgeRing(16)},
    };
    for (const Fixture& fixture : fixtures) {
        for (int direction = 0; direction < 4; ++direction) {
            for (int brightArea = 0; brightArea < 4; ++brightArea) {
                for (float streak : {0.0f, 0.3f, 1.0f}) {
                    Settings settings;
                    settings.params[kDirection] = static_cast<float>(direction);
                    settings.params[kBrightArea] = static_cast<float>(brightArea);
                    settings.params[kStreakLength] = streak;
                    expectReference(fixture.frame, settings,
                                    std::string(fixture.name) + " direction " + std::to_string(direction) + " bright " +
                                        std::to_string(brightArea) + " streak " + std::to_string(streak));
                }
            }
        }
    }
}

TEST_F(TesseluneTest, MatchesTheReferenceWhenTheSortIsSmallerThanTheOutput) {
    // 1024 x 32 sorts at 960 x 30. Blocks of 16 keep every input sample of the
    // classification away from a block edge, where nearest sampling would be a tie.
    Frame frame = blankFrame(1024, 32);
    const float levels[] = {0.05f, 0.4f, 0.6f, 0.98f, 0.5f, 0.3f, 0.8f};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 1024; ++x) frame.at(x, y) = grey(levels[(x / 16 + y / 16 * 3) % 7]);
    for (int direction = 0; direction < 4; ++direction) {
        Settings settings;
        settings.params[kDirection] = static_cast<float>(direction);
        expectReference(frame, settings, "downscaled direction " + std::to_string(direction));
    }
}

TEST_F(TesseluneTest, PersonMaskDarkensThePerformerOnlyWhenItSeparatesAPerson) {
    Frame frame = lumaRamp(24, 16);
    for (int y = 4; y < 12; ++y)
        for (int x = 6; x < 18; ++x) frame.mask[static_cast<size_t>(y) * 24 + x] = 1.0f;
    Settings settings;
    settings.params[kPersonDark] = 1.0f;
    settings.personMask = true;
    const auto darkened = render(frame, settings);
    EXPECT_EQ(mismatches(darkened, reference(frame, settings), 24, "person"), 0);

    settings.personMask = false;
    const auto whole = render(frame, settings);
    EXPECT_EQ(mismatches(whole, reference(frame, settings), 24, "whole frame"), 0);
    EXPECT_GT(differingPixels(darkened, whole, 0.05f), 0) << "the mask changed nothing";
}

TEST_F(TesseluneTest, CrossedCutsKeepTheHighCutAboveTheLowCut) {
    // uLo 0.9, uHi 0.95; luma taken as is (frame range 0..1).
    Frame frame = blankFrame(3, 1);
    frame.at(0, 0) = grey(0.89f);
    frame.at(1, 0) = grey(0.92f);
    frame.at(2, 0) = grey(0.96f);
    Settings settings;
    settings.params[kLowCut] = 1.0f;
    settings.params[kHighCut] = 0.0f;
    settings.params[kBrightArea] = 1.0f;  // White
    settings.params[kScanlines] = 0.0f;
    settings.frameLuma[0] = 0.0f;
    settings.frameLuma[2] = 1.0f;
    const auto out = render(frame, settings);
    EXPECT_EQ(mismatches(out, reference(frame, settings), 3, "crossed cuts"), 0);
    EXPECT_NEAR(out[0].r, 0.027f, 1e-6f);  // dark
    EXPECT_NEAR(out[0].g, 0.016f, 1e-6f);
    EXPECT_NEAR(out[2].r, 0.93f, 1e-6f);  // bright
    EXPECT_NEAR(out[2].g, 0.93f, 1e-6f);
    EXPECT_GT(std::fabs(out[1].r - out[1].g), 0.1f);  // a neon mid tone, neither of the above
}

TEST_F(TesseluneTest, AlphaAtOrBelowTheThresholdIsBlack) {
    // Both are white once unpremultiplied; only the second may count as such.
    Frame frame = blankFrame(2, 1);
    frame.at(0, 0) = grey(1.0f, 0.002f);
    frame.at(1, 0) = grey(1.0f, 0.0021f);
    Settings settings;
    settings.params[kBrightArea] = 1.0f;
    settings.params[kScanlines] = 0.0f;
    const auto out = render(frame, settings);
    EXPECT_EQ(mismatches(out, reference(frame, settings), 2, "faint alpha", 1e-6f), 0);
    EXPECT_NEAR(out[0].r, 0.027f * 0.002f, 1e-7f);
    EXPECT_NEAR(out[1].r, 0.93f * 0.0021f, 1e-7f);
}

TEST_F(TesseluneTest, DirectionRoundsHalvesAwayFromZero) {
    const Frame frame = stripes(21, 20);
    auto rendered = [&](float direction) {
        Settings settings;
        settings.params[kDirection] = direction;
        return render(frame, settings);
    };
    const auto right = rendered(2.0f);
    const auto left = rendered(3.0f);
    EXPECT_GT(differingPixels(right, left, 0.05f), 0);
    EXPECT_EQ(mismatches(rendered(2.4f), right, 21, "2.4 as right", 0), 0);
    EXPECT_EQ(mismatches(rendered(2.5f), left, 21, "2.5 as left", 0), 0);
}

TEST_F(TesseluneTest, AKeyThatOnlyEqualsItsNeighboursDoesNotReplaceIt) {
    // Keys equal grey levels (cuts 0 and 1, frame range 0..1) and are stored as
    // halves, so 0.75 - 0.25 == 0.5 exactly. Column 0 holds 0.5 below the 0.75
    // run, column 1 holds 0.49: only column 1 takes the streak.
    Frame frame = blankFrame(2, 100);
    for (int y = 0; y < 100; ++y) {
        const float level = y >= 60 ? 0.75f : (y == 59 ? 0.5f : 0.1f);
        frame.at(0, y) = grey(level);
        frame.at(1, y) = grey(y == 59 ? 0.49f : level);
    }
    Settings settings;
    settings.params[kLowCut] = 0.0f;
    settings.params[kHighCut] = 1.0f;
    settings.params[kStreakLength] = 0.0f;  // L = 3: fades 0.25, 0.5, 1
    settings.params[kNeon] = 1.0f;
    settings.params[kScanlines] = 0.0f;
    settings.frameLuma[0] = 0.0f;
    settings.frameLuma[2] = 1.0f;
    const auto out = render(frame, settings);
    EXPECT_EQ(mismatches(out, reference(frame, settings), 2, "tie"), 0);
    const Rgba& kept = out[59 * 2 + 0];
    const Rgba& taken = out[59 * 2 + 1];
    const Rgba& source = out[60 * 2 + 1];
    EXPECT_NEAR(taken.r, source.r, kTolerance);
    EXPECT_NEAR(taken.b, source.b, kTolerance);
    EXPECT_GT(std::fabs(kept.r - source.r) + std::fabs(kept.b - source.b), 0.1f);
}

TEST_F(TesseluneTest, CheckerCellsAre22PixelsWithALightTopLeftCell) {
    Frame frame = blankFrame(1080, 1080);
    for (Rgba& p : frame.pixels) p = grey(1.0f);
    Settings settings;
    settings.params[kScanlines] = 0.0f;
    const auto out = render(frame, settings);
    auto at = [&](int x, int yFromTop) { return out[static_cast<size_t>(1079 - yFromTop) * 1080 + x]; };
    const Rgba light = {0.863f, 0.863f, 0.847f, 1.0f};
    const Rgba dark = {0.702f, 0.698f, 0.706f, 1.0f};
    struct Case {
        int x, yFromTop;
        Rgba expected;
    };
    const Case cases[] = {{0, 0, light}, {21, 21, light}, {22, 0, dark},
                          {0, 22, dark}, {22, 22, light}, {1079, 1079, light}};
    for (const Case& c : cases) {
        const Rgba p = at(c.x, c.yFromTop);
        EXPECT_NEAR(p.r, c.expected.r, 1e-6f) << c.x << "," << c.yFromTop;
        EXPECT_NEAR(p.b, c.expected.b, 1e-6f) << c.x << "," << c.yFromTop;
    }
}

TEST_F(TesseluneTest, TransparentShowsTheSourceScaledByTheMixAndKeepShowsTheSource) {
    Frame frame = blankFrame(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) frame.at(x, y) = {0.9f * 0.8f, 0.95f * 0.8f, 0.85f * 0.8f, 0.8f};
    Settings settings;
    settings.params[kScanlines] = 0.0f;
    settings.params[kBrightArea] = 2.0f;
    settings.mix = 0.25f;
    const auto transparent = render(frame, settings);
    EXPECT_EQ(mismatches(transparent, reference(frame, settings), 8, "transparent"), 0);
    for (const Rgba& p : transparent) {
        EXPECT_NEAR(p.a, 0.8f * 0.75f, 1e-6f);
        EXPECT_NEAR(p.g, 0.95f * 0.8f * 0.75f, 1e-6f);
    }

    settings.params[kBrightArea] = 3.0f;
    settings.mix = 1.0f;
    EXPECT_EQ(mismatches(render(frame, settings), frame.pixels, 8, "keep", 1e-6f), 0);
}

// A frame draws one classification, at most kMaxPropagationPasses propagation
// passes and the look; a longer streak never draws less than a shorter one.
TEST_F(TesseluneTest, DrawsStayWithinTheBoundAndGrowWithTheStreak) {
    const int maxDraws = 2 + fx::kMaxPropagationPasses;
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {{"1x1", 1, 1}, {"100x100", 100, 100}, {"960x540", 960, 540}};
    for (const Case& c : cases) {
        const Frame frame = lumaRamp(c.width, c.height);
        int previousDraws = 0;
        for (float streak : {0.0f, 0.55f, 1.0f}) {
            Settings settings;
            settings.params[kStreakLength] = streak;
            int bindings = 0;
            std::vector<Rgba> out;
            {
                fxtest::GlCallCounter counter;
                out = render(frame, settings);
                bindings = counter.callsTo(&__glewBindVertexArray);
            }
            // Each full-screen draw binds its vertex array and then vertex array 0.
            ASSERT_EQ(bindings % 2, 0) << c.name;
            const int draws = bindings / 2;
            EXPECT_GE(draws, 2) << c.name << " streak " << streak;
            EXPECT_LE(draws, maxDraws) << c.name << " streak " << streak;
            EXPECT_GE(draws, previousDraws) << c.name << " streak " << streak;
            previousDraws = draws;
            if (c.width * c.height <= 10000) {
                EXPECT_EQ(mismatches(out, reference(frame, settings), c.width, c.name), 0) << "streak " << streak;
            }
        }
    }
}

TEST_F(TesseluneTest, FramesDoNotCarryOverAndTheEffectCanBeSetUpAgain) {
    const Frame small = lumaRamp(24, 16);
    const Frame other = stripes(21, 20);
    const Settings settings;
    const auto first = render(small, settings);
    render(other, settings);
    render(other, settings);
    EXPECT_EQ(mismatches(render(small, settings), first, 24, "second time", 0), 0);

    effect->deinitGL();
    ASSERT_TRUE(effect->initGL());
    fxtest::finishPrograms();
    ASSERT_TRUE(effect->ready());
    EXPECT_EQ(mismatches(render(small, settings), first, 24, "after set-up again", 0), 0);
    EXPECT_TRUE(messages().empty());
}

TEST(TesseluneInfo, DescribesTheEffectForTheHost) {
    const fx::EffectInfo& info = fx::kTesseluneInfo;
    EXPECT_STREQ(info.uniqueId, "Kx17");
    EXPECT_EQ(std::string(info.name).size(), 16u);
    EXPECT_EQ(info.flags, fx::kUsesSubject);
    ASSERT_EQ(info.paramCount, 8);
    EXPECT_STREQ(info.paramTable[3].options, "Down|Up|Right|Left");
    EXPECT_STREQ(info.paramTable[5].options, "Checker|White|Transparent|Keep");
    std::unique_ptr<fx::Effect> a(info.create());
    std::unique_ptr<fx::Effect> b(info.create());
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(a->needsSubject(nullptr));
}

// Effects in one context draw their sort into the same two targets: frames of
// two effects in turn, with other settings and a streak in another direction,
// each match the reference, and the second effect made no targets of its own.
TEST_F(TesseluneTest, EffectsTakingTurnsInOneContextShareTheSortTargetsAndDrawTheirOwnFrames) {
    const Frame frame = lumaRamp(60, 34);
    Settings down, left;
    left.params[kDirection] = 3.0f;
    left.params[kStreakLength] = 0.9f;
    left.params[kLowCut] = 0.2f;
    std::unique_ptr<fx::Effect> other(fx::kTesseluneInfo.create());
    ASSERT_TRUE(other->initGL());
    fxtest::finishPrograms();
    ASSERT_TRUE(other->ready());
    EXPECT_EQ(mismatches(render(frame, down), reference(frame, down), frame.width, "first effect, alone"), 0);
    const size_t texturesBefore = fxtest::liveGlObjects().textures.size();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(mismatches(renderWith(*other, frame, left), reference(frame, left), frame.width, "second effect"), 0);
        EXPECT_EQ(mismatches(render(frame, down), reference(frame, down), frame.width, "first effect"), 0);
    }
    // The frames replace their input and mask textures one for one.
    EXPECT_EQ(fxtest::liveGlObjects().textures.size(), texturesBefore);
    other->deinitGL();
    EXPECT_EQ(mismatches(render(frame, down), reference(frame, down), frame.width, "after the second is gone"), 0);
}

}  // namespace
