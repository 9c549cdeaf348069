#include "host/live/V4l2Modes.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace fxlive {
namespace {

struct FormatName {
    uint32_t fourcc;
    const char* name;  // as the v4l2 demuxer's input_format takes it
    bool compressed;
};

constexpr FormatName kFormats[] = {
    {V4L2_PIX_FMT_YUYV, "yuyv422", false}, {V4L2_PIX_FMT_UYVY, "uyvy422", false},
    {V4L2_PIX_FMT_NV12, "nv12", false},    {V4L2_PIX_FMT_YUV420, "yuv420p", false},
    {V4L2_PIX_FMT_RGB24, "rgb24", false},  {V4L2_PIX_FMT_BGR24, "bgr24", false},
    {V4L2_PIX_FMT_GREY, "gray", false},    {V4L2_PIX_FMT_MJPEG, "mjpeg", true},
    {V4L2_PIX_FMT_JPEG, "mjpeg", true},    {V4L2_PIX_FMT_H264, "h264", true},
};

const FormatName* formatName(uint32_t fourcc) {
    for (const FormatName& format : kFormats)
        if (format.fourcc == fourcc) return &format;
    return nullptr;
}

int ask(int device, unsigned long request, void* argument) {
    int result;
    do result = ioctl(device, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

// The rates the driver offers at one size: each discrete one, or the ends of a range.
void addRates(int device, const FormatName& format, uint32_t fourcc, int width, int height,
              std::vector<CameraMode>* modes) {
    v4l2_frmivalenum interval{};
    interval.pixel_format = fourcc;
    interval.width = uint32_t(width);
    interval.height = uint32_t(height);
    const auto add = [&](const v4l2_fract& perFrame) {
        if (perFrame.numerator == 0 || perFrame.denominator == 0) return;
        // An interval of n/d seconds is d/n frames per second.
        modes->push_back(
            {format.name, format.compressed, width, height, int(perFrame.denominator), int(perFrame.numerator)});
    };
    for (interval.index = 0; ask(device, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            add(interval.discrete);
            continue;
        }
        add(interval.stepwise.min);  // the shortest interval: the highest rate
        add(interval.stepwise.max);
        break;
    }
}

}  // namespace

bool listV4l2Modes(const std::string& path, std::vector<CameraMode>* modes, std::string* error) {
    modes->clear();
    const int device = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    v4l2_capability capability{};
    if (ask(device, VIDIOC_QUERYCAP, &capability) < 0) {
        *error = "'" + path + "' is no V4L2 device";
        close(device);
        return false;
    }
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (format.index = 0; ask(device, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        const FormatName* name = formatName(format.pixelformat);
        if (!name) continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        for (size.index = 0; ask(device, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                addRates(device, *name, format.pixelformat, int(size.discrete.width), int(size.discrete.height), modes);
                continue;
            }
            // A range of sizes: its ends, and the common sizes that lie on its steps.
            const v4l2_frmsize_stepwise& range = size.stepwise;
            const auto onStep = [&](uint32_t value, uint32_t low, uint32_t high, uint32_t step) {
                return value >= low && value <= high && (step == 0 || (value - low) % step == 0);
            };
            const uint32_t sizes[][2] = {{range.min_width, range.min_height},
                                         {640, 480},
                                         {1280, 720},
                                         {1920, 1080},
                                         {range.max_width, range.max_height}};
            for (const auto& [width, height] : sizes)
                if (onStep(width, range.min_width, range.max_width, range.step_width) &&
                    onStep(height, range.min_height, range.max_height, range.step_height))
                    addRates(device, *name, format.pixelformat, int(width), int(height), modes);
            break;
        }
    }
    close(device);
    if (modes->empty()) {
        *error = "'" + path + "' lists no capture format that FFmpeg reads";
        return false;
    }
    return true;
}

}  // namespace fxlive
