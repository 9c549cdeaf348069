// fxrender's picture decoding on arbitrary bytes: a picture decodes to exactly
// width x height RGBA pixels, or the call fails with a reason.
#include <stb/stb_image.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/render/ImageFile.h"

namespace {

// The renderer's handling of pictures larger than it should take is tested on
// its own; here such headers are skipped so that no input allocates gigabytes.
constexpr int64_t kMaxPixels = int64_t(1) << 24;

// The decoder reads files: each input goes into one in-memory file.
const std::string& inputPath() {
    static const std::string path = [] {
        const int fd = memfd_create("fuzz-picture", 0);
        if (fd < 0) std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int width = 0, height = 0, channels = 0;
    if (size > 0 && size < (1u << 30) && stbi_info_from_memory(data, int(size), &width, &height, &channels) &&
        int64_t(width) * height > kMaxPixels)
        return 0;

    const std::string& path = inputPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    fxhost::Image image;
    std::string error;
    if (fxhost::loadImage(path, &image, &error)) {
        if (image.width <= 0 || image.height <= 0 ||
            image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
