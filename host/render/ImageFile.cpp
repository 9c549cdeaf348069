#include "host/render/ImageFile.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fxhost {
namespace {

uint8_t premultiply(uint8_t channel, uint8_t alpha) { return uint8_t((channel * alpha + 127) / 255); }

uint8_t unpremultiply(uint8_t channel, uint8_t alpha) {
    if (alpha == 0) return 0;
    int value = (channel * 255 + alpha / 2) / alpha;
    return uint8_t(value > 255 ? 255 : value);
}

struct PngSink {
    std::FILE* file;
    bool failed = false;
};

// Replaces the file at `to`: std::rename refuses an existing target on Windows.
bool moveIntoPlace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void writeToFile(void* context, void* data, int size) {
    auto* sink = static_cast<PngSink*>(context);
    if (!sink->failed && std::fwrite(data, 1, size_t(size), sink->file) != size_t(size)) sink->failed = true;
}

}  // namespace

bool loadImage(const std::string& path, Image* out, std::string* error) {
    int width = 0, height = 0, channels = 0;
    uint8_t* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels) {
        *error = "cannot read image '" + path + "': " + stbi_failure_reason();
        return false;
    }
    imageFromStraight(width, height, pixels, out);
    stbi_image_free(pixels);
    return true;
}

void imageFromStraight(int width, int height, const uint8_t* rgba, Image* out) {
    out->width = width;
    out->height = height;
    out->rgba.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = rgba + size_t(height - 1 - y) * size_t(width) * 4;
        uint8_t* to = out->rgba.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, from += 4, to += 4) {
            to[0] = premultiply(from[0], from[3]);
            to[1] = premultiply(from[1], from[3]);
            to[2] = premultiply(from[2], from[3]);
            to[3] = from[3];
        }
    }
}

bool writePng(const std::string& path, const Image& image, std::string* error) {
    std::vector<uint8_t> straight(image.rgba.size());
    const size_t row = size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* from = image.rgba.data() + size_t(image.height - 1 - y) * row;
        uint8_t* to = straight.data() + size_t(y) * row;
        for (int x = 0; x < image.width; ++x, from += 4, to += 4) {
            for (int c = 0; c < 3; ++c) to[c] = unpremultiply(from[c], from[3]);
            to[3] = from[3];
        }
    }

    const std::string temporary = path + ".partial";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        *error = "cannot create '" + temporary + "': " + std::strerror(errno);
        return false;
    }
    PngSink sink{file};
    const bool encoded =
        stbi_write_png_to_func(writeToFile, &sink, image.width, image.height, 4, straight.data(), int(row)) != 0;
    const bool closed = std::fclose(file) == 0;
    if (!encoded || sink.failed || !closed || !moveIntoPlace(temporary, path)) {
        *error = "cannot write '" + path + "'" + (errno ? std::string(": ") + std::strerror(errno) : "");
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace fxhost
