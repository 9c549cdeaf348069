#pragma once
// A camera's capture modes and the choice among them: by default the largest
// picture up to 1920x1080 that comes at 30 fps or more, in the raw format when
// that reaches it and else in a compressed one (MJPEG); what the user asks for
// (--camera-format, --camera-size, --camera-fps) narrows the choice, and what
// the camera cannot give is replaced by its nearest mode, with a note.
#include <string>
#include <utility>
#include <vector>

namespace fxlive {

struct CameraMode {
    std::string format;       // FFmpeg's name: a pixel format (yuyv422) or a codec (mjpeg, h264)
    bool compressed = false;  // decoded from a codec rather than copied as pixels
    int width = 0, height = 0;
    int rateNumerator = 0, rateDenominator = 1;  // frames per second

    double framesPerSecond() const { return rateDenominator > 0 ? double(rateNumerator) / rateDenominator : 0; }
    bool operator==(const CameraMode&) const = default;
};

// What the user asked for; empty or 0 leaves the choice to chooseCameraMode.
struct CameraRequest {
    std::string format;
    int width = 0, height = 0;
    double framesPerSecond = 0;
    bool operator==(const CameraRequest&) const = default;
};

struct CameraChoice {
    bool found = false;  // false when the camera listed no modes
    CameraMode mode;
    std::vector<std::string> notes;  // one line for each part of the request the camera cannot meet
};

CameraChoice chooseCameraMode(const std::vector<CameraMode>& modes, const CameraRequest& request);

// The v4l2 demuxer's options for a chosen mode, or for the request itself when
// the camera listed no modes: input_format, video_size, framerate.
std::vector<std::pair<std::string, std::string>> cameraDeviceOptions(const CameraChoice& choice,
                                                                     const CameraRequest& request);

// "1920x1080 mjpeg, 30 fps", as the panel and the log show a mode.
std::string describeCameraMode(int width, int height, const std::string& format, double framesPerSecond);

}  // namespace fxlive
