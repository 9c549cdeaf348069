#include "host/render/RenderSession.h"

#include "host/GlContext.h"
#include "host/HostTextures.h"
#include "host/common/ParameterByName.h"
#include "host/render/ImageScale.h"
#include "host/render/Letterbox.h"
#include "host/render/RenderOptions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

namespace fxhost {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> messageCount{0};

void printLog(char* text) {
    ++messageCount;
    std::fprintf(stderr, "plugin: %s\n", text);
}

// The plugin reads its switch when an instance is made: set just for that.
constexpr const char* kExactFramesVariable = "FX_EXACT_FRAMES";

void setExactFramesSwitch(bool on) {
#ifdef _WIN32
    _putenv_s(kExactFramesVariable, on ? "1" : "");
#else
    if (on)
        setenv(kExactFramesVariable, "1", 1);
    else
        unsetenv(kExactFramesVariable);
#endif
}

int nextPowerOfTwo(int value) {
    int result = 1;
    while (result < value) result *= 2;
    return result;
}

}  // namespace

int pluginMessageCount() { return messageCount; }

int outputSizeLimit(std::string* error) {
    const char* reason = nullptr;
    if (!ensureGlContext(&reason) || !ensureGlew()) {
        *error = std::string("no OpenGL 4.1 context: ") + (reason ? reason : "cannot load the entry points");
        return 0;
    }
    GLint textureLimit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureLimit);
    return std::min(kMaxOutputSide, int(textureLimit));
}

RenderSession::~RenderSession() {
    if (!plugin) return;
    if (instance) plugin->deinstantiate(instance);
    plugin->deinitialise();
}

bool RenderSession::open(const std::string& path, int width, int height, bool live, std::string* error) {
    const int limit = outputSizeLimit(error);
    if (!limit) return false;
    if (width > limit || height > limit) {
        *error = "the output would be " + std::to_string(width) + "x" + std::to_string(height) +
                 "; fxrender renders at most " + std::to_string(limit) + " pixels on a side: give a smaller --size";
        return false;
    }
    plugin = Plugin::load(path, error);
    if (!plugin) return false;
    plugin->installLogCallback(printLog);
    if (plugin->initialise() != ffgl::kSuccess) {
        *error = "'" + path + "' refuses to initialise";
        return false;
    }
    setExactFramesSwitch(!live);
    instance = plugin->instantiate(ffgl::Viewport{0, 0, uint32_t(width), uint32_t(height)});
    setExactFramesSwitch(false);
    if (!instance) {
        *error = "'" + path + "' cannot be instantiated";
        return false;
    }
    if (!describePlugin(*plugin, instance, &description, error)) return false;
    units = learnDisplayUnits(*plugin, instance, description);
    return true;
}

bool RenderSession::apply(const Settings& settings, std::string* error) {
    for (const auto& [name, value] : settings) {
        ParameterValue parameter;
        if (!resolveParameter(description, units, name, value, &parameter, error)) return false;
        if (!parameter.warning.empty()) std::fprintf(stderr, "fxrender: warning: %s\n", parameter.warning.c_str());
        if (plugin->setParameter(instance, parameter.index, parameter.value) != ffgl::kSuccess) {
            *error = "the plugin refuses " + name + "=" + value;
            return false;
        }
    }
    return true;
}

// The picture rendered at width x height, the output's size or the part of it
// that the picture fills.
bool renderPlaced(const std::string& path, const Settings& settings, const Image& original, const PictureRender& how,
                  int width, int height, RenderedPicture* out, std::string* error);

namespace {

// Where the rendered picture lies in the output: all of it, unless a size of
// another shape was given and the picture is not to stretch.
Placement placementOf(const Image& original, const PictureRender& how) {
    if (!how.width) return fillBox(original.width, original.height);
    if (how.stretch) return fillBox(how.width, how.height);
    return fitInside(double(original.width) / original.height, how.width, how.height);
}

// The rendered picture inside the output's transparent borders.
void addBorders(const Placement& placement, Image* image) {
    if (!placement.bordered()) return;
    if (image->sixteenBits()) {
        std::vector<uint16_t> box;
        placeInBox(image->rgba16.data(), placement, &box);
        image->rgba16 = std::move(box);
    } else {
        std::vector<uint8_t> box;
        placeInBox(image->rgba.data(), placement, &box);
        image->rgba = std::move(box);
    }
    image->width = placement.boxWidth;
    image->height = placement.boxHeight;
}

}  // namespace

bool renderPicture(const std::string& path, const Settings& settings, const Image& original, const PictureRender& how,
                   RenderedPicture* out, std::string* error) {
    const Placement placement = placementOf(original, how);
    if (!renderPlaced(path, settings, original, how, placement.width, placement.height, out, error)) return false;
    addBorders(placement, &out->image);
    return true;
}

bool renderPlaced(const std::string& path, const Settings& settings, const Image& original, const PictureRender& how,
                  int width, int height, RenderedPicture* out, std::string* error) {
    RenderSession session;
    if (!session.open(path, width, height, how.live, error) || !session.apply(settings, error)) return false;

    // A picture larger than the output is scaled down here rather than uploaded whole.
    Image scaled;
    const bool larger = original.width > width || original.height > height;
    if (larger && !scaleImage(original, width, height, &scaled, error)) return false;
    const Image& picture = larger ? scaled : original;

    const int storageWidth = how.powerOfTwoStorage ? nextPowerOfTwo(picture.width) : picture.width;
    const int storageHeight = how.powerOfTwoStorage ? nextPowerOfTwo(picture.height) : picture.height;
    // A picture of 16 bits a channel goes in as half float and comes out at 16 bits.
    const bool sixteen = picture.sixteenBits();
    InputTexture input;
    HostFramebuffer output;
    const bool inputMade =
        sixteen
            ? input.createHalfFloat(picture.width, picture.height, storageWidth, storageHeight, picture.rgba16.data())
            : input.create(picture.width, picture.height, storageWidth, storageHeight, picture.rgba.data());
    if (!inputMade || !output.create(width, height, sixteen ? ChannelBits::Sixteen : ChannelBits::Eight)) {
        input.release();
        output.release();
        *error = "cannot create the host's textures";
        return false;
    }

    const Warmup& warmup = how.warmup;
    const auto frameTime = std::chrono::duration<double>(1.0 / warmup.framesPerSecond);
    const int messagesBefore = messageCount;
    const auto start = Clock::now();
    std::vector<uint8_t> pixels;
    bool drawn = true;
    for (auto next = start;; next += std::chrono::duration_cast<Clock::duration>(frameTime)) {
        // Exact frames follow one another on the host's clock as fast as they draw.
        if (how.live) std::this_thread::sleep_until(next);
        Frame frame(input, output);
        const double seconds = how.live ? std::chrono::duration<double>(Clock::now() - start).count()
                                        : out->frames / warmup.framesPerSecond;
        session.plugin->setTime(session.instance, seconds);
        drawn = session.plugin->process(session.instance, &frame.record) == ffgl::kSuccess;
        ++out->frames;
        if (seconds < warmup.seconds) continue;
        if (!warmup.awaited) break;
        pixels = output.readPixels();
        out->awaitedSeen = warmup.awaited(pixels);
        if (out->awaitedSeen || messageCount != messagesBefore || seconds >= warmup.seconds + warmup.patience) break;
    }
    if (drawn && sixteen) out->image = {width, height, {}, output.readPixels16()};
    if (drawn && !sixteen) out->image = {width, height, pixels.empty() ? output.readPixels() : std::move(pixels), {}};
    input.release();
    output.release();
    if (!drawn) *error = "the plugin drew nothing";
    return drawn;
}

}  // namespace fxhost
