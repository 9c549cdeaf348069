#include "fx/LookShader.h"

#include "fx/gl/InputSampler.h"
#include "fx/gl/Uniforms.h"

#include <algorithm>
#include <cctype>

namespace fx {
namespace {

constexpr int64_t kFrameWrap = 100000;

// The effect's result is clamped before the mix; the source is not, so a mix of 0
// hands the input through unchanged.
constexpr const char* kLookMain =
    "\n"
    "void main() {\n"
    "    vec4 o = effect(vUV);\n"
    "    vec4 s = srcPM(vUV);\n"
    "    fragColor = mix(s, clamp(o, 0.0, 1.0), clamp(uMix, 0.0, 1.0));\n"
    "}\n";

}  // namespace

const char* const lookPrelude =
    "\n"
    "uniform vec2 uRes;\n"
    "uniform float uTime;\n"
    "uniform float uMix;\n"
    "uniform vec4 uBox;        // person box x0 y0 x1 y1 (uv, y up)\n"
    "uniform vec3 uHead;       // head centre x, y, radius (radius in units of the height)\n"
    "uniform vec4 uFace;       // face box (uv)\n"
    "uniform float uHasFace;\n"
    "uniform float uHasPerson;\n"
    "uniform float uPerson;    // 1 = the mask separates a person, 0 = whole frame\n"
    "uniform float uBeat;      // bar phase 0..1\n"
    "uniform float uFrame;     // frame counter that wraps every 100000 frames\n"
    "uniform vec3 uPLum;       // person luma 10% / 50% / 90%\n"
    "uniform vec3 uFLum;       // frame luma 10% / 50% / 90%\n"
    "vec4 srcPM(vec2 uv) { return fxInput(uv); }\n"
    "vec3 srcRGB(vec2 uv) { return fxUnpremul(srcPM(uv)); }\n"
    "float srcA(vec2 uv) { return srcPM(uv).a; }\n"
    "float person(vec2 uv) { return texture(uMask, clamp(uv, 0.0, 1.0)).r; }\n"
    "float scanV(vec2 px, float amount) {\n"
    "    float period = max(2.0, uRes.y / 640.0);\n"
    "    float s = 0.5 + 0.5 * cos(6.2831853 * px.x / period);\n"
    "    return 1.0 - amount * 0.22 * s;\n"
    "}\n";

std::string parameterMacroName(const char* name) {
    std::string macro = "P";
    bool gap = true;  // runs of other characters become one underscore
    for (const char* c = name ? name : ""; *c != '\0'; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (std::isalnum(ch) && ch < 0x80) {
            if (gap) macro += '_';
            macro += static_cast<char>(std::toupper(ch));
            gap = false;
        } else {
            gap = true;
        }
    }
    return macro;
}

std::string lookSource(const char* body, const ParamInfo* params, int32_t paramCount) {
    std::string source = fragmentSource("");
    source += "uniform float uP[" + std::to_string(kLookParamSlots);
    source += "];  // the effect's parameters in table order\n";
    const int32_t named = params != nullptr ? std::min(paramCount, kLookParamSlots) : 0;
    for (int32_t i = 0; i < named; ++i) {
        source += "#define " + parameterMacroName(params[i].name) + ' ' + std::to_string(i) + '\n';
    }
    source += lookPrelude;
    source += body;
    source += kLookMain;
    return source;
}

void applyLookUniforms(Program& look, const FrameContext& ctx, int32_t paramCount) {
    glUseProgram(look.id);
    bindInput(0, ctx.inputTexture, ctx.inputSampler);
    setUniform1i(look, "uIn", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, ctx.maskTexture);
    setUniform1i(look, "uMask", 1);

    setUniform2f(look, "uMax", ctx.maxU, ctx.maxV);
    setUniform2f(look, "uRes", static_cast<float>(ctx.width), static_cast<float>(ctx.height));
    setUniform1f(look, "uTime", static_cast<float>(ctx.time));
    setUniform1f(look, "uMix", ctx.mix);

    float params[kLookParamSlots] = {};
    const int32_t sent = std::min(paramCount, kLookParamSlots);
    for (int32_t i = 0; i < sent; ++i) params[i] = ctx.params[i];
    // Drivers name the array "uP[0]" or "uP"; both locate element 0.
    GLint at = look.location("uP[0]");
    if (at < 0) at = look.location("uP");
    if (at >= 0) glUniform1fv(at, kLookParamSlots, params);

    const SubjectResult& s = *ctx.subject;
    setUniform4f(look, "uBox", s.box[0], s.box[1], s.box[2], s.box[3]);
    setUniform3f(look, "uHead", s.head[0], s.head[1], s.headRadius);
    setUniform4f(look, "uFace", s.face[0], s.face[1], s.face[2], s.face[3]);
    setUniform1f(look, "uHasFace", s.hasFace ? 1.0f : 0.0f);
    setUniform1f(look, "uHasPerson", s.hasPerson ? 1.0f : 0.0f);
    setUniform1f(look, "uPerson", ctx.personMask ? 1.0f : 0.0f);
    setUniform1f(look, "uBeat", ctx.barPhase);
    setUniform1f(look, "uFrame", static_cast<float>(ctx.frameIndex % kFrameWrap));
    setUniform3f(look, "uPLum", s.personLuma[0], s.personLuma[1], s.personLuma[2]);
    setUniform3f(look, "uFLum", s.frameLuma[0], s.frameLuma[1], s.frameLuma[2]);
}

}  // namespace fx
