// fxlive as a user runs it, in a real window on a virtual X display (the test
// runs under xvfb-run; Mesa's llvmpipe serves GLX): the screenshot shows the
// panel and the same output as fxrender, a vanished clip falls back to the
// picture, and every bad situation ends with its message and exit code.
#include "host/common/ImageFile.h"
#include "host/media/VideoSource.h"
#include "tests/media/TestClips.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs `command` through the shell; `onLine` sees each line as it arrives.
ToolRun run(const std::string& command, const std::function<void(const std::string&)>& onLine = nullptr) {
    ToolRun result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        result.output += buffer;
        if (onLine) onLine(buffer);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string fxlive(const std::string& arguments) { return std::string(FXLIVE) + " " + arguments; }

class FxliveTool : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("fxlive-tool-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }

    fs::path dir;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// "<file>: WxH window, output WxH at X,Y shown WxH": where the output is, from the top-left.
bool shownOutput(const std::string& output, Rect* rect) {
    const size_t at = output.find("window, output ");
    int w = 0, h = 0;
    return at != std::string::npos && std::sscanf(output.c_str() + at, "window, output %dx%d at %d,%d shown %dx%d", &w,
                                                  &h, &rect->x, &rect->y, &rect->width, &rect->height) == 6;
}

// Where the run showed its output, and the screenshot it wrote.
struct Screenshot {
    fxhost::Image window;
    Rect output;
};

Screenshot screenshot(const std::string& file, const std::string& arguments) {
    Screenshot shot;
    const ToolRun live = run(fxlive("--screenshot " + file + " --frames 10 " + arguments));
    EXPECT_EQ(live.exitCode, 0) << live.output;
    EXPECT_TRUE(shownOutput(live.output, &shot.output)) << live.output;
    EXPECT_NE(live.output.find("frame "), std::string::npos) << "frame-time figures are printed";
    EXPECT_EQ(live.output.find("left the GL state"), std::string::npos) << live.output;
    EXPECT_EQ(live.output.find("GL error"), std::string::npos) << live.output;
    std::string error;
    EXPECT_TRUE(fxhost::loadImage(file, &shot.window, &error)) << error;
    return shot;
}

// Channels of the shown output that differ by more than 2 from the picture
// (both premultiplied, bottom row first); the output is shown over black.
size_t channelsOff(const Screenshot& shot, const fxhost::Image& expected) {
    const Rect& rect = shot.output;
    if (rect.width != expected.width || rect.height != expected.height || rect.x + rect.width > shot.window.width ||
        rect.y + rect.height > shot.window.height)
        return size_t(-1);
    size_t off = 0;
    for (int y = 0; y < rect.height; ++y) {
        const int windowRow = shot.window.height - 1 - (rect.y + y);
        const int expectedRow = expected.height - 1 - y;
        for (int x = 0; x < rect.width; ++x) {
            const uint8_t* a =
                &shot.window.rgba[(size_t(windowRow) * size_t(shot.window.width) + size_t(rect.x + x)) * 4];
            const uint8_t* b = &expected.rgba[(size_t(expectedRow) * size_t(expected.width) + size_t(x)) * 4];
            for (int c = 0; c < 3; ++c) off += std::abs(int(a[c]) - int(b[c])) > 2;
        }
    }
    return off;
}

// Pixels left of the output (the panel) that differ between two screenshots.
size_t panelPixelsChanged(const Screenshot& a, const Screenshot& b) {
    if (a.window.width != b.window.width || a.window.height != b.window.height) return size_t(-1);
    size_t changed = 0;
    for (int y = 0; y < a.window.height; ++y)
        for (int x = 0; x < std::min(a.output.x, b.output.x); ++x) {
            const size_t at = (size_t(y) * size_t(a.window.width) + size_t(x)) * 4;
            changed += !std::equal(&a.window.rgba[at], &a.window.rgba[at + 3], &b.window.rgba[at]);
        }
    return changed;
}

TEST_F(FxliveTool, ScreenshotShowsThePanelAndTheOutputFxrenderMakes) {
    const std::string reference = path("reference.png");
    const ToolRun render = run(std::string(FXRENDER) + " --set 'Person=Whole Frame' " SAMPLE_PICTURE " " + reference);
    ASSERT_EQ(render.exitCode, 0) << render.output;
    fxhost::Image expected;
    std::string error;
    ASSERT_TRUE(fxhost::loadImage(reference, &expected, &error)) << error;

    const Screenshot plain = screenshot(path("plain.png"), "--set 'Person=Whole Frame' " SAMPLE_PICTURE);
    EXPECT_EQ(plain.output.width, expected.width) << "the sample fits the window unscaled";
    EXPECT_LE(channelsOff(plain, expected), size_t(expected.width * expected.height * 3) / 1000);

    // A longer streak through the same parameter path as the panel's slider: the
    // slider's text in the panel and the picture both change.
    const Screenshot longer =
        screenshot(path("longer.png"), "--set 'Person=Whole Frame' --set 'Streak Length=0.9' " SAMPLE_PICTURE);
    EXPECT_GT(panelPixelsChanged(plain, longer), 20u);
    EXPECT_GT(channelsOff(longer, expected), size_t(expected.width * expected.height * 3) / 50);
}

TEST_F(FxliveTool, VanishedClipFallsBackToThePicture) {
    fxtest::ClipPlan plan;  // big enough that the reader must go back to the file
    plan.frames = 60;
    plan.rate = 100;
    const std::string clip = path("clip.mkv");
    std::string error;
    ASSERT_TRUE(fxtest::writeClip(clip, plan, &error)) << error;
    bool truncated = false;
    // Small and without the person network, so that frames are quick on a loaded machine.
    const ToolRun live = run(
        fxlive("--size 64x48 --set 'Person=Whole Frame' --screenshot " + path("shot.png") + " --frames 600 " + clip),
        [&](const std::string& line) {
            if (truncated || line.find("showing clip") == std::string::npos) return;
            fs::resize_file(clip, 0);
            truncated = true;
        });
    EXPECT_TRUE(truncated) << live.output;
    EXPECT_EQ(live.exitCode, 0) << live.output;
    EXPECT_NE(live.output.find("fxlive: clip '" + clip + "' stopped: "), std::string::npos) << live.output;
    EXPECT_NE(live.output.find("; showing the sample picture"), std::string::npos) << live.output;
    // The sample that lies beside fxlive, as it would in an installed tree.
    EXPECT_NE(live.output.find("fxlive: showing picture '" PACKAGED_SAMPLE_PICTURE "'"), std::string::npos)
        << live.output;
}

TEST_F(FxliveTool, BadSituationsEndWithAMessage) {
    const struct {
        std::string command;
        int exitCode;
        const char* message;
    } cases[] = {
        {fxlive("--plugin " NOT_A_PLUGIN), 1, "is not an FFGL plugin: it has no plugMain"},
        {fxlive("--plugin /nonexistent/plugin.so"), 1, "cannot load '/nonexistent/plugin.so'"},
        {fxlive("/dev/video99"), 1, "fxlive: no camera: cannot open '/dev/video99'"},
        {fxlive("/nonexistent/clip.mp4"), 1, "cannot open '/nonexistent/clip.mp4'"},
        {fxlive("--set Sharpness=1"), 1, "the plugin has no parameter 'Sharpness'"},
        {fxlive("--size big"), 2, "usage: fxlive"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY " + fxlive(SAMPLE_PICTURE), 1,
         "no display to open a window on: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set"},
        {"env MESA_GL_VERSION_OVERRIDE=3.3 " + fxlive(SAMPLE_PICTURE), 1, "no OpenGL 4.1 core context"},
    };
    for (const auto& c : cases) {
        const ToolRun result = run(c.command);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.command << "\n" << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << c.command << "\n" << result.output;
    }
}

}  // namespace
