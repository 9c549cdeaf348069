#pragma once
// What passes between the plugin instance, its effect and its person analyser
// once per frame. Plain records: a frame context lives for one call on the GL
// thread; a result record is copied across threads only under the analyser's lock.
#include <cstdint>

namespace fx {

struct SubjectResult {
    bool hasPerson = false;
    float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0, y0 (bottom), x1, y1 (top), frame uv
    float head[2] = {0.5f, 0.8f};
    float headRadius = 0.06f;  // in units of the frame height
    bool hasFace = false;
    float face[4] = {0, 0, 0, 0};
    float faceScore = 0;
    float coverage = 0;
    float motion = 0;
    bool inputHasAlpha = false;
    float personLuma[3] = {0.1f, 0.45f, 0.9f};  // 10 %, 50 %, 90 %
    float frameLuma[3] = {0.1f, 0.45f, 0.9f};

    // Field by field, floats exactly: a field added later is compared too.
    bool operator==(const SubjectResult&) const = default;
};

enum class PersonMode : int32_t { Auto = 0, AiPerson = 1, InputAlpha = 2, WholeFrame = 3 };

struct FrameContext {
    // The instance's slot in the host framebuffer: width x height from its
    // lower-left corner (x, y).
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    double time = 0;
    double deltaTime = 0;
    int64_t frameIndex = 0;
    float bpm = 120;
    float barPhase = 0;
    uint32_t inputTexture = 0;
    uint32_t inputSampler = 0;  // the sampler object inputTexture is read through; 0: its own filtering
    float maxU = 1, maxV = 1;
    uint32_t maskTexture = 0;
    bool personMask = false;
    const SubjectResult* subject = nullptr;
    uint32_t hostFbo = 0;
    // The largest texture side the instance's context allows (GL_MAX_TEXTURE_SIZE,
    // asked once at set-up; every GL 4.1 context allows 16384); every working
    // target stays within it.
    int32_t maxTextureSide = 16384;
    const float* params = nullptr;
    float mix = 1;
    // The analysers analyse this very frame before it is drawn, waiting for their
    // workers (offline rendering); otherwise nothing waits.
    bool exactFrames = false;
};

}  // namespace fx
