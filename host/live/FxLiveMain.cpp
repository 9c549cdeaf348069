// fxlive: a live window that shows an FFGL effect on a camera, a looped clip or a
// picture, with a panel built from the plugin's own parameter queries.
#include "host/common/PackageFiles.h"
#include "host/live/FrameSource.h"
#include "host/live/LiveApp.h"
#include "host/live/LiveOptions.h"
#include "host/live/LiveSession.h"
#include "host/live/LiveWindow.h"
#include "host/live/LogLines.h"
#include "host/media/VideoSource.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "fxlive: %s\n", message.c_str());
    return 1;
}

// The given source, else the first camera, else the sample picture; open, since
// the window is sized by it.
std::unique_ptr<fxlive::FrameSource> firstSource(const fxlive::LiveOptions& options, const std::string& sample,
                                                 std::string* error) {
    const fxlive::LiveRequest request{options.camera};
    if (!options.source.empty()) {
        auto source = fxlive::openSource(options.source, request, error);
        if (source && !fxlive::waitUntilOpen(*source, error)) return nullptr;
        return source;
    }
    if (auto camera = fxlive::openFirstCamera(request)) {
        std::string ignored;
        if (fxlive::waitUntilOpen(*camera, &ignored)) return camera;
    }
    if (sample.empty()) {
        *error = "no camera found, and no sample picture installed beside fxlive";
        return nullptr;
    }
    fxlive::logf("no camera found; showing the sample picture");
    return fxlive::openPicture(sample, error);
}

int run(const fxlive::LiveOptions& options) {
    fxmedia::silenceLibraryLog();
    std::string error;
    const std::string sample = fxhost::packagedSamplePicture();
    std::unique_ptr<fxlive::FrameSource> source = firstSource(options, sample, &error);
    if (!source) return fail(error);

    const int outputWidth = options.width ? options.width : std::max(source->width(), 1);
    const int outputHeight = options.height ? options.height : std::max(source->height(), 1);
    fxlive::WindowLayout layout;
    layout.panelWidth = fxlive::LiveApp::kPanelWidth;
    layout.outputWidth = outputWidth;
    layout.outputHeight = outputHeight;
    layout.outputs = options.showInput ? 2 : 1;
    layout.minWidth = fxlive::kMinWindowWidth;
    layout.minHeight = fxlive::kMinWindowHeight;
    GLFWwindow* window = fxlive::openLiveWindow(layout, "fxlive", &error);
    if (!window) return fail(error);

    int status = 0;
    {
        fxlive::LiveSession session;
        if (!session.open(options.plugin, outputWidth, outputHeight, options.checkGlState, &error)) {
            status = fail(error);
        } else if (!session.applySettings(options.settings, &error)) {
            status = fail(error);
        } else {
            fxlive::LiveApp app(window, session, std::move(source), options, sample);
            status = app.run();
        }
        session.close();  // DeInitGL while the window's context is current
    }
    fxlive::closeLiveWindow(window);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    fxlive::LiveOptions options;
    options.plugin = fxhost::packagedEffectPlugin();
    std::string error;
    if (!fxlive::parseLiveOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "fxlive: %s\nsee 'fxlive --help'\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(fxlive::kLiveUsage, stdout);
        std::printf("default plugin: %s\n",
                    options.plugin.empty() ? "none (not installed beside fxlive)" : options.plugin.c_str());
        return 0;
    }
    if (options.plugin.empty()) return fail("no plugin given (--plugin), and none installed beside fxlive");
    return run(options);
}
