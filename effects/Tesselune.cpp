// Tesselune: a glitch pixel sort. A classification pass splits the frame, at the
// sort size, into bright, dark and mid-tone texels by luma against the frame's own
// range; propagation passes let high mid-tone keys spread over lower ones, which
// draws the streaks; the look body paints the classes and lays scan stripes over it.
#include "effects/Tesselune.h"

#include "effects/TesseluneSchedule.h"
#include "fx/PassEffect.h"
#include "fx/gl/FrameTarget.h"
#include "fx/gl/InputSampler.h"
#include "fx/gl/Texture.h"
#include "fx/gl/Uniforms.h"

#include <algorithm>

namespace {

// Row indices of kParams; the GLSL bodies name the same rows P_LOW_CUT ... P_SCANLINES.
enum Param { kLowCut, kHighCut, kStreakLength, kDirection, kNeon, kBrightArea, kPersonDark, kScanlines, kParamRows };

// Sort texels: alpha -1 bright, -2 dark, 0..1 a mid tone's sort key.
const char* const kClassifySource = R"(
uniform float uLo;
uniform float uHi;
uniform float uNeon;
uniform float uDark;
uniform float uPerson;
uniform vec3 uFL;  // frame luma 10/50/90 %
vec3 hsv2rgb(vec3 c) {
    vec3 p = abs(fract(c.xxx + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}
void main() {
    vec4 s = fxInput(vUV);
    vec3 c = fxUnpremul(s);
    float l = fxAutoLevel(fxLuma(c), uFL);
    // The performer drops towards the dark class.
    float m = uPerson > 0.5 ? texture(uMask, vUV).r : 0.0;
    l = mix(l, l * (1.0 - 0.6 * uDark), m);
    if (l > uHi) {
        fragColor = vec4(c, -1.0);
        return;
    }
    if (l < uLo) {
        fragColor = vec4(c * 0.05, -2.0);
        return;
    }
    float t = (l - uLo) / max(uHi - uLo, 0.01);
    // Neon ramp along the mid tones: blue, magenta, red, yellow.
    float hue = fract(mix(0.62, 1.17, t));
    vec3 neon = hsv2rgb(vec3(hue, 0.95, 0.95));
    vec3 col = mix(c * 1.4, neon, uNeon);
    fragColor = vec4(clamp(col, 0.0, 1.0), t);
}
)";

// Class texels never change; a mid tone takes its source's colour and faded key
// when that key is strictly greater than its own.
const char* const kStepSource = R"(
uniform sampler2D uSrc;
uniform vec2 uOff;    // uv offset towards the streak source
uniform float uFade;  // key loss per step length
void main() {
    vec4 me = texture(uSrc, vUV);
    if (me.a < 0.0) {
        fragColor = me;
        return;
    }
    vec2 q = vUV + uOff;
    if (q.x < 0.0 || q.y < 0.0 || q.x > 1.0 || q.y > 1.0) {
        fragColor = me;
        return;
    }
    vec4 o = texture(uSrc, q);
    float k = o.a - uFade;
    fragColor = (o.a >= 0.0 && k > me.a) ? vec4(o.rgb, k) : me;
}
)";

const char* const kBody = R"(
uniform sampler2D uSorted;
vec4 effect(vec2 uv) {
    vec2 px = uv * uRes;
    float u = min(uRes.x, uRes.y) / 1080.0;
    float a = srcA(uv);
    vec4 s = texture(uSorted, uv);
    int bk = int(uP[P_BRIGHT_AREA] + 0.5);
    float al = a;
    vec3 col;
    if (s.a < -1.5) {
        col = vec3(0.027, 0.016, 0.027);
    } else if (s.a < -0.5) {
        if (bk == 0) {
            // 22-pixel cells at a 1080 short side, counted from the top-left corner.
            vec2 cell = floor(vec2(px.x, uRes.y - px.y) / (22.0 * u));
            col = mod(cell.x + cell.y, 2.0) < 0.5 ? vec3(0.863, 0.863, 0.847) : vec3(0.702, 0.698, 0.706);
        } else if (bk == 1) {
            col = vec3(0.93);
        } else if (bk == 2) {
            col = vec3(0.0);
            al = 0.0;
        } else {
            col = srcRGB(uv);
        }
    } else {
        col = s.rgb;
    }
    col *= scanV(px, uP[P_SCANLINES]);
    return vec4(col * al, al);
}
)";

class Tesselune final : public fx::PassEffect {
public:
    Tesselune() : PassEffect(fx::kTesseluneInfo) { body = kBody; }

protected:
    bool buildPasses() override {
        fx::ProgramCache& cache = fx::ProgramCache::process();
        classify.request(cache, fx::fullScreenVertexShader, fx::fragmentSource(kClassifySource), "tess-class");
        step.request(cache, fx::fullScreenVertexShader, fx::fragmentSource(kStepSource), "tess-step");
        return true;
    }

    bool passesReady() override {
        const bool classifyReady = classify.ready();
        return step.ready() && classifyReady;
    }

    void releasePasses() override {
        classify.release();
        step.release();
        sort[0].release();
        sort[1].release();
    }

    void prePass(const fx::FrameContext& ctx) override {
        const fx::SortSize size = fx::sortSize(ctx.width, ctx.height, ctx.maxTextureSide);
        // A target that cannot be had leaves its passes drawing into the host
        // framebuffer, which the look pass then overwrites; the next frame retries.
        if (sort[0].ensure(size.width, size.height, GL_RGBA16F, false, false))
            sort[1].ensure(size.width, size.height, GL_RGBA16F, false, false);
        glDisable(GL_BLEND);
        classifyInto(ctx, size);
        propagate(ctx, size);
    }

    void bindInputs(const fx::FrameContext& /*ctx*/, fx::Program& program) override {
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, sort[current].texture());
        fx::setUniform1i(program, "uSorted", 4);
    }

private:
    void classifyInto(const fx::FrameContext& ctx, fx::SortSize size) {
        const float* p = ctx.params;
        const float lo = 0.9f * p[kLowCut];
        sort[current ^ 1].bind(ctx.hostFbo);
        glViewport(0, 0, size.width, size.height);
        glUseProgram(classify.id);
        fx::bindInput(0, ctx.inputTexture, ctx.inputSampler);
        fx::setUniform1i(classify, "uIn", 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, ctx.maskTexture);
        fx::setUniform1i(classify, "uMask", 1);
        fx::setUniform2f(classify, "uMax", ctx.maxU, ctx.maxV);
        fx::setUniform1f(classify, "uLo", lo);
        fx::setUniform1f(classify, "uHi", std::max(p[kHighCut], lo + 0.05f));
        fx::setUniform1f(classify, "uNeon", p[kNeon]);
        fx::setUniform1f(classify, "uDark", p[kPersonDark]);
        fx::setUniform1f(classify, "uPerson", ctx.personMask ? 1.0f : 0.0f);
        const float* fl = ctx.subject->frameLuma;
        fx::setUniform3f(classify, "uFL", fl[0], fl[1], fl[2]);
        fx::drawFullScreen(vao);
        fx::unbindInputSampler(0);
        current ^= 1;
    }

    void propagate(const fx::FrameContext& ctx, fx::SortSize size) {
        const fx::PropagationPlan plan = fx::propagationPlan(size, ctx.params[kDirection], ctx.params[kStreakLength]);
        glUseProgram(step.id);
        glActiveTexture(GL_TEXTURE0);
        for (int32_t i = 0; i < plan.passCount; ++i) {
            const fx::PropagationPass& pass = plan.passes[i];
            sort[current ^ 1].bind(ctx.hostFbo);
            glBindTexture(GL_TEXTURE_2D, sort[current].texture());
            fx::setUniform1i(step, "uSrc", 0);
            fx::setUniform2f(step, "uOff", pass.offset[0], pass.offset[1]);
            fx::setUniform1f(step, "uFade", pass.fade);
            fx::drawFullScreen(vao);
            current ^= 1;
        }
    }

    fx::Program classify;
    fx::Program step;
    // Drawn whole by each frame before they are read: shared with the other
    // instances in the context.
    fx::FrameTarget sort[2] = {fx::FrameTarget("tess-sort-0"), fx::FrameTarget("tess-sort-1")};
    int32_t current = 0;
};

fx::Effect* createTesselune() { return new Tesselune(); }

const fx::ParamInfo kParams[] = {
    {"Low Cut", fx::ParamType::Float, 0.33f, "Look", nullptr, "0|100|%.0f"},
    {"High Cut", fx::ParamType::Float, 0.68f, "Look", nullptr, "0|100|%.0f"},
    {"Streak Length", fx::ParamType::Float, 0.55f, "Look", nullptr, "0|100|%.0f %%"},
    {"Direction", fx::ParamType::Option, 0.0f, "Look", "Down|Up|Right|Left", nullptr},
    {"Neon", fx::ParamType::Float, 0.8f, "Look", nullptr, "0|100|%.0f %%"},
    {"Bright Area", fx::ParamType::Option, 0.0f, "Look", "Checker|White|Transparent|Keep", nullptr},
    {"Person Dark", fx::ParamType::Float, 0.6f, "Look", nullptr, "0|100|%.0f %%"},
    {"Scanlines", fx::ParamType::Float, 0.45f, "Look", nullptr, "0|100|%.0f %%"},
};
static_assert(sizeof kParams / sizeof kParams[0] == kParamRows, "one table row per Param");

}  // namespace

namespace fx {

const EffectInfo kTesseluneInfo = {
    "Kx17",
    "Qov FX Tesselune",
    "qov-fx-tesselune",
    "Glitch pixel sorting: bright parts turn into a transparency checker, mid tones sort into neon streaks "
    "(https://qov.example)",
    kUsesSubject,
    kParams,
    static_cast<int32_t>(sizeof kParams / sizeof kParams[0]),
    createTesselune,
};

}  // namespace fx
