// fxhost: a headless FFGL host. "fxhost info <plugin>" prints what a host shows
// about the plugin: its information and its parameter table.
#include "host/GlContext.h"
#include "host/Plugin.h"
#include "host/PluginDescription.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void printLog(char* text) { std::fprintf(stderr, "plugin: %s\n", text); }

int usage() {
    std::fprintf(stderr, "usage: fxhost info <plugin file>\n");
    return 2;
}

// An instance for the display texts; null, after saying why, without GL.
void* makeInstance(const fxhost::Plugin& plugin) {
    const char* reason = nullptr;
    if (!fxhost::ensureGlContext(&reason) || !fxhost::ensureGlew()) {
        std::fprintf(stderr, "fxhost: no OpenGL context (%s), display texts left out\n",
                     reason ? reason : "cannot load OpenGL 4.1");
        return nullptr;
    }
    void* instance = plugin.instantiate(ffgl::Viewport{0, 0, 1280, 720});
    if (!instance) std::fprintf(stderr, "fxhost: the plugin cannot be instantiated, display texts left out\n");
    return instance;
}

int info(const char* path) {
    std::string error;
    auto plugin = fxhost::Plugin::load(path, &error);
    if (!plugin) {
        std::fprintf(stderr, "fxhost: cannot load '%s': %s\n", path, error.c_str());
        return 1;
    }
    plugin->installLogCallback(printLog);
    if (plugin->initialise() != ffgl::kSuccess) {
        std::fprintf(stderr, "fxhost: '%s' refuses to initialise\n", path);
        return 1;
    }
    void* instance = makeInstance(*plugin);
    fxhost::PluginDescription description;
    const bool described = fxhost::describePlugin(*plugin, instance, &description, &error);
    if (instance) plugin->deinstantiate(instance);
    plugin->deinitialise();
    if (!described) {
        std::fprintf(stderr, "fxhost: '%s': %s\n", path, error.c_str());
        return 1;
    }
    fxhost::printDescription(description, stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "info") == 0) return info(argv[2]);
    return usage();
}
