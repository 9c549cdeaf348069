#pragma once
// fxlive's window at work: the source's frames go through the plugin, and the
// panel (Dear ImGui) shows and changes the plugin's parameters, the source, the
// tempo, the figures and the log. The window draws only when something changed:
// a new source frame, a parameter, an input event, a log line, or an output that
// is still settling (the person analysis arriving); a still picture whose output
// has settled costs nothing until the user acts.
#include "host/HostTextures.h"
#include "host/live/FrameSource.h"
#include "host/live/FrameTimes.h"
#include "host/live/LiveOptions.h"
#include "host/live/LiveSession.h"
#include "host/live/LiveWindow.h"
#include "host/live/TapTempo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    // Until the window closes (or is taken away), a quit key, or after the
    // screenshot. The process exit code.
    int run();

    // From the window's input callbacks: an event that the panel must be redrawn for.
    static void noteInput(GLFWwindow* window);

private:
    // What the keys ask for, done between frames.
    enum class Action { none, quit, pause, fullScreen, panel, savePng, saveLine };

    static void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
    static void onDrop(GLFWwindow* window, int count, const char** paths);

    // Waits for input, a source frame or a log line, unless there is work now;
    // true when it waited with nothing to draw.
    bool waitForWork();
    void doAction(Action action);
    bool takeSourceFrame();
    void processFrame(double start);
    void noteOutput(double start);
    void switchSource(std::unique_ptr<FrameSource> next);
    void openSourceFromPanel(const std::string& path);
    void startOpening(std::unique_ptr<FrameSource> next);
    void checkOpening();
    void drawPanel();
    void drawControls();
    void drawParameters();
    void drawLog();
    void drawView();
    bool saveScreenshot(const std::string& path);
    void saveOutputPng();
    void saveSettingsLine();
    std::string saveStem() const;
    double now() const;

    GLFWwindow* window;
    LiveSession& session;
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<FrameSource> opening;  // a camera or stream still opening; `source` shows meanwhile
    const LiveOptions options;
    const std::string samplePicture;

    fxhost::InputTexture input;
    fxhost::Image frame;
    bool showInput;
    bool panelShown = true;
    FullScreen fullScreen;
    bool paused = false;
    bool haveFrame = false;
    bool sourceStopped = false;   // failed, and the sample picture could not replace it
    int refusedSize[2] = {0, 0};  // the output size that failed last, reported once
    FrameIntervals frameTimes;
    FrameTimes pluginTimes;
    TapTempo tempo;
    char pathField[1024] = {};
    uint64_t logLinesSeen = 0;

    // What decides whether a frame is drawn.
    std::vector<Action> actions;      // from the key callback
    uint64_t inputEvents = 0;         // from the input callbacks
    uint64_t inputEventsSeen = 0;
    uint64_t logLinesDrawn = 0;
    uint64_t changesSeen = 0;         // session.changes() when last processed
    int redrawFrames = 2;             // frames still to draw for the panel to settle
    double lastChange = 0;            // a new frame or a changed parameter
    double lastOutputChange = 0;      // the output read back differed from the frame before
    std::vector<uint8_t> lastOutput;  // of a still source, while it settles
    bool settling = true;             // a still source whose output may still change by itself

    // Where the output was drawn in the last frame, from the window's top-left.
    int outputRect[4] = {0, 0, 0, 0};
};

}  // namespace fxlive
