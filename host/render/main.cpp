// fxrender: renders a picture through an FFGL plugin in a headless host and
// writes the result as a PNG. The plugin sees what a live host would give it:
// the same frame repeated in real time for a warm-up, so that its asynchronous
// person analysis has delivered before the frame that is written.
#include "host/GlContext.h"
#include "host/HostTextures.h"
#include "host/Plugin.h"
#include "host/PluginDescription.h"
#include "host/render/ImageFile.h"
#include "host/render/ParameterByName.h"
#include "host/render/RenderOptions.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#ifndef FX_DEFAULT_PLUGIN
#define FX_DEFAULT_PLUGIN ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

void printLog(char* text) { std::fprintf(stderr, "plugin: %s\n", text); }

int fail(const std::string& message) {
    std::fprintf(stderr, "fxrender: %s\n", message.c_str());
    return 1;
}

int nextPowerOfTwo(int value) {
    int result = 1;
    while (result < value) result *= 2;
    return result;
}

// Owns one loaded, initialised plugin and, once made, one instance of it.
class Session {
public:
    ~Session() {
        if (!plugin) return;
        if (instance) plugin->deinstantiate(instance);
        plugin->deinitialise();
    }

    bool open(const std::string& path, int width, int height, std::string* error) {
        const char* reason = nullptr;
        if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
            *error = std::string("no OpenGL 4.1 context: ") + (reason ? reason : "cannot load the entry points");
            return false;
        }
        plugin = fxhost::Plugin::load(path, error);
        if (!plugin) return false;
        plugin->installLogCallback(printLog);
        if (plugin->initialise() != ffgl::kSuccess) {
            *error = "'" + path + "' refuses to initialise";
            return false;
        }
        instance = plugin->instantiate(ffgl::Viewport{0, 0, uint32_t(width), uint32_t(height)});
        if (!instance) {
            *error = "'" + path + "' cannot be instantiated";
            return false;
        }
        return fxhost::describePlugin(*plugin, instance, &description, error);
    }

    std::unique_ptr<fxhost::Plugin> plugin;
    void* instance = nullptr;
    fxhost::PluginDescription description;
};

int list(const fxhost::RenderOptions& options) {
    Session session;
    std::string error;
    if (!session.open(options.plugin, 1280, 720, &error)) return fail(error);
    for (const fxhost::ParameterDescription& parameter : session.description.parameters) {
        std::printf("%-16s %-8s group %-8s default %-6g shows %s", parameter.name.c_str(),
                    fxhost::parameterTypeName(parameter.type), parameter.group.c_str(), parameter.defaultValue,
                    parameter.display.c_str());
        if (parameter.elements.size() > 1) {
            std::printf("   (");
            for (size_t i = 0; i < parameter.elements.size(); ++i)
                std::printf("%s%s", i ? ", " : "", parameter.elements[i].name.c_str());
            std::printf(")");
        }
        std::printf("\n");
    }
    return 0;
}

int render(const fxhost::RenderOptions& options) {
    std::string error;
    fxhost::Image picture;
    if (!fxhost::loadImage(options.input, &picture, &error)) return fail(error);
    const int width = options.width ? options.width : picture.width;
    const int height = options.height ? options.height : picture.height;

    Session session;
    if (!session.open(options.plugin, width, height, &error)) return fail(error);
    for (const auto& [name, value] : options.settings) {
        fxhost::ParameterValue parameter;
        if (!fxhost::resolveParameter(session.description, name, value, &parameter, &error)) return fail(error);
        if (session.plugin->setParameter(session.instance, parameter.index, parameter.value) != ffgl::kSuccess)
            return fail("the plugin refuses " + name + "=" + value);
    }

    const int storageWidth = options.powerOfTwoStorage ? nextPowerOfTwo(picture.width) : picture.width;
    const int storageHeight = options.powerOfTwoStorage ? nextPowerOfTwo(picture.height) : picture.height;
    fxhost::InputTexture input;
    fxhost::HostFramebuffer output;
    if (!input.create(picture.width, picture.height, storageWidth, storageHeight, picture.rgba.data()) ||
        !output.create(width, height))
        return fail("cannot create the host's textures");

    // Frames paced in real time through the warm-up; the last one is written.
    const auto frameTime = std::chrono::duration<double>(1.0 / options.framesPerSecond);
    const auto start = Clock::now();
    int frames = 0;
    bool drawn = true;
    for (auto next = start;; next += std::chrono::duration_cast<Clock::duration>(frameTime)) {
        std::this_thread::sleep_until(next);
        fxhost::Frame frame(input, output);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        session.plugin->setTime(session.instance, seconds);
        drawn = session.plugin->process(session.instance, &frame.record) == ffgl::kSuccess;
        ++frames;
        if (seconds >= options.warmupSeconds) break;
    }
    if (!drawn) return fail("the plugin drew nothing");

    fxhost::Image result{width, height, output.readPixels()};
    input.release();
    output.release();
    if (!fxhost::writePng(options.output, result, &error)) return fail(error);
    std::printf("%s: %dx%d after %d frames\n", options.output.c_str(), width, height, frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fxhost::RenderOptions options;
    options.plugin = FX_DEFAULT_PLUGIN;
    std::string error;
    if (!fxhost::parseRenderOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "fxrender: %s\n%s", error.c_str(), fxhost::kRenderUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(fxhost::kRenderUsage, stdout);
        return 0;
    }
    if (options.plugin.empty()) return fail("no plugin given (--plugin)");
    return options.list ? list(options) : render(options);
}
