// A host that makes random but well-typed calls through plugMain: every record
// the plugin is handed has the right layout, yet its fields may be null, zero,
// huge, not a number, or name GL objects that do not exist; instance pointers are
// null or live. After every call the GL context must hold no error and default
// state, and each input ends with every instance deleted and the plugin
// deinitialised, so inputs do not depend on each other. Values are taken from
// the input in statement order (never two in one call's arguments), so a corpus
// file means the same to every compiler.
#include <GL/glew.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/GlContext.h"
#include "host/GlStateCheck.h"
#include "host/HostTextures.h"
#include "plugin/ffgl/Abi.h"
#include "tests/fuzz/FuzzInput.h"

FFGL_EXPORT ffgl::Mixed FFGL_CALL plugMain(uint32_t code, ffgl::Mixed input, void* instance);
FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::HostLogFunction callback);

namespace {

constexpr size_t kMaxInstances = 3;
constexpr int kMaxCalls = 48;
constexpr int kMaxFrames = 6;  // frames are the slow calls
// FXFUZZ_TRACE=1 lists every call and its answer, to read what a crashing input does.
const bool kTrace = std::getenv("FXFUZZ_TRACE") != nullptr;

[[noreturn]] void fault(const char* what, uint32_t code) {
    std::fprintf(stderr, "after plugin call %u: %s\n", code, what);
    std::abort();
}

void checkLogLine(char* text) {
    if (!text || std::strlen(text) == 0 || std::strlen(text) > 2047) fault("a bad log line", 0);
}

// GL objects a host might hand over, made once for the whole run.
struct HostObjects {
    fxhost::HostFramebuffer output;
    fxhost::InputTexture input;
    GLuint deletedTexture = 0;
    GLuint deletedFramebuffer = 0;

    HostObjects() {
        const char* reason = nullptr;
        if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
            std::fprintf(stderr, "no OpenGL 4.1 context: %s\n", reason ? reason : "GLEW");
            std::abort();
        }
        std::vector<uint8_t> pixels(40 * 24 * 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37);
        if (!output.create(48, 32) || !input.create(40, 24, 64, 32, pixels.data())) std::abort();
        glGenTextures(1, &deletedTexture);
        glBindTexture(GL_TEXTURE_2D, deletedTexture);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &deletedTexture);
        glGenFramebuffers(1, &deletedFramebuffer);
        glDeleteFramebuffers(1, &deletedFramebuffer);
        SetLogCallback(checkLogLine);
        if (glGetError() != GL_NO_ERROR) std::abort();
    }
};

class Driver {
public:
    Driver(fxfuzz::FuzzInput& in, const HostObjects& objects) : in_(in), objects_(objects) {}

    void run() {
        for (int call = 0; call < kMaxCalls && !in_.empty(); ++call) step();
        for (void* instance : instances_) call(ffgl::kDeinstantiateGL, ffgl::mixedFromUint(0), instance);
        instances_.clear();
        call(ffgl::kDeinitialise, ffgl::mixedFromUint(0));
    }

private:
    ffgl::Mixed call(uint32_t code, ffgl::Mixed input, void* instance = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        const ffgl::Mixed answer = plugMain(code, input, instance);
        if (kTrace)
            std::fprintf(stderr, "call %u on %p -> 0x%llx in %.1f ms\n", code, instance,
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(answer.pointerValue)),
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (glGetError() != GL_NO_ERROR) fault("a GL error is pending", code);
        if (code == ffgl::kInstantiateGL || code == ffgl::kProcessOpenGL || code == ffgl::kDeinstantiateGL) {
            const std::string problems = fxhost::glStateProblems();
            if (!problems.empty()) fault(problems.c_str(), code);
        }
        return answer;
    }

    ffgl::Mixed callWith(uint32_t code, const void* record, void* instance) {
        return call(code, ffgl::mixedFromPointer(in_.oneIn(8) ? nullptr : record), instance);
    }

    // Null now and then, else a live instance (hosts never pass freed ones).
    void* anyInstance() {
        if (instances_.empty() || in_.oneIn(8)) return nullptr;
        return instances_[in_.below(uint32_t(instances_.size()))];
    }

    // Small sizes keep frames fast on a software rasteriser; the rest are there
    // for the limits.
    uint32_t size() {
        static const uint32_t kSizes[] = {0,   1,    2,    17,   48,   64,         100,        256,
                                          640, 1080, 1920, 3840, 8192, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        if (in_.oneIn(8)) return in_.take<uint32_t>();
        return kSizes[in_.below(sizeof kSizes / sizeof kSizes[0])];
    }

    ffgl::Viewport viewport() { return {in_.below(4), in_.below(4), size(), size()}; }

    // Mostly a parameter index, sometimes any value.
    uint32_t index() { return in_.oneIn(4) ? in_.take<uint32_t>() : in_.below(16); }

    uint32_t floatBits() {
        static const float kValues[] = {0.0f, 1.0f, 0.5f, 0.002f, -1.0f, 3.0f, 1e30f, -0.0f};
        if (in_.oneIn(3)) return in_.take<uint32_t>();  // NaNs and infinities among them
        uint32_t bits;
        std::memcpy(&bits, &kValues[in_.below(8)], 4);
        return bits;
    }

    GLuint textureName() {
        switch (in_.below(5)) {
        case 0:
            return 0;
        case 1:
            return objects_.deletedTexture;
        case 2:
            return objects_.output.texture;  // a real texture of another size
        case 3:
            return in_.take<uint32_t>();
        default:
            return objects_.input.record.handle;
        }
    }

    GLuint framebufferName() {
        switch (in_.below(4)) {
        case 0:
            return objects_.deletedFramebuffer;
        case 1:
            return in_.take<uint32_t>();
        default:
            return objects_.output.fbo;
        }
    }

    void instantiate() {
        const ffgl::Viewport v = viewport();
        const ffgl::Mixed answer = callWith(ffgl::kInstantiateGL, &v, nullptr);
        const auto value = reinterpret_cast<uintptr_t>(answer.pointerValue);
        if (value == 0 || value == ffgl::kFailure) return;
        if (instances_.size() == kMaxInstances) {
            call(ffgl::kDeinstantiateGL, ffgl::mixedFromUint(0), answer.pointerValue);
            return;
        }
        instances_.push_back(answer.pointerValue);
    }

    void deinstantiate() {
        if (instances_.empty()) return;
        const size_t which = in_.below(uint32_t(instances_.size()));
        call(ffgl::kDeinstantiateGL, ffgl::mixedFromUint(0), instances_[which]);
        instances_.erase(instances_.begin() + ptrdiff_t(which));
    }

    void process() {
        if (frames_++ >= kMaxFrames) return;
        ffgl::TextureRecord texture = objects_.input.record;
        if (in_.oneIn(3)) texture = {size(), size(), size(), size(), textureName()};
        ffgl::TextureRecord* inputs[2] = {in_.oneIn(8) ? nullptr : &texture, &texture};
        ffgl::ProcessRecord record{in_.below(3), in_.oneIn(8) ? nullptr : inputs,
                                   in_.oneIn(3) ? framebufferName() : objects_.output.fbo};
        // A host renders with its framebuffer bound; the plugin may not assume so.
        glBindFramebuffer(GL_FRAMEBUFFER, objects_.output.fbo);
        callWith(ffgl::kProcessOpenGL, &record, anyInstance());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void setParameter() {
        ffgl::SetParameterRecord record{index(), ffgl::mixedFromUint(floatBits())};
        callWith(ffgl::kSetParameter, &record, anyInstance());
    }

    void queryWithIndex() {
        static const uint32_t kCodes[] = {ffgl::kGetParameter,           ffgl::kGetParameterDisplay,
                                          ffgl::kGetParameterName,       ffgl::kGetParameterDefault,
                                          ffgl::kGetParameterType,       ffgl::kGetNumParameterElements,
                                          ffgl::kGetParameterUsage,      ffgl::kGetParameterVisibility,
                                          ffgl::kGetInputStatus,         ffgl::kGetNumFileParameterExtensions,
                                          ffgl::kGetNumOptionSeparators, ffgl::kGetPluginCaps,
                                          ffgl::kSetSampleRate,          ffgl::kEnablePluginCap};
        const uint32_t code = kCodes[in_.below(sizeof kCodes / sizeof kCodes[0])];
        const uint32_t value = index();
        const ffgl::Mixed answer = call(code, ffgl::mixedFromUint(value), anyInstance());
        if (code == ffgl::kGetParameterDisplay || code == ffgl::kGetParameterName) readText(answer);
    }

    // A text the plugin hands out must be readable and terminated.
    static void readText(ffgl::Mixed answer) {
        const auto* text = static_cast<const char*>(answer.pointerValue);
        if (!text || reinterpret_cast<uintptr_t>(text) == ffgl::kFailure) return;
        if (std::strlen(text) > 4096) fault("an unterminated text", 0);
    }

    void queryWithRecord() {
        char buffer[64];
        ffgl::ElementQuery element{index(), in_.below(6)};
        ffgl::SetElementRecord setElement{index(), in_.below(6), ffgl::mixedFromUint(floatBits())};
        ffgl::RangeQuery range{index(), {0, 0}};
        ffgl::StringQuery text{index(), {in_.oneIn(4) ? nullptr : buffer, in_.below(sizeof buffer + 1)}};
        ffgl::ParamEvent events[4];
        ffgl::ParamEventsBuffer eventBuffer{in_.below(5), in_.oneIn(2) ? nullptr : events};
        ffgl::BeatInfo beat{0, 0};
        const uint32_t beatBits[2] = {floatBits(), floatBits()};
        std::memcpy(&beat, beatBits, sizeof beat);
        ffgl::HostInfo host{in_.oneIn(2) ? nullptr : "fuzz host", in_.oneIn(2) ? nullptr : "0.0"};
        double time;
        const uint64_t timeBits = in_.take<uint64_t>();
        std::memcpy(&time, &timeBits, sizeof time);
        ffgl::Thumbnail thumbnail{size(), size(), nullptr};
        ffgl::Viewport resize = viewport();

        struct Choice {
            uint32_t code;
            const void* record;
        };
        const Choice choices[] = {
            {ffgl::kGetParameterElementName, &element},
            {ffgl::kGetParameterElementValue, &element},
            {ffgl::kSetParameterElementValue, &setElement},
            {ffgl::kGetRange, &range},
            {ffgl::kGetParamGroup, &text},
            {ffgl::kGetParamDisplayName, &text},
            {ffgl::kGetParameterEvents, &eventBuffer},
            {ffgl::kSetBeatInfo, &beat},
            {ffgl::kSetHostInfo, &host},
            {ffgl::kSetTime, &time},
            {ffgl::kGetThumbnail, &thumbnail},
            {ffgl::kResize, &resize},
        };
        const Choice& c = choices[in_.below(sizeof choices / sizeof choices[0])];
        const ffgl::Mixed answer = callWith(c.code, c.record, anyInstance());
        if (c.code == ffgl::kGetParameterElementName) readText(answer);
    }

    void pluginWide() {
        static const uint32_t kCodes[] = {ffgl::kGetInfo,      ffgl::kGetExtendedInfo,  ffgl::kInitialiseV2,
                                          ffgl::kDeinitialise, ffgl::kGetNumParameters, ffgl::kGetPluginShortName,
                                          ffgl::kConnect,      ffgl::kDisconnect};
        const uint32_t code = in_.oneIn(4) ? in_.take<uint32_t>() : kCodes[in_.below(sizeof kCodes / sizeof kCodes[0])];
        // Unknown codes get an integer: a pointer is only ever passed where a code takes one.
        if (code == ffgl::kInstantiateGL || code == ffgl::kProcessOpenGL || code == ffgl::kDeinstantiateGL) return;
        if (code >= 8 && code <= 51 && code != ffgl::kConnect && code != ffgl::kDisconnect &&
            code != ffgl::kInitialiseV2 && code != ffgl::kDeinitialise)
            return;
        const uint32_t value = in_.below(64);
        call(code, ffgl::mixedFromUint(value), anyInstance());
    }

    void step() {
        switch (in_.below(8)) {
        case 0:
            return instantiate();
        case 1:
            return deinstantiate();
        case 2:
        case 3:
            return process();
        case 4:
            return setParameter();
        case 5:
            return queryWithIndex();
        case 6:
            return queryWithRecord();
        default:
            return pluginWide();
        }
    }

    fxfuzz::FuzzInput& in_;
    const HostObjects& objects_;
    std::vector<void*> instances_;
    int frames_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const HostObjects objects;
    fxfuzz::FuzzInput in(data, size);
    Driver(in, objects).run();
    return 0;
}
