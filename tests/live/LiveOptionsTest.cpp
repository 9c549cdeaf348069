// fxlive's command line: what each option sets, and a message for every misuse.
#include "host/live/LiveOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

bool parse(std::vector<const char*> args, fxlive::LiveOptions* options, std::string* error) {
    args.insert(args.begin(), "fxlive");
    return fxlive::parseLiveOptions(int(args.size()), const_cast<char**>(args.data()), options, error);
}

TEST(LiveOptions, EachOptionSetsItsField) {
    struct Case {
        std::vector<const char*> args;
        std::function<bool(const fxlive::LiveOptions&)> holds;
        const char* what;
    };
    const Case cases[] = {
        {{},
         [](auto& o) { return o.source.empty() && o.checkGlState && !o.showInput && o.screenshot.empty(); },
         "defaults: no source, state checked"},
        {{"/dev/video2"}, [](auto& o) { return o.source == "/dev/video2"; }, "source"},
        {{"--plugin", "p.so", "clip.mp4"},
         [](auto& o) { return o.plugin == "p.so" && o.source == "clip.mp4"; },
         "plugin and source"},
        {{"--size", "1280x720"}, [](auto& o) { return o.width == 1280 && o.height == 720; }, "size"},
        {{"--no-state-check", "--show-input", "--fullscreen"},
         [](auto& o) { return !o.checkGlState && o.showInput && o.fullscreen; },
         "flags"},
        {{"--save-dir", "/tmp/looks"}, [](auto& o) { return o.saveDir == "/tmp/looks"; }, "save folder"},
        {{}, [](auto& o) { return o.camera == fxlive::CameraRequest{}; }, "the camera's mode left to the choice"},
        {{"--camera-size", "1280x720", "--camera-fps", "29.97", "--camera-format", "MJPEG", "/dev/video1"},
         [](auto& o) {
             return o.camera.width == 1280 && o.camera.height == 720 && o.camera.framesPerSecond == 29.97 &&
                    o.camera.format == "mjpeg" && o.source == "/dev/video1" && o.width == 0;
         },
         "camera mode, apart from the output size"},
        {{"--screenshot", "s.png"},
         [](auto& o) { return o.screenshot == "s.png" && o.frames == 60; },
         "screenshot after 60 frames by default"},
        {{"--frames", "5", "--screenshot", "s.png"}, [](auto& o) { return o.frames == 5; }, "frames before"},
        {{"--set", "Person=Whole Frame", "--set", "Mix=0.5=x"},
         [](auto& o) {
             return o.settings.size() == 2 && o.settings[0].second == "Whole Frame" && o.settings[1].first == "Mix" &&
                    o.settings[1].second == "0.5=x";
         },
         "settings in order, split at the first ="},
    };
    for (const Case& c : cases) {
        fxlive::LiveOptions options;
        std::string error;
        ASSERT_TRUE(parse(c.args, &options, &error)) << c.what << ": " << error;
        EXPECT_TRUE(c.holds(options)) << c.what;
    }
}

TEST(LiveOptions, MisuseIsExplained) {
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"a.png", "b.png"}, "at most one source"},
        {{"--size", "1280"}, "--size wants <width>x<height>"},
        {{"--size", "0x10"}, "--size wants"},
        {{"--set", "=1"}, "--set wants <name>=<value>"},
        {{"--set"}, "--set needs a value"},
        {{"--save-dir", ""}, "--save-dir wants a folder"},
        {{"--frames", "10"}, "give both"},
        {{"--frames", "0", "--screenshot", "s.png"}, "--frames wants a count"},
        {{"--frames", "ten", "--screenshot", "s.png"}, "--frames wants a count"},
        {{"--screenshot", ""}, "--screenshot wants a file name"},
        {{"--full-screen"}, "unknown option '--full-screen'"},
        {{"--camera-size", "720p"}, "--camera-size wants <width>x<height>"},
        {{"--camera-size"}, "--camera-size needs a value"},
        {{"--camera-fps", "0"}, "--camera-fps wants frames per second"},
        {{"--camera-fps", "fast"}, "--camera-fps wants frames per second"},
        {{"--camera-fps", "30fps"}, "--camera-fps wants frames per second"},
        {{"--camera-format", ""}, "--camera-format wants a format name"},
    };
    for (const auto& c : cases) {
        fxlive::LiveOptions options;
        std::string error;
        EXPECT_FALSE(parse(c.args, &options, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(LiveOptions, HelpStopsParsing) {
    fxlive::LiveOptions options;
    std::string error;
    EXPECT_TRUE(parse({"--help", "--bogus"}, &options, &error));
    EXPECT_TRUE(options.help);
}

}  // namespace
