#include "fx/LookShader.h"
#include "fx/PassEffect.h"
#include "tests/fx/GlCallCounter.h"
#include "tests/fx/GlTest.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fxtest::GlCallCounter;
using fxtest::Rgba;

// The descriptor the probe effect is built for: the look program's label and the
// number of parameters that reach uP come from here.
const fx::ParamInfo kTestParams[] = {
    {"Alpha", fx::ParamType::Float, 0.5f, "Test", nullptr, "0|100|%.0f"},
    {"Beta", fx::ParamType::Float, 0.5f, "Test", nullptr, "0|100|%.0f"},
    {"Gamma", fx::ParamType::Option, 0.0f, "Test", "One|Two", nullptr},
};

const fx::EffectInfo kTestEffect = {
    "Tst1", "Test Look", "test-look", "Framework test effect.", 0, kTestParams, 3, nullptr,
};

// A pass effect with a body of the test's choosing. Its hooks record that they ran
// and hand the body one extra texture (unit 4, uExtra) and one probe position (uProbe).
class ProbeEffect : public fx::PassEffect {
public:
    explicit ProbeEffect(const char* source) : PassEffect(kTestEffect) { body = source; }

    bool passesBuild = true;
    int passesReleased = 0;
    GLuint scratchFbo = 0;  // prePass binds it with a one-pixel viewport and blending on
    GLuint extra = 0;
    float probe[2] = {0, 0};

protected:
    bool buildPasses() override { return passesBuild; }
    void releasePasses() override { ++passesReleased; }
    void prePass(const fx::FrameContext& /*ctx*/) override {
        glBindFramebuffer(GL_FRAMEBUFFER, scratchFbo);
        glViewport(0, 0, 1, 1);
        glEnable(GL_BLEND);
    }
    void bindInputs(const fx::FrameContext& /*ctx*/, fx::Program& program) override {
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, extra);
        if (program.location("uExtra") >= 0) glUniform1i(program.location("uExtra"), 4);
        if (program.location("uProbe") >= 0) glUniform2f(program.location("uProbe"), probe[0], probe[1]);
    }
};

class PassEffectTest : public fxtest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        setInput(1, 1, {{0.2f, 0.4f, 0.6f, 0.8f}});
        const uint8_t white = 255;
        ASSERT_TRUE(mask.create(1, 1, GL_R8, false, false, &white));
        ctx.time = 0.75;
        ctx.frameIndex = 123456;
        ctx.barPhase = 0.375f;
        ctx.maxU = 0.5f;
        ctx.maxV = 0.25f;
        ctx.personMask = true;
        ctx.subject = &subject;
        ctx.params = params.data();
        ctx.mix = 1.0f;
        resize(8, 4);
    }

    void TearDown() override {
        input.release();
        mask.release();
        host.release();
        scratch.release();
        program.release();
        vao.release();
        glActiveTexture(GL_TEXTURE0);
        glDisable(GL_BLEND);
        GlTest::TearDown();
    }

    void setInput(int width, int height, const std::vector<Rgba>& pixels) {
        input.release();
        input = fxtest::floatTexture(width, height, pixels);
    }

    // The host framebuffer: a float target so that results are read back unrounded.
    void resize(int width, int height) {
        ASSERT_TRUE(host.ensure(width, height, GL_RGBA32F, false, false));
        ctx.width = width;
        ctx.height = height;
    }

    // Sets up effect, renders one frame into the host target and tears it down again.
    std::vector<Rgba> renderWith(ProbeEffect& effect) {
        ctx.inputTexture = input.id;
        ctx.maskTexture = mask.id;
        ctx.hostFbo = host.framebuffer();
        EXPECT_TRUE(scratch.ensure(1, 1, GL_RGBA8, false, false));
        effect.scratchFbo = scratch.framebuffer();
        EXPECT_TRUE(effect.initGL());
        fxtest::finishPrograms();
        EXPECT_TRUE(effect.ready());
        effect.render(ctx);
        effect.deinitGL();
        glDisable(GL_BLEND);
        return fxtest::readPixels(host);
    }

    std::vector<Rgba> renderBody(const char* body) {
        ProbeEffect effect(body);
        return renderWith(effect);
    }

    // Draws the look program directly, for parameter counts other than the descriptor's.
    std::vector<Rgba> drawLook(const char* body, int32_t paramCount) {
        EXPECT_TRUE(program.build(fx::fullScreenVertexShader, fx::lookSource(body).c_str(), "probe-look"));
        ctx.inputTexture = input.id;
        ctx.maskTexture = mask.id;
        host.bind(0);
        glViewport(0, 0, ctx.width, ctx.height);
        fx::applyLookUniforms(program, ctx, paramCount);
        fx::drawFullScreen(vao);
        return fxtest::readPixels(host);
    }

    fx::Texture input;
    fx::Texture mask;
    fx::RenderTarget host;
    fx::RenderTarget scratch;
    fx::Program program;
    fx::VertexArray vao;
    fx::SubjectResult subject;
    std::vector<float> params = std::vector<float>(3, 0.0f);
    fx::FrameContext ctx;
};

void expectAll(const std::vector<Rgba>& pixels, Rgba expected, float tolerance, const std::string& what) {
    for (size_t i = 0; i < pixels.size(); ++i) {
        const Rgba& p = pixels[i];
        EXPECT_NEAR(p.r, expected.r, tolerance) << what << " pixel " << i;
        EXPECT_NEAR(p.g, expected.g, tolerance) << what << " pixel " << i;
        EXPECT_NEAR(p.b, expected.b, tolerance) << what << " pixel " << i;
        EXPECT_NEAR(p.a, expected.a, tolerance) << what << " pixel " << i;
    }
}

TEST_F(PassEffectTest, LookProgramIsLabelledWithTheEffectName) {
    ProbeEffect effect("vec4 effect(vec2 uv) { return undefinedThing; }\n");
    // The look is built while frames go on: set-up succeeds, the effect never
    // becomes ready, and the failure is reported once.
    EXPECT_TRUE(effect.initGL());
    fxtest::finishPrograms();
    EXPECT_FALSE(effect.ready());
    EXPECT_FALSE(effect.ready());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind("shader 'Test Look' (fs) failed: ", 0), 0u) << messages()[0];
    effect.deinitGL();
    EXPECT_EQ(effect.passesReleased, 1);
}

TEST_F(PassEffectTest, FailingPassesFailInitAndTearDownIsAlwaysSafe) {
    ProbeEffect never("vec4 effect(vec2 uv) { return vec4(1.0); }\n");
    never.deinitGL();

    ProbeEffect effect("vec4 effect(vec2 uv) { return vec4(1.0); }\n");
    effect.passesBuild = false;
    EXPECT_FALSE(effect.initGL());
    effect.deinitGL();
    effect.deinitGL();
    effect.passesBuild = true;
    EXPECT_TRUE(effect.initGL());
    effect.deinitGL();
    EXPECT_EQ(effect.passesReleased, 3);
    EXPECT_TRUE(effect.needsSubject(params.data()));
}

// Each look uniform, made visible by a body that returns it as a colour.
TEST_F(PassEffectTest, LookUniformsCarryTheFrameContext) {
    subject.hasPerson = true;
    subject.hasFace = true;
    const float box[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const float face[4] = {0.11f, 0.22f, 0.33f, 0.44f};
    for (int i = 0; i < 4; ++i) {
        subject.box[i] = box[i];
        subject.face[i] = face[i];
    }
    subject.head[0] = 0.5f;
    subject.head[1] = 0.6f;
    subject.headRadius = 0.07f;
    const float personLuma[3] = {0.15f, 0.5f, 0.85f};
    const float frameLuma[3] = {0.05f, 0.4f, 0.95f};
    for (int i = 0; i < 3; ++i) {
        subject.personLuma[i] = personLuma[i];
        subject.frameLuma[i] = frameLuma[i];
    }
    params = {0.1f, 0.2f, 0.3f, 0.4f};
    ctx.params = params.data();

    struct Case {
        const char* body;
        Rgba expected;
    };
    const Case cases[] = {
        {"vec4 effect(vec2 uv) { return uBox; }\n", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"vec4 effect(vec2 uv) { return vec4(uHead, 1.0); }\n", {0.5f, 0.6f, 0.07f, 1.0f}},
        {"vec4 effect(vec2 uv) { return uFace; }\n", {0.11f, 0.22f, 0.33f, 0.44f}},
        {"vec4 effect(vec2 uv) { return vec4(uHasFace, uHasPerson, uPerson, uBeat); }\n", {1, 1, 1, 0.375f}},
        {"vec4 effect(vec2 uv) { return vec4(uFrame * 1e-5, uTime, uMax); }\n", {0.23456f, 0.75f, 0.5f, 0.25f}},
        {"vec4 effect(vec2 uv) { return vec4(uRes / 10.0, uMix, 1.0); }\n", {0.8f, 0.4f, 1.0f, 1.0f}},
        {"vec4 effect(vec2 uv) { return vec4(uPLum, 1.0); }\n", {0.15f, 0.5f, 0.85f, 1.0f}},
        {"vec4 effect(vec2 uv) { return vec4(uFLum, 1.0); }\n", {0.05f, 0.4f, 0.95f, 1.0f}},
        // The descriptor has three parameters: the fourth value stays behind.
        {"vec4 effect(vec2 uv) { return vec4(uP[0], uP[1], uP[2], uP[3]); }\n", {0.1f, 0.2f, 0.3f, 0.0f}},
        // Each row of the descriptor's table is named after its parameter.
        {"vec4 effect(vec2 uv) { return vec4(uP[P_GAMMA], uP[P_ALPHA], uP[P_BETA], 1.0); }\n", {0.3f, 0.1f, 0.2f, 1}},
        {"vec4 effect(vec2 uv) { return vec4(fxAutoLevel(0.5, uFLum), fxLuma(srcRGB(uv)), 0.0, 1.0); }\n",
         {(0.5f - 0.05f) / 0.9f, 0.2126f * 0.25f + 0.7152f * 0.5f + 0.0722f * 0.75f, 0, 1}},
        {"vec4 effect(vec2 uv) { return vec4(srcRGB(uv), srcA(uv)); }\n", {0.25f, 0.5f, 0.75f, 0.8f}},
    };
    for (const Case& c : cases) expectAll(renderBody(c.body), c.expected, 1e-6f, c.body);
    EXPECT_TRUE(messages().empty());
}

TEST(LookShaderNames, ParameterNamesBecomeMacroNames) {
    const struct {
        const char* name;
        const char* macro;
    } cases[] = {
        {"Streak Length", "P_STREAK_LENGTH"}, {"Low Cut", "P_LOW_CUT"},  {"x", "P_X"}, {" Hue/Sat  2 ", "P_HUE_SAT_2"},
        {"3D-Depth", "P_3D_DEPTH"},           {"Gr\xc3\xbcn", "P_GR_N"}, {"", "P"},    {nullptr, "P"},
    };
    for (const auto& c : cases) EXPECT_EQ(fx::parameterMacroName(c.name), c.macro) << (c.name ? c.name : "(null)");
}

TEST_F(PassEffectTest, OnlyTheParametersThatReachUpAreNamed) {
    std::vector<fx::ParamInfo> rows(40, kTestParams[0]);
    std::vector<std::string> names(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        names[i] = "Row " + std::to_string(i);
        rows[i].name = names[i].c_str();
    }
    const std::string source = fx::lookSource("vec4 effect(vec2 uv) { return vec4(uP[P_ROW_31]); }\n", rows.data(), 40);
    EXPECT_NE(source.find("#define P_ROW_31 31\n"), std::string::npos);
    EXPECT_EQ(source.find("P_ROW_32"), std::string::npos);
    EXPECT_TRUE(program.build(fx::fullScreenVertexShader, source.c_str(), "probe-rows"));
}

TEST_F(PassEffectTest, PersonMaskIsSampledOverTheWholeFrame) {
    const uint8_t halves[] = {0, 255};
    ASSERT_TRUE(mask.create(2, 1, GL_R8, false, false, halves));
    // With uMax applied, 1.5 would clamp to 0.5 and land between the texels.
    expectAll(renderBody("vec4 effect(vec2 uv) { return vec4(person(vec2(-0.5, 0.5)), person(vec2(1.5, 0.5)),"
                         " person(vec2(0.9, -3.0)), 1.0); }\n"),
              {0, 1, 1, 1}, 0, "person");
}

TEST_F(PassEffectTest, FrameCounterWrapsEveryHundredThousandFrames) {
    struct Case {
        int64_t frameIndex;
        float expected;
    };
    const Case cases[] = {{123456, 23456}, {100000, 0}, {99999, 99999}, {0, 0}, {int64_t(7) << 40, 94432}};
    for (const Case& c : cases) {
        ctx.frameIndex = c.frameIndex;
        expectAll(renderBody("vec4 effect(vec2 uv) { return vec4(uFrame * 1e-5, 0.0, 0.0, 1.0); }\n"),
                  {c.expected * 1e-5f, 0, 0, 1}, 1e-6f, std::to_string(c.frameIndex));
    }
}

TEST_F(PassEffectTest, ParametersBeyondTheCountAreZeroAndAtMost32AreSent) {
    const char* body = "vec4 effect(vec2 uv) { return vec4(uP[int(uv.x * 32.0)], 0.0, 0.0, 1.0); }\n";
    resize(32, 1);
    struct Case {
        int32_t count;
        int32_t provided;
    };
    const Case cases[] = {{8, 8}, {40, 40}, {32, 32}, {0, 0}, {-1, 0}};
    for (const Case& c : cases) {
        // Exactly as many values as the count promises, so reading more would overrun.
        std::vector<float> values(c.provided);
        for (int32_t i = 0; i < c.provided; ++i) values[i] = 0.01f * (i + 1);
        ctx.params = values.empty() ? nullptr : values.data();
        const auto pixels = drawLook(body, c.count);
        for (int32_t i = 0; i < 32; ++i) {
            const float expected = i < c.count ? 0.01f * (i + 1) : 0.0f;
            EXPECT_NEAR(pixels[i].r, expected, 1e-6f) << "count " << c.count << " slot " << i;
        }
    }
}

TEST_F(PassEffectTest, BodyWithoutParametersGetsNoParameterUpload) {
    ASSERT_TRUE(program.build(fx::fullScreenVertexShader,
                              fx::lookSource("vec4 effect(vec2 uv) { return vec4(uTime); }\n").c_str(), "probe"));
    {
        GlCallCounter counter;
        fx::applyLookUniforms(program, ctx, 3);
        EXPECT_EQ(counter.callsTo(&__glewUniform1fv), 0);
        EXPECT_GT(counter.callsTo(&__glewGetUniformLocation), 0);
    }
    // Every later frame finds all names in the cache.
    GlCallCounter counter;
    fx::applyLookUniforms(program, ctx, 3);
    EXPECT_EQ(counter.callsTo(&__glewGetUniformLocation), 0);
}

TEST_F(PassEffectTest, EffectIsClampedBeforeTheMixAndMixIsClamped) {
    const char* body = "vec4 effect(vec2 uv) { return vec4(2.0, -1.0, 0.5, 1.5); }\n";
    const Rgba source = {0.2f, 0.4f, 0.6f, 0.8f};
    const Rgba effect = {1.0f, 0.0f, 0.5f, 1.0f};
    for (float mix : {-1.0f, 0.0f, 0.25f, 1.0f, 3.0f}) {
        ctx.mix = mix;
        const float m = std::fmin(std::fmax(mix, 0.0f), 1.0f);
        const Rgba expected = {source.r + (effect.r - source.r) * m, source.g + (effect.g - source.g) * m,
                               source.b + (effect.b - source.b) * m, source.a + (effect.a - source.a) * m};
        expectAll(renderBody(body), expected, 1e-6f, "mix " + std::to_string(mix));
    }
}

TEST_F(PassEffectTest, SourceSamplesAreClampedToTheUsedRegion) {
    // 8 x 8 texels, each holding its own coordinates; the frame uses 4.5 x 4.5 of them
    // so that the region's edge falls on a texel centre.
    std::vector<Rgba> texels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) texels.push_back({x / 8.0f, y / 8.0f, 0.0f, 1.0f});
    setInput(8, 8, texels);
    ctx.maxU = ctx.maxV = 4.5f / 8.0f;
    struct Case {
        float u, v;
        int texelX, texelY;
    };
    const Case cases[] = {{1.2f, -0.1f, 4, 0}, {-0.5f, 1.3f, 0, 4}, {0.25f, 0.5f, 1, 2}, {1.0f, 1.0f, 4, 4}};
    for (const Case& c : cases) {
        ProbeEffect effect("uniform vec2 uProbe;\nvec4 effect(vec2 uv) { return srcPM(uProbe); }\n");
        effect.probe[0] = c.u;
        effect.probe[1] = c.v;
        expectAll(renderWith(effect), {c.texelX / 8.0f, c.texelY / 8.0f, 0, 1}, 0,
                  std::to_string(c.u) + "," + std::to_string(c.v));
    }
}

TEST_F(PassEffectTest, ScanStripesRepeatEveryFewPixelsByOutputHeight) {
    const char* body =
        "vec4 effect(vec2 uv) {\n"
        "    vec2 px = vec2(floor(uv.x * uRes.x) * 0.25, 0.0);\n"
        "    return vec4(scanV(px, 1.0), scanV(px, 0.0), scanV(px, 0.5), 1.0);\n"
        "}\n";
    struct Case {
        int height;
        float period;
    };
    const Case cases[] = {{480, 2.0f}, {1080, 2.0f}, {2160, 3.375f}};
    for (const Case& c : cases) {
        resize(16, c.height);
        const auto pixels = renderBody(body);
        for (int x = 0; x < 16; ++x) {
            const double s = 0.5 + 0.5 * std::cos(6.2831853 * (x * 0.25) / c.period);
            const Rgba& p = pixels[static_cast<size_t>(c.height / 2) * 16 + x];
            EXPECT_NEAR(p.r, 1.0 - 0.22 * s, 1e-4) << "height " << c.height << " x " << x;
            EXPECT_EQ(p.g, 1.0f);
            EXPECT_NEAR(p.b, 1.0 - 0.11 * s, 1e-4) << "height " << c.height << " x " << x;
        }
    }
}

TEST_F(PassEffectTest, RenderDrawsTheHostFramebufferAfterThePrePassWithTheEffectsInputs) {
    const fxtest::Rgba colour = {0.3f, 0.6f, 0.9f, 1.0f};
    fx::Texture extra = fxtest::floatTexture(1, 1, {colour});
    ProbeEffect effect("uniform sampler2D uExtra;\nvec4 effect(vec2 uv) { return texture(uExtra, uv); }\n");
    effect.extra = extra.id;
    // Blending left on by the pre-pass would mix the host target's contents in.
    resize(6, 5);
    host.bind(0);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    expectAll(renderWith(effect), colour, 0, "extra input");
    extra.release();
}

}  // namespace
