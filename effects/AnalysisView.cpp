// Analysis View: the frame as one of the framework's analysers sees it. "Depth"
// shows the depth image as grey, near bright (black until the first image has
// arrived); "Blur" shows the low-resolution blur with luma in red, the person mask
// in green and alpha in blue; "Mask" shows the same three unblurred, the person
// mask exactly as the effects sample it at output resolution (what a benchmark
// scores against a known matte). Only the analyser behind the chosen view runs.
#include "effects/AnalysisView.h"

#include "fx/PassEffect.h"
#include "fx/depth/Depth.h"
#include "fx/gl/Uniforms.h"
#include "fx/lowblur/LowBlur.h"

#include <utility>

namespace {

enum Param { kView, kParamRows };  // rows of kParams; GLSL names kView P_VIEW
enum View { kDepthView = 0, kBlurView = 1, kMaskView = 2 };

constexpr int32_t kBlurDivisor = 8;
constexpr float kBlurRadius = 4.0f;
constexpr int32_t kBlurPasses = 2;

// uAnalysis spans the whole frame, so it is sampled without uMax.
const char* const kBody = R"(
uniform sampler2D uAnalysis;
uniform float uShown;  // 0 while the analyser has no image yet
vec4 effect(vec2 uv) {
    int view = int(uP[P_VIEW] + 0.5);
    if (view == 2) {
        vec4 s = srcPM(uv);
        return vec4(fxLuma(fxUnpremul(s)), person(uv), s.a, 1.0);
    }
    vec4 a = texture(uAnalysis, uv);
    vec3 col = view == 0 ? vec3(a.r) : a.rgb;
    return vec4(col * uShown, 1.0);
}
)";

View viewOf(const float* params) {
    const int view = static_cast<int>(params[kView] + 0.5f);
    return view == kMaskView ? kMaskView : view == kBlurView ? kBlurView : kDepthView;
}

class AnalysisView final : public fx::PassEffect {
public:
    AnalysisView() : PassEffect(fx::kAnalysisViewInfo) { body = kBody; }
    explicit AnalysisView(fx::DepthEstimatorFactory depthNetwork)
        : PassEffect(fx::kAnalysisViewInfo), depth(std::move(depthNetwork)) {
        body = kBody;
    }

    bool needsSubject(const float* params) override { return viewOf(params) != kDepthView; }

protected:
    bool buildPasses() override { return blur.initGL() && depth.initGL(); }

    void releasePasses() override {
        depth.deinitGL();
        blur.deinitGL();
    }

    void prePass(const fx::FrameContext& ctx) override {
        const View view = viewOf(ctx.params);
        if (view == kMaskView) {
            shownTexture = 0;  // the look pass samples the mask and the input itself
            shown = true;
        } else if (view == kBlurView) {
            shownTexture = blur.render(ctx, kBlurDivisor, kBlurRadius, kBlurPasses);
            shown = true;
        } else {
            depth.update(ctx.inputTexture, ctx.maxU, ctx.maxV, ctx.time, ctx.exactFrames, ctx.hostFbo);
            shownTexture = depth.texture();
            shown = depth.hasImage();
        }
    }

    void bindInputs(const fx::FrameContext& /*ctx*/, fx::Program& program) override {
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_2D, shownTexture);
        fx::setUniform1i(program, "uAnalysis", 4);
        fx::setUniform1f(program, "uShown", shown ? 1.0f : 0.0f);
    }

private:
    fx::Depth depth;
    fx::LowBlur blur;
    GLuint shownTexture = 0;
    bool shown = false;
};

fx::Effect* createAnalysisView() { return new AnalysisView(); }

const fx::ParamInfo kParams[] = {
    {"View", fx::ParamType::Option, 0.0f, "View", "Depth|Blur|Mask", nullptr},
};
static_assert(sizeof kParams / sizeof kParams[0] == kParamRows, "one table row per Param");

}  // namespace

namespace fx {

Effect* createAnalysisViewWith(DepthEstimatorFactory depthNetwork) { return new AnalysisView(std::move(depthNetwork)); }

const EffectInfo kAnalysisViewInfo = {
    "QvAV",
    "Analysis View",
    "qov-fx-analysis-view",
    "Diagnostic view of the depth image, of the low-resolution luma, mask and alpha blur, and of the mask",
    kUsesSubject,
    kParams,
    static_cast<int32_t>(sizeof kParams / sizeof kParams[0]),
    createAnalysisView,
};

}  // namespace fx
