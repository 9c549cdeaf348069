// fxrender's picture decoding on arbitrary bytes: a picture decodes to exactly
// width x height RGBA pixels, or the call fails with a reason.
#include <stb/stb_image.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/common/ImageFile.h"
#include "host/common/JpegCheck.h"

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
    // The size look-up decodes headers too: it only sees what loadImage hands
    // the decoder, a PNG or a JPEG whose Huffman tables fit.
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const bool isPng = size >= 8 && std::memcmp(data, png, 8) == 0;
    const bool isJpeg =
        size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && fxhost::jpegHuffmanTablesFit(data, size);
    int width = 0, height = 0, channels = 0;
    if ((isPng || isJpeg) && size < (1u << 30) && stbi_info_from_memory(data, int(size), &width, &height, &channels) &&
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
