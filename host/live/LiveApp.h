#pragma once
// fxlive's window at work: the source's frames go through the plugin once per
// shown frame, and the panel (Dear ImGui) shows and changes the plugin's
// parameters, the source, the tempo, the figures and the log.
#include "host/HostTextures.h"
#include "host/live/FrameSource.h"
#include "host/live/FrameTimes.h"
#include "host/live/LiveOptions.h"
#include "host/live/LiveSession.h"
#include "host/live/TapTempo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct GLFWwindow;

namespace fxlive {

class LiveApp {
public:
    static constexpr int kPanelWidth = 380;

    LiveApp(GLFWwindow* window, LiveSession& session, std::unique_ptr<FrameSource> source, const LiveOptions& options,
            std::string samplePicture);
    ~LiveApp();
    LiveApp(const LiveApp&) = delete;
    LiveApp& operator=(const LiveApp&) = delete;

    // Until the window closes, or after the screenshot. The process exit code.
    int run();

private:
    void takeSourceFrame();
    void switchSource(std::unique_ptr<FrameSource> next);
    void openSourceFromPanel(const std::string& path);
    void drawPanel();
    void drawParameters();
    void drawView();
    bool saveScreenshot(const std::string& path);
    void saveOutputPng();
    void saveSettingsLine();
    double now() const;

    GLFWwindow* window;
    LiveSession& session;
    std::unique_ptr<FrameSource> source;
    const LiveOptions options;
    const std::string samplePicture;

    fxhost::InputTexture input;
    fxhost::Image frame;
    bool showInput;
    bool haveFrame = false;
    bool sourceStopped = false;   // failed, and the sample picture could not replace it
    int refusedSize[2] = {0, 0};  // the output size that failed last, reported once
    FrameTimes frameTimes, pluginTimes;
    TapTempo tempo;
    double lastFrameStart = -1;
    std::string settingsLine;
    char pathField[1024] = {};
    uint64_t logLinesSeen = 0;
    std::function<void(const std::string&)> dropHandler;  // files dropped on the window
    // Where the output was drawn in the last frame, from the window's top-left.
    int outputRect[4] = {0, 0, 0, 0};
};

}  // namespace fxlive
