#include "host/live/FrameSource.h"

#include <sys/stat.h>

namespace fxlive {
namespace {

bool isCharacterDevice(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

}  // namespace

std::unique_ptr<FrameSource> openFirstCamera() {
    for (int n = 0; n < 10; ++n) {
        const std::string device = "/dev/video" + std::to_string(n);
        std::string ignored;
        if (!isCharacterDevice(device)) continue;
        if (auto camera = openCamera(device, &ignored)) return camera;
    }
    return nullptr;
}

std::unique_ptr<FrameSource> openSource(const std::string& path, std::string* error) {
    if (path.rfind("/dev/video", 0) == 0 || isCharacterDevice(path)) {
        auto camera = openCamera(path, error);
        if (!camera) *error = "no camera: " + *error;
        return camera;
    }
    if (fxhost::looksLikePicture(path)) return openPicture(path, error);
    return openClip(path, error);
}

}  // namespace fxlive
