// fxlive as a user runs it, in a real window on a virtual X display (the test
// runs under xvfb-run; Mesa's llvmpipe serves GLX): the screenshot shows the
// panel and the same output as fxrender, a vanished clip falls back to the
// picture, and every bad situation ends with its message and exit code.
#include "host/common/ImageFile.h"
#include "host/media/VideoSource.h"
#include "tests/fx/Eventually.h"
#include "tests/live/QuietServer.h"
#include "tests/live/XUser.h"
#include "tests/media/TestClips.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// fxlive started in the background, its output read as it comes, so that the
// test can act on the window meanwhile. A run that hangs is killed after two
// minutes.
class Running {
public:
    explicit Running(const std::string& arguments) {
        reader = std::thread([this, arguments] {
            ToolRun ended = run("timeout -s KILL 120 " + fxlive(arguments), [this](const std::string& line) {
                std::lock_guard<std::mutex> lock(mutex);
                output += line;
                changed.notify_all();
            });
            std::lock_guard<std::mutex> lock(mutex);
            result = ended;
            done = true;
            changed.notify_all();
        });
    }
    ~Running() { reader.join(); }

    // The rest of the first output line that holds `text`, after it; empty when
    // none came within the time or the run ended first.
    std::string lineAfter(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex);
        size_t at = std::string::npos;
        changed.wait_for(lock, std::chrono::seconds(60), [&] {
            at = output.find(text);
            return done || (at != std::string::npos && output.find('\n', at) != std::string::npos);
        });
        if (at == std::string::npos) return {};
        const size_t start = at + text.size();
        return output.substr(start, output.find('\n', start) - start);
    }
    ToolRun finish() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return done; });
        return result;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string output;
    ToolRun result;
    bool done = false;
    std::thread reader;  // last: starts once the members above exist
};

constexpr auto kWindowPatience = std::chrono::seconds(60);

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
        screenshot(path("longer.png"), "--set 'Person=Whole Frame' --set 'Streak Length=90%' " SAMPLE_PICTURE);
    EXPECT_GT(panelPixelsChanged(plain, longer), 20u);
    EXPECT_GT(channelsOff(longer, expected), size_t(expected.width * expected.height * 3) / 50);
}

// A source larger than the screen (Xvfb's 1920x1080, all of it work area): the
// window fits the screen and the output inside it keeps its shape.
TEST_F(FxliveTool, TheFirstWindowFitsTheScreen) {
    for (const char* size : {"1920x1080", "1080x1920"}) {
        SCOPED_TRACE(size);
        const Screenshot shot =
            screenshot(path("fit.png"), std::string("--size ") + size + " --set 'Person=Whole Frame' " SAMPLE_PICTURE);
        EXPECT_LE(shot.window.width, 1920);
        EXPECT_LE(shot.window.height, 1080);
        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(size, "%dx%d", &width, &height), 2);
        EXPECT_LE(shot.output.x + shot.output.width, shot.window.width);
        EXPECT_LE(shot.output.y + shot.output.height, shot.window.height);
        EXPECT_NEAR(double(shot.output.width) / shot.output.height, double(width) / height, 0.01);
    }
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
        {fxlive("--size big"), 2, "not 'big'\nsee 'fxlive --help'\n"},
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

// The keys a user saves with: S writes the output, L the command line for the
// same settings, both into the source's folder. The line runs as pasted (the
// fxrender beside fxlive, quoted paths) and renders that very picture.
TEST_F(FxliveTool, SavedCommandLineRendersTheSavedPicture) {
    const fs::path folder = dir / "my pictures";
    fs::create_directories(folder);
    const fs::path picture = folder / "her portrait.png";
    fs::copy_file(SAMPLE_PICTURE, picture);
    fxtest::XUser user;
    ASSERT_TRUE(user.connected());
    Running live("--set 'Person=Whole Frame' --set 'Streak Length=0.8' --set Direction=Left '" + picture.string() +
                 "'");
    const fxtest::XWindow window = user.waitForWindow("fxlive", kWindowPatience);
    ASSERT_NE(window, 0u);
    user.press(window, XK_s);
    const std::string png = live.lineAfter("fxlive: saved the output as ");
    user.press(window, XK_l);
    const std::string saved = live.lineAfter("fxlive: saved the fxrender command line as ");
    user.press(window, XK_Escape);
    const ToolRun ended = live.finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    ASSERT_FALSE(png.empty()) << ended.output;
    ASSERT_FALSE(saved.empty()) << ended.output;
    EXPECT_EQ(fs::path(png).parent_path(), folder) << "beside the source, named in full";

    const std::string commandFile = saved.substr(0, saved.find(" (and copied it): "));
    EXPECT_EQ(fs::path(commandFile).parent_path(), folder);
    std::ifstream file(commandFile);
    std::string command;
    ASSERT_TRUE(std::getline(file, command)) << commandFile;
    EXPECT_EQ(command, saved.substr(saved.find(": ") + 2)) << "the log shows the line";
    EXPECT_EQ(command.rfind(std::string(FXRENDER) + " ", 0), 0u) << "the fxrender beside fxlive: " << command;
    // Run as pasted, from another folder.
    const ToolRun render = run("cd / && " + command);
    ASSERT_EQ(render.exitCode, 0) << command << "\n" << render.output;
    // fxrender names what it wrote: "<file>: WxH after N frames".
    const std::string rendered = render.output.substr(0, render.output.find(": "));
    EXPECT_EQ(fs::path(rendered).parent_path(), folder) << render.output;
    fxhost::Image fromLive, fromRender;
    std::string error;
    ASSERT_TRUE(fxhost::loadImage(png, &fromLive, &error)) << error;
    ASSERT_TRUE(fxhost::loadImage(rendered, &fromRender, &error)) << error << "\n" << render.output;
    EXPECT_EQ(fromLive.width, 512);
    EXPECT_EQ(fromRender.width, fromLive.width);
    EXPECT_EQ(fromRender.height, fromLive.height);
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < fromLive.rgba.size() && i < fromRender.rgba.size(); ++i) {
        const int d = std::abs(int(fromLive.rgba[i]) - int(fromRender.rgba[i]));
        differing += d != 0;
        worst = std::max(worst, d);
    }
    EXPECT_EQ(differing, 0u) << "fxrender draws what fxlive saved; worst difference " << worst;
}

// --save-dir names the folder; F takes the output alone to full screen and back.
TEST_F(FxliveTool, SaveFolderAndFullScreenKey) {
    fxtest::XUser user;
    ASSERT_TRUE(user.connected());
    Running live("--size 64x48 --set 'Person=Whole Frame' --save-dir " + dir.string() + " " SAMPLE_PICTURE);
    const fxtest::XWindow window = user.waitForWindow("fxlive", kWindowPatience);
    ASSERT_NE(window, 0u);
    int width = 0, height = 0;
    ASSERT_TRUE(user.size(window, &width, &height));
    // The window's size once it is the one expected, or after ten seconds: the
    // window is another process's, seen through the X server, which is polled.
    auto sizeBecomes = [&](int expectedWidth, int expectedHeight) {
        int w = 0, h = 0;
        fxtest::eventually(
            [&] { return user.size(window, &w, &h) && w == expectedWidth && h == expectedHeight; },
            std::chrono::seconds(10), std::chrono::milliseconds(50));
        return std::to_string(w) + "x" + std::to_string(h);
    };
    user.press(window, XK_f);
    EXPECT_EQ(sizeBecomes(1920, 1080), "1920x1080");
    user.press(window, XK_F11);
    EXPECT_EQ(sizeBecomes(width, height), std::to_string(width) + "x" + std::to_string(height));
    user.press(window, XK_s);
    const std::string png = live.lineAfter("fxlive: saved the output as ");
    user.press(window, XK_q);
    const ToolRun ended = live.finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_EQ(fs::path(png).parent_path(), dir) << ended.output;
    EXPECT_TRUE(fs::is_regular_file(png)) << png;
}

// --fullscreen starts with the output alone, enlarged to fill the screen's height.
TEST_F(FxliveTool, FullScreenShowsTheOutputAlone) {
    const Screenshot shot = screenshot(path("full.png"), "--fullscreen --set 'Person=Whole Frame' " SAMPLE_PICTURE);
    EXPECT_EQ(shot.window.width, 1920);
    EXPECT_EQ(shot.window.height, 1080);
    EXPECT_EQ(shot.output.width, 1080);
    EXPECT_EQ(shot.output.height, 1080);
    EXPECT_EQ(shot.output.x, (1920 - 1080) / 2);
}

// A stream that goes quiet without closing, as a stalled camera does: the window
// shows what came, reports the stall after the stall time and falls back to the
// picture, and still answers its keys.
TEST_F(FxliveTool, StalledStreamIsReportedAndTheWindowAnswers) {
    fxtest::ClipPlan plan;
    plan.frames = 4;
    std::string error;
    ASSERT_TRUE(fxtest::writeClip(path("stream.nut"), plan, &error)) << error;
    fxtest::QuietServer server(fxtest::readFileBytes(path("stream.nut")), std::chrono::milliseconds(0));
    ASSERT_TRUE(server.ready());
    fxtest::XUser user;
    ASSERT_TRUE(user.connected());
    Running live("--size 64x48 --set 'Person=Whole Frame' " + server.url());
    const fxtest::XWindow window = user.waitForWindow("fxlive", kWindowPatience);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(live.lineAfter("fxlive: showing stream "), "'" + server.url() + "'");
    const std::string stalled = live.lineAfter("fxlive: stream '" + server.url() + "' stopped: ");
    EXPECT_NE(stalled.find("gave nothing for 5 s (stalled); showing the sample picture"), std::string::npos) << stalled;
    user.press(window, XK_q);
    const ToolRun ended = live.finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
}

// A window destroyed by another program (a window manager's kill, xdotool
// windowclose) ends fxlive as a close does: status 0, no Xlib error text.
TEST_F(FxliveTool, WindowDestroyedFromOutsideEndsCleanly) {
    fxtest::XUser user;
    ASSERT_TRUE(user.connected());
    Running live("--size 64x48 --set 'Person=Whole Frame' " SAMPLE_PICTURE);
    const fxtest::XWindow window = user.waitForWindow("fxlive", kWindowPatience);
    ASSERT_NE(window, 0u);
    EXPECT_FALSE(live.lineAfter("fxlive: showing").empty());
    user.destroy(window);
    const ToolRun ended = live.finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_EQ(ended.output.find("X Error"), std::string::npos) << ended.output;
    EXPECT_EQ(ended.output.find("Bad"), std::string::npos) << ended.output;
}

}  // namespace
