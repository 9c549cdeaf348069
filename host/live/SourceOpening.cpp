#include "host/live/FrameSource.h"

#include "host/common/PictureReader.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace fxlive {
namespace {

bool isCharacterDevice(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// "scheme://...", as FFmpeg's protocols are named; a Windows drive letter is no scheme.
bool isUrl(const std::string& path) {
    const size_t colon = path.find("://");
    if (colon == std::string::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(path[i])) && path[i] != '+' && path[i] != '-' && path[i] != '.')
            return false;
    return path.compare(0, colon, "file") != 0;
}

}  // namespace

std::unique_ptr<FrameSource> openFirstCamera(const LiveRequest& request) {
    std::vector<std::string> devices;
    for (int n = 0; n < 10; ++n) {
        const std::string device = "/dev/video" + std::to_string(n);
        if (isCharacterDevice(device)) devices.push_back(device);
    }
    if (devices.empty()) return nullptr;
    return openFirstCameraOf(devices, request);
}

std::unique_ptr<FrameSource> openSource(const std::string& path, const LiveRequest& request, std::string* error) {
    if (path.rfind("/dev/video", 0) == 0 || isCharacterDevice(path)) return openCamera(path, request);
    if (isUrl(path)) return openStream(path, request);
    if (fxhost::isPicture(path)) return openPicture(path, error);
    return openClip(path, error);
}

bool waitUntilOpen(FrameSource& source, std::string* error) {
    while (source.opening() == FrameSource::Opening::opening)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (source.opening() == FrameSource::Opening::open) return true;
    fxhost::Image ignored;
    source.poll(&ignored, error);
    return false;
}

}  // namespace fxlive
