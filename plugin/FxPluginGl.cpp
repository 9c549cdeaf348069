// FxPlugin's GL life: set-up, tear-down and the frame.
#include "plugin/FxPlugin.h"

#include "contracts/Log.h"
#include "fx/gl/HostOutput.h"
#include "plugin/ActiveEffect.h"
#include "plugin/GlState.h"
#include "plugin/HostInput.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

constexpr int kMaxDrainedErrors = 16;
constexpr float kPassThroughMix = 0.002f;  // at or below this "Mix" the input is copied
constexpr double kFirstFrameDelta = 1.0 / 60.0;
constexpr double kMaxDelta = 0.25;
constexpr double kPauseRestart = 1.0;  // a longer gap restarts the instance's time

const char* const kCopyBody =
    "void main() {\n"
    "    fragColor = fxInput( vUV );\n"
    "}\n";

bool usesSubject() { return (kActiveEffect->flags & kUsesSubject) != 0; }

const ffgl::TextureRecord* firstInput(const ffgl::ProcessRecord* record) {
    if (!record || record->numInputTextures == 0 || !record->inputTextures) return nullptr;
    const ffgl::TextureRecord* input = record->inputTextures[0];
    if (!input || input->handle == 0 || input->hardwareWidth == 0 || input->hardwareHeight == 0) return nullptr;
    return input;
}

// The context's texture size limit, or what every GL 4.1 context allows when it
// tells none.
int32_t contextMaxTextureSide() {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side > 0 ? side : kGuaranteedTextureSide;
}

// A host may hand over a texture or framebuffer name that was never created or
// was deleted, or a framebuffer that cannot be drawn to. Binding or drawing to
// those would leave a GL error in the host's context, so the frame fails first.
// Leaves hostFbo bound when it exists.
bool usableHostObjects(GLuint inputTexture, GLuint hostFbo) {
    if (!glIsTexture(inputTexture)) return false;
    if (hostFbo != 0 && !glIsFramebuffer(hostFbo)) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace

ffgl::Result FxPlugin::InitGL(const ffgl::Viewport* viewport) {
    flushLog();
    if (!viewport) return ffgl::kFailure;
    GlStateScope glState;
    setHostViewport(*viewport);
    for (int i = 0; i < kMaxDrainedErrors && glGetError() != GL_NO_ERROR; ++i) {}
    shareGroup = currentShareGroup();
    maxTextureSide = contextMaxTextureSide();
    const bool built = buildGlObjects();
    glReady = built;
    if (built) return ffgl::kSuccess;
    Log("%s: GL init failed", kActiveEffect->name);
    return ffgl::kFailure;
}

// Stops at the first step that fails; DeInitGL releases whatever was made.
bool FxPlugin::buildGlObjects() {
    if (!inputSampler.create()) return false;
    copyProgram.request(ProgramCache::process(), fullScreenVertexShader, fragmentSource(kCopyBody), "copy");
    const unsigned char white = 255;
    if (!whiteMask.create(1, 1, GL_R8, true, false, &white)) return false;
    if (effectObject && !effectObject->initGL()) return false;
    if (usesSubject() && !analyser.initGL()) return false;
    // Exact frames draw the effect from the first frame on: they may wait.
    if (exactFrames) ProgramCache::process().finishAll();
    return true;
}

bool FxPlugin::programsReady() {
    ProgramCache& cache = ProgramCache::process();
    cache.advance();
    if (exactFrames) cache.finishAll();
    // The copy is the least a frame draws: a three-line program, waited for if
    // its build is still running.
    if (!copyProgram.ready()) copyProgram.finish();
    const bool effectReady = effectObject->ready();
    const bool ready = (!usesSubject() || analyser.programsReady()) && effectReady;
    if (!ready && !waitingReported) {
        Log("%s: the input is passed through until its shaders are ready", kActiveEffect->name);
        waitingReported = true;
    }
    return ready;
}

ffgl::Result FxPlugin::DeInitGL() {
    GlStateScope glState;
    if (effectObject) effectObject->deinitGL();
    analyser.deinitGL();
    copyProgram.release();
    vao.release();
    whiteMask.release();
    inputSampler.release();
    glReady = false;
    waitingReported = false;
    return ffgl::kSuccess;
}

ffgl::Result FxPlugin::ProcessOpenGL(ffgl::ProcessRecord* record) {
    flushLog();
    const ffgl::TextureRecord* input = firstInput(record);
    if (!glReady || !effectObject || !input) return ffgl::kFailure;
    if (!drawsInThisContext()) return ffgl::kFailure;
    GlStateScope glState;
    if (!usableHostObjects(input->handle, record->hostFbo)) return ffgl::kFailure;
    if (!readableInput(*input)) return ffgl::kFailure;

    const double now = frameClock();
    lastFrameSeconds.store(now, std::memory_order_relaxed);
    const bool epochWasSet = epoch >= 0.0;
    if (!epochWasSet) epoch = now;
    double deltaTime = kFirstFrameDelta;
    if (lastTime >= 0.0) {
        const double gap = now - lastTime;
        if (epochWasSet && gap > kPauseRestart) epoch = now;
        deltaTime = gap > 0.0 ? std::min(gap, kMaxDelta) : 0.0;
    }
    lastTime = now;

    const ffgl::Viewport viewport = hostViewport();
    const auto width = static_cast<int32_t>(viewport.width);
    const auto height = static_cast<int32_t>(viewport.height);
    if (width <= 0 || height <= 0) return ffgl::kFailure;

    FrameContext ctx;
    ctx.x = static_cast<int32_t>(viewport.x);
    ctx.y = static_cast<int32_t>(viewport.y);
    ctx.width = width;
    ctx.height = height;
    ctx.time = now - epoch;
    ctx.deltaTime = deltaTime;
    ctx.frameIndex = static_cast<int64_t>(frameCounter++);
    ctx.bpm = bpm.load(std::memory_order_relaxed);
    ctx.barPhase = barPhase.load(std::memory_order_relaxed);
    ctx.inputTexture = input->handle;
    ctx.inputSampler = inputSampler.id;
    ctx.maxU = static_cast<float>(input->width) / static_cast<float>(input->hardwareWidth);
    ctx.maxV = static_cast<float>(input->height) / static_cast<float>(input->hardwareHeight);
    ctx.maskTexture = whiteMask.id;
    ctx.personMask = false;
    ctx.subject = &analyser.result();
    ctx.hostFbo = record->hostFbo;
    ctx.maxTextureSide = maxTextureSide;
    for (size_t i = 0; i < values.size(); ++i) frameValues[i] = values[i].load(std::memory_order_relaxed);
    ctx.params = frameValues.data();
    ctx.mix = frameValues[mixIndex];
    ctx.exactFrames = exactFrames;

    if (!programsReady() || ctx.mix <= kPassThroughMix)
        drawPassThrough(ctx);
    else
        drawEffect(ctx, now);
    return ffgl::kSuccess;
}

// In a context of another share group the instance's names are nothing, or the
// host's objects. Any context of its own group will do: containers are made in
// it as they are needed.
bool FxPlugin::drawsInThisContext() {
    if (inShareGroup(shareGroup)) return true;
    if (!foreignContextLogged) {
        Log("'%s' draws nothing in this context: it shares no objects with the context the instance was made in",
            kActiveEffect->name);
        foreignContextLogged = true;
    }
    return false;
}

// The first input an instance refuses is logged, so that a host that keeps
// sending it does not flood the log.
bool FxPlugin::readableInput(const ffgl::TextureRecord& input) {
    const char* problem = inputProblem(input, maxTextureSide);
    if (!problem) return true;
    if (!inputRefusalLogged)
        Log("%s: input texture %u (%u x %u used of %u x %u) refused: %s", kActiveEffect->name, input.handle,
            input.width, input.height, input.hardwareWidth, input.hardwareHeight, problem);
    inputRefusalLogged = true;
    return false;
}

void FxPlugin::drawPassThrough(const FrameContext& ctx) {
    bindHostOutput(ctx);
    if (!copyProgram.ready()) {
        // The copy itself failed to build (reported then): the output is left as it is.
        bypassed = true;
        return;
    }
    glDisable(GL_BLEND);
    glUseProgram(copyProgram.id);
    bindInput(0, ctx.inputTexture, ctx.inputSampler);
    const GLint inLocation = copyProgram.location("uIn");
    if (inLocation >= 0) glUniform1i(inLocation, 0);
    const GLint maxLocation = copyProgram.location("uMax");
    if (maxLocation >= 0) glUniform2f(maxLocation, ctx.maxU, ctx.maxV);
    drawFullScreen(vao);
    unbindInputSampler(0);
    bypassed = true;
}

void FxPlugin::drawEffect(FrameContext& ctx, double now) {
    if (bypassed) {
        effectObject->resume();
        bypassed = false;
    }
    if (usesSubject() && effectObject->needsSubject(ctx.params)) {
        const auto mode = static_cast<PersonMode>(std::lround(ctx.params[personIndex]));
        analyser.update(ctx.inputTexture, ctx.maxU, ctx.maxV, ctx.width, ctx.height, mode, ctx.params[edgeSoftIndex],
                        (kActiveEffect->flags & kUsesFace) != 0, now, ctx.deltaTime, ctx.exactFrames, ctx.hostFbo);
        const GLuint mask = analyser.maskTexture();
        ctx.maskTexture = mask != 0 ? mask : whiteMask.id;
        ctx.personMask = mode != PersonMode::WholeFrame;
    } else if (usesSubject()) {
        // A frame without analysis leaves no measurement behind for a later one.
        analyser.rest();
    }
    bindHostOutput(ctx);
    effectObject->render(ctx);
    if (usesSubject()) analyser.frameDone();
}

}  // namespace fx
