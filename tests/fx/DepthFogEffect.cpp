#include "tests/fx/DepthFogEffect.h"

#include "fx/depth/Depth.h"
#include "fx/gl/Uniforms.h"
#include "fx/lowblur/LowBlur.h"

namespace fxtest {
namespace {

constexpr int32_t kBlurDivisor = 8;
constexpr float kBlurRadius = 4.0f;
constexpr int32_t kBlurPasses = 2;

const char* const kLookBody = R"(
uniform sampler2D uSoft;
uniform sampler2D uDepth;
uniform float uHasDepth;
uniform float uMix;
void main() {
    vec4 source = texture(uIn, vUV * uMax);
    vec4 soft = texture(uSoft, vUV);
    vec4 haze = vec4(vec3(soft.r), 1.0) * soft.b;
    float nearness = uHasDepth > 0.5 ? texture(uDepth, vUV).r : 1.0;
    fragColor = mix(source, haze, (1.0 - nearness) * clamp(uMix, 0.0, 1.0));
}
)";

class DepthFog final : public fx::Effect {
public:
    explicit DepthFog(fx::DepthEstimatorFactory makeEstimator) : depth(std::move(makeEstimator)) {}

    bool initGL() override {
        return look.build(fx::fullScreenVertexShader, fx::fragmentSource(kLookBody).c_str(), "fog-look") &&
               blur.initGL() && depth.initGL();
    }

    void deinitGL() override {
        depth.deinitGL();
        blur.deinitGL();
        look.release();
        vertexArray.release();
    }

    void render(const fx::FrameContext& ctx) override {
        depth.update(ctx.inputTexture, ctx.maxU, ctx.maxV, ctx.time, ctx.exactFrames, ctx.hostFbo);
        const GLuint soft = blur.render(ctx, kBlurDivisor, kBlurRadius, kBlurPasses);

        glUseProgram(look.id);
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, soft);
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, depth.texture());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, ctx.inputTexture);
        fx::setUniform1i(look, "uIn", 0);
        fx::setUniform1i(look, "uSoft", 4);
        fx::setUniform1i(look, "uDepth", 5);
        fx::setUniform2f(look, "uMax", ctx.maxU, ctx.maxV);
        fx::setUniform1f(look, "uHasDepth", depth.hasImage() ? 1.0f : 0.0f);
        fx::setUniform1f(look, "uMix", ctx.mix);
        fx::drawFullScreen(vertexArray);
    }

    bool needsSubject(const float*) override { return false; }
    void resume() override {}

private:
    fx::Depth depth;
    fx::LowBlur blur;
    fx::Program look;
    fx::VertexArray vertexArray;
};

}  // namespace

std::unique_ptr<fx::Effect> makeDepthFogEffect(fx::DepthEstimatorFactory makeEstimator) {
    return std::make_unique<DepthFog>(std::move(makeEstimator));
}

}  // namespace fxtest
