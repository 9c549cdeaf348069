#pragma once
// One effect plugin driven the way a live host drives it, only through plugMain:
// loaded and described, instantiated at the output size, a parameter set that the
// panel, --set and "reset" all change through setParameter, one ProcessOpenGL per
// shown frame into the session's own framebuffer, beat info, resize, and DeInitGL
// on close. Optionally the GL state is checked after every call into the plugin,
// as the tests do, and any difference is logged once.
#include "host/HostTextures.h"
#include "host/Plugin.h"
#include "host/PluginDescription.h"
#include "host/common/DisplayUnit.h"
#include "host/live/GpuTimer.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fxlive {

class LiveSession {
public:
    LiveSession() = default;
    ~LiveSession() { close(); }
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;

    // Needs the GL context current. False, with a message for the user, when the
    // file is no FFGL effect or the plugin refuses to start.
    bool open(const std::string& pluginPath, int width, int height, bool checkGlState, std::string* error);
    // Deinstantiates (DeInitGL) and deinitialises; the GL context must be current.
    void close();
    bool isOpen() const { return instance != nullptr; }

    const fxhost::PluginDescription& description() const { return described; }
    const std::string& pluginPath() const { return path; }

    // The one way parameters change. Reads the value and display text back.
    bool setParameter(uint32_t index, float value);
    float parameter(uint32_t index) const { return values[index]; }
    const std::string& display(uint32_t index) const { return displays[index]; }
    // The unit the parameter's display text shows, learnt when the session opened.
    const fxhost::DisplayUnit& unit(uint32_t index) const { return units[index]; }
    const std::vector<fxhost::DisplayUnit>& displayUnits() const { return units; }
    const std::vector<float>& parameterValues() const { return values; }
    void resetToDefaults();
    // "name=value" settings as fxrender takes them; stops at the first bad one.
    bool applySettings(const std::vector<std::pair<std::string, std::string>>& settings, std::string* error);

    // Output size; re-creates the framebuffer and tells the plugin (resize).
    bool resize(int width, int height);
    int width() const { return output.width; }
    int height() const { return output.height; }

    // Counts the changes of parameters and size: each may change the output.
    uint64_t changes() const { return changeCount; }

    void setBeat(float bpm, float barPhase) { beat = {bpm, barPhase}; }
    // One frame of `input` into output(); beat info and time go first.
    bool process(fxhost::InputTexture& input, double seconds);
    const fxhost::HostFramebuffer& outputFramebuffer() const { return output; }

    // The plugin's GPU time of a recent frame in seconds, or a negative value.
    double takePluginGpuSeconds() { return timer.take(); }

private:
    void refresh(uint32_t index);

    std::unique_ptr<fxhost::Plugin> plugin;
    void* instance = nullptr;
    std::string path;
    fxhost::PluginDescription described;
    std::vector<float> values;
    std::vector<std::string> displays;
    std::vector<fxhost::DisplayUnit> units;
    uint64_t changeCount = 0;
    fxhost::HostFramebuffer output;
    std::pair<float, float> beat{120.0f, 0.0f};
    bool checkingState = false;
    bool lastFrameDrawn = true;  // failures are logged when they start and end
    GpuTimer timer;
};

}  // namespace fxlive
