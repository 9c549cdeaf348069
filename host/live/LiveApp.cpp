#include "host/live/LiveApp.h"

#include "host/live/LogLines.h"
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
#include <ctime>
#include <fstream>

namespace fxlive {
namespace {

constexpr float kLogPaneHeight = 170.0f;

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

// Largest size of `width` x `height` that fits the area, never enlarged, in whole pixels.
void fitInside(int width, int height, float areaWidth, float areaHeight, int* fitWidth, int* fitHeight) {
    const float scale = std::min({1.0f, areaWidth / float(width), areaHeight / float(height)});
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

void dropFiles(GLFWwindow* window, int count, const char** paths) {
    auto* open = static_cast<std::function<void(const std::string&)>*>(glfwGetWindowUserPointer(window));
    if (open && count > 0) (*open)(paths[0]);
}

}  // namespace

LiveApp::LiveApp(GLFWwindow* w, LiveSession& s, std::unique_ptr<FrameSource> first, const LiveOptions& o,
                 std::string sample)
    : window(w),
      session(s),
      source(std::move(first)),
      options(o),
      samplePicture(std::move(sample)),
      showInput(o.showInput) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // nothing is written beside the user's files
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 410 core");
    dropHandler = [this](const std::string& path) { openSourceFromPanel(path); };
    glfwSetWindowUserPointer(window, &dropHandler);
    glfwSetDropCallback(window, dropFiles);
    logf("showing %s", source->label().c_str());
}

LiveApp::~LiveApp() {
    glfwSetDropCallback(window, nullptr);
    glfwSetWindowUserPointer(window, nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    input.release();
}

double LiveApp::now() const { return glfwGetTime(); }

void LiveApp::switchSource(std::unique_ptr<FrameSource> next) {
    source = std::move(next);
    sourceStopped = false;
    logf("showing %s", source->label().c_str());
}

void LiveApp::openSourceFromPanel(const std::string& path) {
    std::string error;
    auto next = openSource(path, &error);
    if (!next) {
        logf("%s; still showing %s", error.c_str(), source->label().c_str());
        return;
    }
    switchSource(std::move(next));
}

void LiveApp::takeSourceFrame() {
    if (sourceStopped) return;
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
        return;
    }
    if (status != FrameSource::Status::newFrame) return;
    const bool sameSize =
        input.record.handle && int(input.record.width) == frame.width && int(input.record.height) == frame.height;
    const bool uploaded = sameSize
                              ? input.upload(frame.rgba.data())
                              : input.create(frame.width, frame.height, frame.width, frame.height, frame.rgba.data());
    if (!uploaded) logf("cannot upload a %dx%d frame", frame.width, frame.height);
    haveFrame = uploaded;
}

int LiveApp::run() {
    int framesShown = 0;
    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        const double start = now();
        if (lastFrameStart >= 0) frameTimes.record(start, start - lastFrameStart);
        lastFrameStart = start;

        takeSourceFrame();
        if (haveFrame) {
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
        for (double gpu = session.takePluginGpuSeconds(); gpu >= 0; gpu = session.takePluginGpuSeconds())
            pluginTimes.record(start, gpu);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        drawPanel();
        drawView();
        ImGui::Render();
        int framebufferWidth = 0, framebufferHeight = 0;
        glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
        glViewport(0, 0, framebufferWidth, framebufferHeight);
        glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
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
    const float areaLeft = float(kPanelWidth);
    const float areaWidth = std::max(1.0f, display.x - areaLeft);
    ImDrawList* draw = ImGui::GetBackgroundDrawList();
    if (!haveFrame || !session.width()) return;

    struct Shown {
        GLuint texture;
        int width, height;
    };
    std::vector<Shown> shown;
    if (showInput) shown.push_back({input.record.handle, int(input.record.width), int(input.record.height)});
    shown.push_back({session.outputFramebuffer().texture, session.width(), session.height()});
    const float cellWidth = areaWidth / float(shown.size());
    draw->AddCallback(disableBlending, nullptr);
    for (size_t i = 0; i < shown.size(); ++i) {
        int w = 0, h = 0;
        fitInside(shown[i].width, shown[i].height, cellWidth, display.y, &w, &h);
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
    const fxhost::PluginDescription& description = session.description();
    ImGui::Begin(description.name.c_str(), nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);

    ImGui::TextWrapped("Source: %s", source->label().c_str());
    if (ImGui::Button("Camera")) {
        if (auto camera = openFirstCamera())
            switchSource(std::move(camera));
        else
            logf("no camera found (/dev/video0 to /dev/video9); still showing %s", source->label().c_str());
    }
    ImGui::SameLine();
    if (ImGui::Button("Sample picture")) openSourceFromPanel(samplePicture);
    ImGui::SetNextItemWidth(-60);
    const bool entered = ImGui::InputTextWithHint("##path", "clip, picture or /dev/videoN", pathField, sizeof pathField,
                                                  ImGuiInputTextFlags_EnterReturnsTrue);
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
    if (ImGui::Button("Save PNG")) saveOutputPng();
    ImGui::SameLine();
    if (ImGui::Button("Save --set line")) saveSettingsLine();
    if (!settingsLine.empty()) ImGui::TextWrapped("%s", settingsLine.c_str());

    ImGui::Separator();
    ImGui::TextUnformatted("Log");
    ImGui::BeginChild("log", ImVec2(0, kLogPaneHeight), true, ImGuiWindowFlags_HorizontalScrollbar);
    uint64_t added = 0;
    for (const std::string& line : liveLog().snapshot(&added)) ImGui::TextUnformatted(line.c_str());
    if (added != logLinesSeen) ImGui::SetScrollHereY(1.0f);
    logLinesSeen = added;
    ImGui::EndChild();
    ImGui::End();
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
                const fxhost::ParameterElement* current = &p.elements[0];
                for (const auto& e : p.elements)
                    if (std::fabs(e.value - value) < std::fabs(current->value - value)) current = &e;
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
            } else {
                float slider = value;
                const std::string format = percentEscaped(session.display(i));
                if (ImGui::SliderFloat(p.name.c_str(), &slider, 0.0f, 1.0f, format.c_str()))
                    session.setParameter(i, slider);
            }
            ImGui::PopID();
        }
    }
}

void LiveApp::saveOutputPng() {
    const fxhost::HostFramebuffer& output = session.outputFramebuffer();
    const fxhost::Image image{output.width, output.height, output.readPixels()};
    const std::string path = newFileStem() + ".png";
    std::string error;
    if (fxhost::writePng(path, image, &error))
        logf("saved the output as %s", path.c_str());
    else
        logf("%s", error.c_str());
}

void LiveApp::saveSettingsLine() {
    // A camera has no file for fxrender: the line names a picture to replace.
    const bool picture = source->isCamera() || fxhost::looksLikePicture(source->path());
    const std::string inputFile = source->isCamera() ? std::string("input.png") : source->path();
    settingsLine = fxrenderCommandLine(session.description(), session.parameterValues(), session.pluginPath(),
                                       session.width(), session.height(), inputFile, picture ? "out.png" : "out.mp4");
    ImGui::SetClipboardText(settingsLine.c_str());
    const std::string path = newFileStem() + ".txt";
    std::ofstream file(path);
    file << settingsLine << "\n";
    file.close();
    if (file)
        logf("saved the fxrender command line as %s (and copied it)", path.c_str());
    else
        logf("cannot write '%s'; the command line is copied", path.c_str());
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
