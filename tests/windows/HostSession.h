#pragma once
// One host session as the Windows tests drive the plugin DLL: the WGL context,
// the DLL loaded through the host library with its log captured, the photo as
// input texture and a framebuffer as output. Every call through the session is
// followed by the checks a careful host makes (no GL error, default GL state).
#include "host/HostTextures.h"
#include "host/Plugin.h"
#include "host/common/ImageFile.h"

#include <memory>
#include <string>
#include <vector>

namespace fxwin {

// Paths in Windows form (Wine maps Z: to the root of the build machine).
extern const char* const kPluginPath;
extern const char* const kPhotoPath;
extern const wchar_t* const kPluginModuleName;

// Empty when no GL error is pending and the GL state is the default one,
// else what is wrong.
std::string glProblems();

// Messages the plugin logged since the last call.
std::vector<std::string> takeLog();

// Threads of this process right now (the plugin's workers among them).
int threadCount();

class HostSession {
public:
    HostSession() = default;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
    ~HostSession();

    // GL context, DLL, log capture, initialise, and the photo uploaded as the
    // input inside power-of-two storage. False with the reason on failure.
    bool open(std::string* error);

    // Instantiates at width x height with a fresh output framebuffer.
    bool instantiate(int width, int height);
    // Resizes the instance and its output framebuffer.
    bool resize(int width, int height);
    // Clears the output to kUntouched, then one frame as a host calls it: time,
    // beat, process with the host framebuffer bound. The plugin's result.
    uint32_t processFrame();
    bool setParameter(const char* name, float value);
    bool deinstantiate();
    bool deinitialise();
    // Drops the DLL as a host does, whatever state the instance is in.
    void unload();

    const fxhost::Plugin& plugin() const { return *loaded; }
    void* instance() const { return instanceHandle; }
    const fxhost::Image& photo() const { return picture; }
    // The output, RGBA8, bottom row first.
    fxhost::Image output() const;

    static constexpr uint8_t kUntouched[4] = {255, 0, 255, 77};

private:
    std::unique_ptr<fxhost::Plugin> loaded;
    void* instanceHandle = nullptr;
    fxhost::Image picture;
    fxhost::InputTexture input;
    fxhost::HostFramebuffer framebuffer;
    int frames = 0;
};

}  // namespace fxwin
