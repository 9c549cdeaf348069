#pragma once
// Test support for driving plugin libraries the way a host does: each library is
// loaded once per test binary, the GL context is current, the plugin's log lines
// are captured, and after every call into a plugin the GL state must be default
// and the host's own state (viewport, clear colour, framebuffers, sRGB writes)
// as it was before the call.
#include "host/HostTextures.h"
#include "host/Plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fxtest {

// Loaded on first use, with the log capture installed; deinitialised and
// unloaded at exit.
fxhost::Plugin& loadPlugin(const char* path);

// The lines the plugins logged, in arrival order.
std::vector<std::string>& logLines();

// Makes the GL context current (a test without one fails) and empties logLines().
class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// For a render thread of its own: a pattern of width x height pixels, 4 channels
// each, and a context of the calling thread's own made current with the host's
// output framebuffer and an input texture holding `pixels`, both width x height.
// Empty when all is made, else what failed.
std::vector<uint8_t> threadPattern(int width, int height);
std::string makeThreadHost(int width, int height, const std::vector<uint8_t>& pixels, fxhost::HostFramebuffer& output,
                           fxhost::InputTexture& input);

// An instance that is deinstantiated when it goes out of scope.
class Instance {
public:
    Instance(fxhost::Plugin& plugin, uint32_t width, uint32_t height);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void* get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    fxhost::Plugin& plugin;
    void* handle;
};

}  // namespace fxtest
