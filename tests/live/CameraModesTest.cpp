// The choice of a camera's mode from the list its driver gives, for the kinds of
// device there are, and with what users ask for.
#include "host/live/CameraModes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using fxlive::CameraMode;
using fxlive::CameraRequest;

CameraMode raw(int width, int height, int rate) { return {"yuyv422", false, width, height, rate, 1}; }
CameraMode mjpeg(int width, int height, int rate) { return {"mjpeg", true, width, height, rate, 1}; }
CameraRequest ask(const char* format, int width, int height, double rate) {
    CameraRequest request;
    request.format = format;
    request.width = width;
    request.height = height;
    request.framesPerSecond = rate;
    return request;
}

// A common webcam: raw only up to 640x480 at 30 fps, MJPEG up to 1080p.
const std::vector<CameraMode> kWebcam = {raw(1920, 1080, 5),   raw(1280, 720, 10),    raw(640, 480, 30),
                                         raw(640, 480, 15),    mjpeg(1920, 1080, 30), mjpeg(1280, 720, 60),
                                         mjpeg(1280, 720, 30), mjpeg(640, 480, 30)};

TEST(CameraModes, ChoiceForEachKindOfDevice) {
    struct Case {
        const char* what;
        std::vector<CameraMode> modes;
        CameraMode chosen;
    };
    const std::vector<Case> cases = {
        {"raw 640x480 and MJPEG 1080p: the larger picture, in MJPEG",
         {raw(640, 480, 30), mjpeg(1920, 1080, 30)},
         mjpeg(1920, 1080, 30)},
        {"raw 720p only at 10 fps: MJPEG's 1080p at 30",
         {raw(1280, 720, 10), mjpeg(1920, 1080, 30)},
         mjpeg(1920, 1080, 30)},
        {"raw reaches 30 fps at the largest size: raw, though MJPEG is faster",
         {mjpeg(1920, 1080, 60), raw(1920, 1080, 30)},
         raw(1920, 1080, 30)},
        {"29.97 fps counts as 30",
         {{"yuyv422", false, 1280, 720, 30000, 1001}, raw(640, 480, 30)},
         {"yuyv422", false, 1280, 720, 30000, 1001}},
        {"4K left out: the largest up to 1920x1080, at its highest rate",
         {mjpeg(3840, 2160, 30), mjpeg(1920, 1080, 30), mjpeg(1920, 1080, 60)},
         mjpeg(1920, 1080, 60)},
        {"portrait 1080x1920 is over the height limit", {raw(1080, 1920, 30), raw(720, 1280, 30)}, raw(720, 1280, 30)},
        {"nothing up to 1080p: the smallest it has",
         {mjpeg(3840, 2160, 30), mjpeg(2560, 1440, 30)},
         mjpeg(2560, 1440, 30)},
        {"nothing reaches 30 fps: the fastest, then the largest",
         {raw(1280, 720, 10), raw(640, 480, 15), raw(320, 240, 15)},
         raw(640, 480, 15)},
        {"a common webcam", kWebcam, mjpeg(1920, 1080, 30)},
    };
    for (const auto& c : cases) {
        const fxlive::CameraChoice choice = fxlive::chooseCameraMode(c.modes, {});
        EXPECT_TRUE(choice.found) << c.what;
        EXPECT_EQ(choice.mode, c.chosen) << c.what << ": " << choice.mode.format << " " << choice.mode.width << "x"
                                         << choice.mode.height << " at " << choice.mode.framesPerSecond();
        EXPECT_TRUE(choice.notes.empty()) << c.what << ": nothing was asked for";
    }
}

TEST(CameraModes, RequestsNarrowTheChoiceAndWhatCannotBeMetIsNoted) {
    struct Case {
        const char* what;
        CameraRequest request;
        CameraMode chosen;
        const char* note;  // empty: none
    };
    const std::vector<Case> cases = {
        {"raw asked for: its best, 640x480", ask("yuyv422", 0, 0, 0), raw(640, 480, 30), ""},
        {"a size it has", ask("", 1280, 720, 0), mjpeg(1280, 720, 60), ""},
        {"a size and rate it has", ask("", 1280, 720, 30), mjpeg(1280, 720, 30), ""},
        {"60 fps: the largest size that gives it", ask("", 0, 0, 60), mjpeg(1280, 720, 60), ""},
        {"15 fps: the largest size that gives 15 or more, at the nearest rate", ask("", 0, 0, 15),
         mjpeg(1920, 1080, 30), "the camera has no 15 fps at 1920x1080; the nearest is 30 fps"},
        {"15 fps in raw: the largest raw size that gives it, at exactly 15", ask("yuyv422", 0, 0, 15),
         raw(640, 480, 15), ""},
        {"raw at 1080p, slow as it is", ask("yuyv422", 1920, 1080, 0), raw(1920, 1080, 5), ""},
        {"a size it lacks: the nearest", ask("", 1280, 800, 0), mjpeg(1280, 720, 60),
         "the camera has no 1280x800 picture; the nearest is 1280x720"},
        {"a rate it lacks at that size: the nearest", ask("yuyv422", 1280, 720, 30), raw(1280, 720, 10),
         "the camera has no 30 fps at 1280x720; the nearest is 10 fps"},
        {"a format it lacks: its own choice", ask("h264", 0, 0, 0), mjpeg(1920, 1080, 30),
         "the camera has no format 'h264' (it has yuyv422, mjpeg)"},
    };
    for (const auto& c : cases) {
        const fxlive::CameraChoice choice = fxlive::chooseCameraMode(kWebcam, c.request);
        EXPECT_EQ(choice.mode, c.chosen) << c.what << ": " << choice.mode.format << " " << choice.mode.width << "x"
                                         << choice.mode.height << " at " << choice.mode.framesPerSecond();
        if (*c.note) {
            ASSERT_EQ(choice.notes.size(), 1u) << c.what;
            EXPECT_EQ(choice.notes[0], c.note) << c.what;
        } else {
            EXPECT_TRUE(choice.notes.empty()) << c.what << ": " << (choice.notes.empty() ? "" : choice.notes[0]);
        }
    }
    // The 1920x1080 limit is the default's only: a larger size asked for is taken.
    EXPECT_EQ(fxlive::chooseCameraMode({mjpeg(3840, 2160, 30), mjpeg(1920, 1080, 30)}, ask("", 3840, 2160, 0)).mode,
              mjpeg(3840, 2160, 30));
}

// The choice reaches the v4l2 demuxer as its options; a device that lists no
// modes gets the request as it stands, for its driver to make the best of.
TEST(CameraModes, DeviceOptions) {
    using Options = std::vector<std::pair<std::string, std::string>>;
    const fxlive::CameraChoice chosen = fxlive::chooseCameraMode({{"yuyv422", false, 1280, 720, 30000, 1001}}, {});
    EXPECT_EQ(fxlive::cameraDeviceOptions(chosen, {}),
              (Options{{"input_format", "yuyv422"}, {"video_size", "1280x720"}, {"framerate", "30000/1001"}}));

    const fxlive::CameraChoice none = fxlive::chooseCameraMode({}, {"mjpeg", 800, 600, 25});
    EXPECT_FALSE(none.found);
    EXPECT_EQ(fxlive::cameraDeviceOptions(none, {"mjpeg", 800, 600, 25}),
              (Options{{"input_format", "mjpeg"}, {"video_size", "800x600"}, {"framerate", "25"}}));
    EXPECT_TRUE(fxlive::cameraDeviceOptions(none, {}).empty()) << "the driver's own mode";

    EXPECT_EQ(fxlive::describeCameraMode(1920, 1080, "mjpeg", 30), "1920x1080 mjpeg, 30 fps");
    EXPECT_EQ(fxlive::describeCameraMode(1280, 720, "yuyv422", 30000.0 / 1001), "1280x720 yuyv422, 29.97 fps");
}

}  // namespace
