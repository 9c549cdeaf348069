#include "fx/LookShader.h"

#include <algorithm>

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

void setFloat(Program& program, const char* name, float value) {
    GLint at = program.location(name);
    if (at >= 0) glUniform1f(at, value);
}

void setInt(Program& program, const char* name, GLint value) {
    GLint at = program.location(name);
    if (at >= 0) glUniform1i(at, value);
}

void setVec2(Program& program, const char* name, float x, float y) {
    GLint at = program.location(name);
    if (at >= 0) glUniform2f(at, x, y);
}

void setVec3(Program& program, const char* name, const float* v) {
    GLint at = program.location(name);
    if (at >= 0) glUniform3fv(at, 1, v);
}

void setVec4(Program& program, const char* name, const float* v) {
    GLint at = program.location(name);
    if (at >= 0) glUniform4fv(at, 1, v);
}

}  // namespace

const char* const lookPrelude =
    "\n"
    "in vec2 vUV;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D uIn;\n"
    "uniform sampler2D uMask;\n"
    "uniform vec2 uMax;\n"
    "uniform vec2 uRes;\n"
    "uniform float uTime;\n"
    "uniform float uMix;\n"
    "uniform float uP[32];\n"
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
    "float autoLevel(float l, vec3 r) { return clamp((l - r.x) / max(r.z - r.x, 0.08), 0.0, 1.0); }\n"
    "vec4 srcPM(vec2 uv) { return texture(uIn, clamp(uv, 0.0, 1.0) * uMax); }\n"
    "vec3 srcRGB(vec2 uv) { vec4 c = srcPM(uv); return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0); }\n"
    "float srcA(vec2 uv) { return srcPM(uv).a; }\n"
    "float person(vec2 uv) { return texture(uMask, clamp(uv, 0.0, 1.0)).r; }\n"
    "float scanV(vec2 px, float amount) {\n"
    "    float period = max(2.0, uRes.y / 640.0);\n"
    "    float s = 0.5 + 0.5 * cos(6.2831853 * px.x / period);\n"
    "    return 1.0 - amount * 0.22 * s;\n"
    "}\n";

std::string lookSource(const char* body) {
    std::string source = fragmentSource(lookPrelude);
    source += body;
    source += kLookMain;
    return source;
}

void applyLookUniforms(Program& look, const FrameContext& ctx, int32_t paramCount) {
    glUseProgram(look.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ctx.inputTexture);
    setInt(look, "uIn", 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, ctx.maskTexture);
    setInt(look, "uMask", 1);

    setVec2(look, "uMax", ctx.maxU, ctx.maxV);
    setVec2(look, "uRes", static_cast<float>(ctx.width), static_cast<float>(ctx.height));
    setFloat(look, "uTime", static_cast<float>(ctx.time));
    setFloat(look, "uMix", ctx.mix);

    float params[kLookParamSlots] = {};
    const int32_t sent = std::min(paramCount, kLookParamSlots);
    for (int32_t i = 0; i < sent; ++i) params[i] = ctx.params[i];
    // Drivers name the array "uP[0]" or "uP"; both locate element 0.
    GLint at = look.location("uP[0]");
    if (at < 0) at = look.location("uP");
    if (at >= 0) glUniform1fv(at, kLookParamSlots, params);

    const SubjectResult& subject = *ctx.subject;
    const float head[3] = {subject.head[0], subject.head[1], subject.headRadius};
    setVec4(look, "uBox", subject.box);
    setVec3(look, "uHead", head);
    setVec4(look, "uFace", subject.face);
    setFloat(look, "uHasFace", subject.hasFace ? 1.0f : 0.0f);
    setFloat(look, "uHasPerson", subject.hasPerson ? 1.0f : 0.0f);
    setFloat(look, "uPerson", ctx.personMask ? 1.0f : 0.0f);
    setFloat(look, "uBeat", ctx.barPhase);
    setFloat(look, "uFrame", static_cast<float>(ctx.frameIndex % kFrameWrap));
    setVec3(look, "uPLum", subject.personLuma);
    setVec3(look, "uFLum", subject.frameLuma);
}

}  // namespace fx
