#include "fx/lowblur/LowBlur.h"

#include "fx/gl/HostOutput.h"
#include "fx/gl/InputSampler.h"
#include "fx/gl/Uniforms.h"

#include <algorithm>

namespace fx {
namespace {

constexpr int32_t kMinSide = 16;
constexpr int32_t kMaxLongSide = 960;  // a 7680-wide frame at the usual divisor of 8

// 3 x 3 box filter around the output texel; the mask covers the frame directly,
// the input only its used part (uMax).
const char* const kDownBody = R"(
uniform vec2 uStep;
void main() {
    vec4 color = vec4(0.0);
    float mask = 0.0;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            vec2 q = clamp(vUV + (vec2(i, j) - 1.0) * 0.33 * uStep, 0.0, 1.0);
            color += fxInput(q);
            mask += texture(uMask, q).r;
        }
    }
    color /= 9.0;
    mask /= 9.0;
    fragColor = vec4(fxLuma(fxUnpremul(color)), mask, color.a, 1.0);
}
)";

// Nine Gaussian taps (sigma about 2 taps) along uDir; the weights add up to 1.
const char* const kBlurBody = R"(
uniform sampler2D uSrc;
uniform vec2 uDir;
const float kWeights[5] = float[5](0.2270, 0.1946, 0.1216, 0.0541, 0.0162);
void main() {
    vec4 sum = texture(uSrc, vUV) * kWeights[0];
    for (int i = 1; i < 5; ++i) {
        vec2 offset = float(i) * uDir;
        sum += (texture(uSrc, vUV + offset) + texture(uSrc, vUV - offset)) * kWeights[i];
    }
    fragColor = sum;
}
)";

}  // namespace

bool LowBlur::initGL() {
    const bool built = downProgram.build(fullScreenVertexShader, fragmentSource(kDownBody).c_str(), "lowblur-down");
    if (!built) return false;
    return blurProgram.build(fullScreenVertexShader, fragmentSource(kBlurBody).c_str(), "lowblur-blur");
}

TargetSize LowBlur::resultSize(const FrameContext& ctx, int32_t divisor) {
    const int32_t by = std::max(divisor, 1);
    const TargetSize capped = cappedSize(ctx.width / by, ctx.height / by, kMaxLongSide, ctx.maxTextureSide);
    return {std::max(kMinSide, capped.width), std::max(kMinSide, capped.height)};
}

GLuint LowBlur::render(const FrameContext& ctx, int32_t divisor, float radius, int32_t passes) {
    const TargetSize size = resultSize(ctx, divisor);
    const int32_t w = size.width;
    const int32_t h = size.height;
    resultTarget.ensure(w, h, GL_RGBA16F, true, false);
    scratchTarget.ensure(w, h, GL_RGBA16F, true, false);

    glDisable(GL_BLEND);
    resultTarget.bind(ctx.hostFbo);
    glViewport(0, 0, w, h);
    glUseProgram(downProgram.id);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, ctx.maskTexture);
    bindInput(0, ctx.inputTexture, ctx.inputSampler);
    setUniform1i(downProgram, "uIn", 0);
    setUniform1i(downProgram, "uMask", 1);
    setUniform2f(downProgram, "uMax", ctx.maxU, ctx.maxV);
    setUniform2f(downProgram, "uStep", 1.0f / float(w), 1.0f / float(h));
    drawFullScreen(vertexArray);
    unbindInputSampler(0);

    if (passes > 0) glUseProgram(blurProgram.id);
    for (int32_t pass = 0; pass < passes; ++pass) {
        scratchTarget.bind(ctx.hostFbo);
        glBindTexture(GL_TEXTURE_2D, resultTarget.texture.id);
        setUniform1i(blurProgram, "uSrc", 0);
        setUniform2f(blurProgram, "uDir", radius * 0.25f / float(w), 0.0f);
        drawFullScreen(vertexArray);

        resultTarget.bind(ctx.hostFbo);
        glBindTexture(GL_TEXTURE_2D, scratchTarget.texture.id);
        setUniform2f(blurProgram, "uDir", 0.0f, radius * 0.25f / float(h));
        drawFullScreen(vertexArray);
    }

    bindHostOutput(ctx);
    return resultTarget.texture.id;
}

void LowBlur::deinitGL() {
    downProgram.release();
    blurProgram.release();
    vertexArray.release();
    resultTarget.release();
    scratchTarget.release();
}

}  // namespace fx
