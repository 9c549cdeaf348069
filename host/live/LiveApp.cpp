#include "host/live/LiveApp.h"

#include "host/common/PackageFiles.h"
#include "host/common/PictureReader.h"
#include "host/live/LogLines.h"
#include "host/live/SaveFolder.h"
#include "host/live/SettingsLine.h"

#include <GL/glew.h>
// GLFW and the ImGui backends after GLEW, which must come before other GL headers.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

namespace fxlive {
namespace {

namespace fs = std::filesystem;

constexpr float kLogPaneHeight = 170.0f;
// A still source's output is watched this long after a change, and for as long
// as it keeps changing by itself (the person analysis arriving and settling).
constexpr double kSettleAfterChange = 5.0;
constexpr double kSettleAfterOutputChange = 1.0;
// How often a waiting loop looks for a clip's or camera's next frame.
constexpr double kSourcePollSeconds = 0.004;
// Frames drawn after an input event, so that ImGui's hover and active states settle.
constexpr int kFramesAfterInput = 3;

const char* const kKeysHelp =
    "Esc, q   quit\n"
    "Space    pause or play a clip\n"
    "F, F11   the output alone, full screen\n"
    "Tab      hide or show this panel\n"
    "S        save the output as a PNG\n"
    "L        save the fxrender command line";

// The plugin's output is premultiplied: drawn without blending it shows as over
// black, the way a host composites it on an empty layer.
void disableBlending(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

ImTextureID textureId(GLuint texture) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)); }

// A text shown through ImGui's printf-style slider format.
std::string percentEscaped(const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    return escaped;
}

// Largest size of `width` x `height` that fits the area, in whole pixels; never
// enlarged unless `enlarge`.
void fitInside(int width, int height, float areaWidth, float areaHeight, bool enlarge, int* fitWidth,
               int* fitHeight) {
    const float scale = std::min({enlarge ? 1e6f : 1.0f, areaWidth / float(width), areaHeight / float(height)});
    *fitWidth = std::max(1, int(float(width) * scale));
    *fitHeight = std::max(1, int(float(height) * scale));
}

// "fxlive-20261214-003512-1": the time, and a count that keeps names unique.
std::string newFileStem() {
    static int counter = 0;
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
    return std::string("fxlive-") + stamp + "-" + std::to_string(++counter);
}

std::string absolutePath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

void wakeWindow() { glfwPostEmptyEvent(); }

// Input callbacks installed before ImGui's backend, which calls them first.
void countCursor(GLFWwindow* window, double, double) { LiveApp::noteInput(window); }
void countButton(GLFWwindow* window, int, int, int) { LiveApp::noteInput(window); }
void countScroll(GLFWwindow* window, double, double) { LiveApp::noteInput(window); }
void countChar(GLFWwindow* window, unsigned int) { LiveApp::noteInput(window); }
void countFocus(GLFWwindow* window, int) { LiveApp::noteInput(window); }
void countSize(GLFWwindow* window, int, int) { LiveApp::noteInput(window); }
void countRefresh(GLFWwindow* window) { LiveApp::noteInput(window); }

}  // namespace

LiveApp::LiveApp(GLFWwindow* w, LiveSession& s, std::unique_ptr<FrameSource> first, const LiveOptions& o,
                 std::string sample)
    : window(w),
      session(s),
      source(std::move(first)),
      options(o),
      samplePicture(std::move(sample)),
      showInput(o.showInput) {
    glfwSetWindowUserPointer(window, this);
    glfwSetKeyCallback(window, onKey);
    glfwSetCursorPosCallback(window, countCursor);
    glfwSetMouseButtonCallback(window, countButton);
    glfwSetScrollCallback(window, countScroll);
    glfwSetCharCallback(window, countChar);
    glfwSetWindowFocusCallback(window, countFocus);
    glfwSetWindowSizeCallback(window, countSize);
    glfwSetWindowRefreshCallback(window, countRefresh);
    glfwSetDropCallback(window, onDrop);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // nothing is written beside the user's files
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 410 core");
    liveLog().setWaker(wakeWindow);
    logf("showing %s", source->label().c_str());
    if (options.fullscreen) fullScreen.set(window, true);
}

LiveApp::~LiveApp() {
    liveLog().setWaker(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwSetDropCallback(window, nullptr);
    glfwSetKeyCallback(window, nullptr);
    glfwSetWindowUserPointer(window, nullptr);
    input.release();
}

double LiveApp::now() const { return glfwGetTime(); }

void LiveApp::noteInput(GLFWwindow* w) {
    if (auto* app = static_cast<LiveApp*>(glfwGetWindowUserPointer(w))) ++app->inputEvents;
}

void LiveApp::onKey(GLFWwindow* w, int key, int, int action, int mods) {
    auto* app = static_cast<LiveApp*>(glfwGetWindowUserPointer(w));
    if (!app) return;
    ++app->inputEvents;
    // Keys typed into a text field or a slider's number belong to it; shortcuts
    // with Ctrl or Alt are ImGui's.
    if (action != GLFW_PRESS || ImGui::GetIO().WantTextInput || (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT))) return;
    Action wanted = Action::none;
    switch (key) {
    case GLFW_KEY_ESCAPE:
    case GLFW_KEY_Q:
        wanted = Action::quit;
        break;
    case GLFW_KEY_SPACE:
        wanted = Action::pause;
        break;
    case GLFW_KEY_F:
    case GLFW_KEY_F11:
        wanted = Action::fullScreen;
        break;
    case GLFW_KEY_TAB:
        wanted = Action::panel;
        break;
    case GLFW_KEY_S:
        wanted = Action::savePng;
        break;
    case GLFW_KEY_L:
        wanted = Action::saveLine;
        break;
    default:
        return;
    }
    app->actions.push_back(wanted);
}

void LiveApp::onDrop(GLFWwindow* w, int count, const char** paths) {
    auto* app = static_cast<LiveApp*>(glfwGetWindowUserPointer(w));
    if (app && count > 0) app->openSourceFromPanel(paths[0]);
}

void LiveApp::doAction(Action action) {
    switch (action) {
    case Action::quit:
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        break;
    case Action::pause:
        if (source->setPaused(!paused)) {
            paused = !paused;
            logf("%s %s", paused ? "paused" : "playing", source->label().c_str());
        }
        break;
    case Action::fullScreen:
        fullScreen.set(window, !fullScreen.on());
        break;
    case Action::panel:
        panelShown = !panelShown;
        break;
    case Action::savePng:
        saveOutputPng();
        break;
    case Action::saveLine:
        saveSettingsLine();
        break;
    case Action::none:
        break;
    }
}

void LiveApp::switchSource(std::unique_ptr<FrameSource> next) {
    opening.reset();  // a source chosen later wins over one still opening
    source = std::move(next);
    sourceStopped = false;
    paused = false;
    const std::string mode = source->mode();
    if (mode.empty())
        logf("showing %s", source->label().c_str());
    else
        logf("showing %s (%s)", source->label().c_str(), mode.c_str());
}

void LiveApp::openSourceFromPanel(const std::string& path) {
    std::string error;
    auto next = openSource(path, LiveRequest{options.camera}, &error);
    if (!next) {
        logf("%s; still showing %s", error.c_str(), source->label().c_str());
        return;
    }
    if (next->opening() == FrameSource::Opening::open)
        switchSource(std::move(next));
    else
        startOpening(std::move(next));
}

// A camera or stream opens on its own thread while the current source plays on.
void LiveApp::startOpening(std::unique_ptr<FrameSource> next) {
    opening = std::move(next);
    logf("opening %s", opening->label().c_str());
}

void LiveApp::checkOpening() {
    if (!opening) return;
    switch (opening->opening()) {
    case FrameSource::Opening::opening:
        return;
    case FrameSource::Opening::open:
        switchSource(std::move(opening));
        return;
    case FrameSource::Opening::failed: {
        std::string error;
        fxhost::Image ignored;
        opening->poll(&ignored, &error);
        logf("%s; still showing %s", error.c_str(), source->label().c_str());
        opening.reset();
        return;
    }
    }
}

bool LiveApp::takeSourceFrame() {
    if (sourceStopped) return false;
    std::string error;
    const FrameSource::Status status = source->poll(&frame, &error);
    if (status == FrameSource::Status::failed) {
        logf("%s stopped: %s; showing the sample picture", source->label().c_str(), error.c_str());
        auto picture = openPicture(samplePicture, &error);
        if (picture) {
            switchSource(std::move(picture));
        } else {
            logf("%s; the last frame stays", error.c_str());
            sourceStopped = true;
        }
        return false;
    }
    if (status != FrameSource::Status::newFrame) return false;
    const bool sameSize =
        input.record.handle && int(input.record.width) == frame.width && int(input.record.height) == frame.height;
    const bool uploaded = sameSize
                              ? input.upload(frame.rgba.data())
                              : input.create(frame.width, frame.height, frame.width, frame.height, frame.rgba.data());
    if (!uploaded) logf("cannot upload a %dx%d frame", frame.width, frame.height);
    haveFrame = uploaded;
    return uploaded;
}

bool LiveApp::waitForWork() {
    const bool still = (sourceStopped || !source->moving()) && !opening;
    if (!options.screenshot.empty() || redrawFrames > 0 || !actions.empty() || (settling && haveFrame)) {
        glfwPollEvents();
        return false;
    }
    if (!still)
        glfwWaitEventsTimeout(kSourcePollSeconds);  // the source's next frame: the pace of a moving picture
    else
        glfwWaitEvents();  // until input, or a log line from another thread
    return still;
}

void LiveApp::processFrame(double start) {
    const int width = options.width ? options.width : int(input.record.width);
    const int height = options.height ? options.height : int(input.record.height);
    const bool resized = session.resize(width, height);
    if (!resized && (width != refusedSize[0] || height != refusedSize[1]))
        logf("cannot resize the output to %dx%d", width, height);
    refusedSize[0] = resized ? 0 : width;
    refusedSize[1] = resized ? 0 : height;
    const TapTempo::Beat beat = tempo.at(start);
    session.setBeat(beat.bpm, beat.barPhase);
    session.process(input, start);
}

void LiveApp::noteOutput(double start) {
    // Only a still source is watched: a moving one is drawn at its own rate anyway.
    if (!sourceStopped && source->moving()) {
        lastOutput.clear();
        settling = false;
        return;
    }
    std::vector<uint8_t> pixels = session.outputFramebuffer().readPixels();
    if (pixels != lastOutput) lastOutputChange = start;
    lastOutput.swap(pixels);
    settling = start - lastChange < kSettleAfterChange || start - lastOutputChange < kSettleAfterOutputChange;
}

int LiveApp::run() {
    int framesShown = 0;
    while (!glfwWindowShouldClose(window) && !liveWindowLost()) {
        if (waitForWork()) frameTimes.paused();
        if (liveWindowLost()) break;
        const double start = now();

        checkOpening();
        bool changed = takeSourceFrame();
        if (session.changes() != changesSeen) {
            changesSeen = session.changes();
            changed = true;
        }
        if (changed) {
            lastChange = start;
            settling = true;
        }
        const bool processNow = haveFrame && (changed || settling);
        if (processNow) {
            processFrame(start);
            noteOutput(start);
        }
        for (double gpu = session.takePluginGpuSeconds(); gpu >= 0; gpu = session.takePluginGpuSeconds())
            pluginTimes.record(start, gpu);
        // After the frame, so that a save takes the picture the key was pressed on.
        for (const Action action : std::exchange(actions, {})) doAction(action);

        uint64_t added = 0;
        liveLog().snapshot(&added);
        if (inputEvents != inputEventsSeen || added != logLinesDrawn) {
            inputEventsSeen = inputEvents;
            logLinesDrawn = added;
            redrawFrames = kFramesAfterInput;
        }
        const bool busy = !options.screenshot.empty() || processNow;
        if (!busy && redrawFrames == 0) {
            frameTimes.paused();
            continue;
        }
        if (redrawFrames > 0) --redrawFrames;
        // Frame times measure frames drawn back to back, not the pauses between them.
        frameTimes.drawn(start);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        if (fullScreen.on()) {
            // The output alone.
        } else if (panelShown) {
            drawPanel();
        } else {
            ImGui::SetNextWindowPos(ImVec2(4, 4));
            ImGui::Begin("##show", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove);
            if (ImGui::Button("Panel (Tab)")) panelShown = true;
            ImGui::End();
        }
        drawView();
        ImGui::Render();
        int framebufferWidth = 0, framebufferHeight = 0;
        glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
        glViewport(0, 0, framebufferWidth, framebufferHeight);
        glClearColor(fullScreen.on() ? 0.0f : 0.1f, fullScreen.on() ? 0.0f : 0.1f, fullScreen.on() ? 0.0f : 0.12f,
                     1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 0);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        if (!options.screenshot.empty() && ++framesShown >= options.frames)
            return saveScreenshot(options.screenshot) ? 0 : 1;
        glfwSwapBuffers(window);
    }
    return 0;
}

void LiveApp::drawView() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const bool alone = fullScreen.on();
    const float areaLeft = alone || !panelShown ? 0.0f : float(kPanelWidth);
    const float areaWidth = std::max(1.0f, display.x - areaLeft);
    ImDrawList* draw = ImGui::GetBackgroundDrawList();
    if (!haveFrame || !session.width()) return;

    struct Shown {
        GLuint texture;
        int width, height;
    };
    std::vector<Shown> shown;
    if (showInput && !alone) shown.push_back({input.record.handle, int(input.record.width), int(input.record.height)});
    shown.push_back({session.outputFramebuffer().texture, session.width(), session.height()});
    const float cellWidth = areaWidth / float(shown.size());
    draw->AddCallback(disableBlending, nullptr);
    for (size_t i = 0; i < shown.size(); ++i) {
        int w = 0, h = 0;
        fitInside(shown[i].width, shown[i].height, cellWidth, display.y, alone, &w, &h);
        const float x = std::floor(areaLeft + cellWidth * float(i) + (cellWidth - float(w)) / 2);
        const float y = std::floor((display.y - float(h)) / 2);
        // GL textures are bottom row first: v runs from 1 at the top to 0.
        draw->AddImage(textureId(shown[i].texture), ImVec2(x, y), ImVec2(x + float(w), y + float(h)), ImVec2(0, 1),
                       ImVec2(1, 0));
        if (i + 1 == shown.size()) {
            outputRect[0] = int(x);
            outputRect[1] = int(y);
            outputRect[2] = w;
            outputRect[3] = h;
        }
    }
    draw->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void LiveApp::drawPanel() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(kPanelWidth), display.y));
    ImGui::Begin(session.description().name.c_str(), nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    // The controls scroll; the log below them always stays in view.
    const float logHeight = std::min(kLogPaneHeight, display.y / 3);
    const float controlsHeight = ImGui::GetContentRegionAvail().y - logHeight - ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("controls", ImVec2(0, std::max(controlsHeight, 40.0f)));
    drawControls();
    ImGui::EndChild();
    drawLog();
    ImGui::End();
}

void LiveApp::drawControls() {
    if (ImGui::Button("Hide panel (Tab)")) panelShown = false;
    ImGui::SameLine();
    if (ImGui::Button("Full screen (F)")) actions.push_back(Action::fullScreen);
    ImGui::TextWrapped("Source: %s", source->label().c_str());
    if (const std::string mode = source->mode(); !mode.empty()) ImGui::TextWrapped("Camera mode: %s", mode.c_str());
    if (opening) ImGui::TextWrapped("Opening %s...", opening->label().c_str());
    if (ImGui::Button("Camera")) {
        if (auto camera = openFirstCamera(LiveRequest{options.camera}))
            startOpening(std::move(camera));
        else
            logf("no camera found (/dev/video0 to /dev/video9); still showing %s", source->label().c_str());
    }
    ImGui::SameLine();
    if (ImGui::Button("Sample picture")) openSourceFromPanel(samplePicture);
    if (source->canPause()) {
        ImGui::SameLine();
        if (ImGui::Button(paused ? "Play (Space)" : "Pause (Space)")) actions.push_back(Action::pause);
    }
    ImGui::SetNextItemWidth(-60);
    const bool entered = ImGui::InputTextWithHint("##path", "clip, picture, /dev/videoN or URL", pathField,
                                                  sizeof pathField, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    if ((ImGui::Button("Open") || entered) && pathField[0]) openSourceFromPanel(pathField);
    ImGui::Checkbox("Input beside output", &showInput);

    ImGui::Separator();
    const FrameTimes::Figures frameFigures = frameTimes.figures();
    const FrameTimes::Figures pluginFigures = pluginTimes.figures();
    ImGui::Text("Output %dx%d", session.width(), session.height());
    ImGui::Text("Frame  %6.2f ms median, %6.2f ms worst", frameFigures.median * 1e3, frameFigures.worst * 1e3);
    ImGui::Text("Plugin %6.2f ms median, %6.2f ms worst (GPU)", pluginFigures.median * 1e3, pluginFigures.worst * 1e3);

    ImGui::Separator();
    if (ImGui::Button("Tap")) tempo.tap(now());
    const TapTempo::Beat beat = tempo.at(now());
    ImGui::SameLine();
    ImGui::Text("%.1f BPM", beat.bpm);
    ImGui::SameLine();
    ImGui::ProgressBar(beat.barPhase, ImVec2(-1, 0), "bar");

    ImGui::Separator();
    drawParameters();
    if (ImGui::Button("Reset to defaults")) session.resetToDefaults();
    if (ImGui::Button("Save PNG (S)")) actions.push_back(Action::savePng);
    ImGui::SameLine();
    if (ImGui::Button("Save --set line (L)")) actions.push_back(Action::saveLine);
    if (ImGui::CollapsingHeader("Keys")) ImGui::TextUnformatted(kKeysHelp);
}

void LiveApp::drawLog() {
    ImGui::TextUnformatted("Log");
    ImGui::BeginChild("log", ImVec2(0, 0), true);
    uint64_t added = 0;
    ImGui::PushTextWrapPos(0.0f);  // wrap at the pane's edge
    for (const std::string& line : liveLog().snapshot(&added)) ImGui::TextUnformatted(line.c_str());
    ImGui::PopTextWrapPos();
    if (added != logLinesSeen) ImGui::SetScrollHereY(1.0f);
    logLinesSeen = added;
    ImGui::EndChild();
}

void LiveApp::drawParameters() {
    const auto& parameters = session.description().parameters;
    std::vector<std::string> groups;  // in the order the plugin lists them
    for (const auto& p : parameters)
        if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
    for (const std::string& group : groups) {
        if (!ImGui::CollapsingHeader(group.empty() ? "Parameters" : group.c_str(), ImGuiTreeNodeFlags_DefaultOpen))
            continue;
        for (uint32_t i = 0; i < parameters.size(); ++i) {
            const fxhost::ParameterDescription& p = parameters[i];
            if (p.group != group) continue;
            ImGui::PushID(int(i));
            const float value = session.parameter(i);
            if (p.type == ffgl::kParamOption && !p.elements.empty()) {
                const fxhost::ParameterElement* current = fxhost::nearestElement(p, value);
                if (!current) current = &p.elements[0];
                if (ImGui::BeginCombo(p.name.c_str(), current->name.c_str())) {
                    for (const auto& e : p.elements)
                        if (ImGui::Selectable(e.name.c_str(), &e == current)) session.setParameter(i, e.value);
                    ImGui::EndCombo();
                }
            } else if (p.type == ffgl::kParamBoolean) {
                bool on = value > 0.5f;
                if (ImGui::Checkbox(p.name.c_str(), &on)) session.setParameter(i, on ? 1.0f : 0.0f);
            } else if (p.type == ffgl::kParamEvent) {
                ImGui::Button(p.name.c_str());
                const bool held = ImGui::IsItemActive();  // momentary: on while held
                if (held != (value > 0.5f)) session.setParameter(i, held ? 1.0f : 0.0f);
            } else if (ffgl::isTextType(p.type)) {
                ImGui::TextDisabled("%s: text parameter, not shown", p.name.c_str());
            } else if (const fxhost::DisplayUnit& unit = session.unit(i); unit.known) {
                // In the unit the plugin shows, so that a typed number (Ctrl+click) means what it shows.
                float shown = float(unit.shown(value));
                if (ImGui::SliderFloat(p.name.c_str(), &shown, float(unit.atZero), float(unit.atOne),
                                       unit.format().c_str(), ImGuiSliderFlags_AlwaysClamp))
                    session.setParameter(i, std::clamp(unit.value(shown), 0.0f, 1.0f));
            } else {
                float slider = value;
                const std::string format = percentEscaped(session.display(i));
                if (ImGui::SliderFloat(p.name.c_str(), &slider, 0.0f, 1.0f, format.c_str(),
                                       ImGuiSliderFlags_AlwaysClamp))
                    session.setParameter(i, slider);
            }
            ImGui::PopID();
        }
    }
}

std::string LiveApp::saveStem() const {
    const std::string folder = saveFolder(options.saveDir, source->isLive() ? std::string() : source->path());
    return (fs::path(folder) / newFileStem()).string();
}

void LiveApp::saveOutputPng() {
    const fxhost::HostFramebuffer& output = session.outputFramebuffer();
    const fxhost::Image image{output.width, output.height, output.readPixels()};
    const std::string path = saveStem() + ".png";
    std::string error;
    if (fxhost::writePng(path, image, &error))
        logf("saved the output as %s", path.c_str());
    else
        logf("%s", error.c_str());
}

void LiveApp::saveSettingsLine() {
    const std::string stem = saveStem();
    std::string error;
    // A camera or stream has no file for fxrender: its frame is saved beside the line.
    std::string inputFile;
    if (source->isLive()) {
        inputFile = stem + "-input.png";
        if (!fxhost::writePng(inputFile, frame, &error)) {
            logf("%s", error.c_str());
            return;
        }
    } else {
        inputFile = absolutePath(source->path());
    }
    const bool picture = source->isLive() || fxhost::isPicture(source->path());
    std::string tool = fxhost::packagedProgram("fxrender");
    if (tool.empty()) {
        tool = "fxrender";
        logf("fxrender is not beside fxlive: the line names it without a folder");
    }
    const std::string line =
        fxrenderCommandLine(tool, session.description(), session.displayUnits(), session.parameterValues(),
                            absolutePath(session.pluginPath()), session.width(), session.height(), inputFile,
                            stem + (picture ? "-fxrender.png" : "-fxrender.mp4"));
    ImGui::SetClipboardText(line.c_str());
    const std::string path = stem + ".txt";
    std::ofstream file(path);
    file << line << "\n";
    file.close();
    if (file)
        logf("saved the fxrender command line as %s (and copied it): %s", path.c_str(), line.c_str());
    else
        logf("cannot write '%s'; the command line is copied: %s", path.c_str(), line.c_str());
}

bool LiveApp::saveScreenshot(const std::string& path) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    fxhost::Image image{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 4)};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;  // the window is opaque
    std::string error;
    if (!fxhost::writePng(path, image, &error)) {
        std::fprintf(stderr, "fxlive: %s\n", error.c_str());
        return false;
    }
    const FrameTimes::Figures frameFigures = frameTimes.figures();
    const FrameTimes::Figures pluginFigures = pluginTimes.figures();
    std::printf("%s: %dx%d window, output %dx%d at %d,%d shown %dx%d\n", path.c_str(), width, height, session.width(),
                session.height(), outputRect[0], outputRect[1], outputRect[2], outputRect[3]);
    std::printf("frame %.2f ms median, %.2f ms worst; plugin %.2f ms median, %.2f ms worst (GPU)\n",
                frameFigures.median * 1e3, frameFigures.worst * 1e3, pluginFigures.median * 1e3,
                pluginFigures.worst * 1e3);
    std::fflush(stdout);
    return true;
}

}  // namespace fxlive
