#include "tests/plugin/PluginHost.h"

#include "host/GlContext.h"
#include "host/GlStateCheck.h"

#include <map>
#include <memory>

namespace fxtest {
namespace {

void captureLog(char* text) { logLines().emplace_back(text); }

fxhost::HostGlState hostStateBeforeCall;

void noteHostState(uint32_t) { hostStateBeforeCall = fxhost::hostGlState(); }

void checkGlState(uint32_t code) {
    const std::string problems = fxhost::glStateProblems();
    if (!problems.empty()) ADD_FAILURE() << "GL state not default after plugin call " << code << ":\n" << problems;
    const std::string changes = fxhost::hostGlStateChanges(hostStateBeforeCall);
    if (!changes.empty()) ADD_FAILURE() << "host state changed by plugin call " << code << ":\n" << changes;
}

}  // namespace

std::vector<std::string>& logLines() {
    static std::vector<std::string> lines;
    return lines;
}

// Unloads like a host: deinitialise (deleting the prototype), then close.
struct LoadedPlugin {
    std::unique_ptr<fxhost::Plugin> plugin;
    ~LoadedPlugin() {
        if (!plugin) return;
        plugin->setCallObserver(nullptr);
        plugin->setCallStartObserver(nullptr);
        plugin->deinitialise();
    }
};

fxhost::Plugin& loadPlugin(const char* path) {
    static std::map<std::string, LoadedPlugin> loaded;
    std::unique_ptr<fxhost::Plugin>& plugin = loaded[path].plugin;
    if (!plugin) {
        std::string error;
        plugin = fxhost::Plugin::load(path, &error);
        if (!plugin) {
            ADD_FAILURE() << "cannot load " << path << ": " << error;
            std::abort();
        }
        plugin->installLogCallback(captureLog);
        plugin->setCallStartObserver(noteHostState);
        plugin->setCallObserver(checkGlState);
    }
    return *plugin;
}

void PluginHostTest::SetUp() {
    const char* reason = nullptr;
    if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew())
        GTEST_FAIL() << "no OpenGL 4.1 context: " << (reason ? reason : "GLEW");
    logLines().clear();
}

std::vector<uint8_t> threadPattern(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 13 % 251);
    return pixels;
}

std::string makeThreadHost(int width, int height, const std::vector<uint8_t>& pixels, fxhost::HostFramebuffer& output,
                           fxhost::InputTexture& input) {
    const char* reason = nullptr;
    if (!fxhost::ensureThreadGlContext(&reason) || !fxhost::ensureGlew())
        return std::string("no context: ") + (reason ? reason : "GLEW");
    if (!output.create(width, height) || !input.create(width, height, width, height, pixels.data()))
        return "cannot make the host's textures";
    return "";
}

Instance::Instance(fxhost::Plugin& p, uint32_t width, uint32_t height)
    : plugin(p), handle(p.instantiate(ffgl::Viewport{0, 0, width, height})) {}

Instance::~Instance() {
    if (handle) {
        EXPECT_EQ(plugin.deinstantiate(handle), ffgl::kSuccess);
    }
}

}  // namespace fxtest
