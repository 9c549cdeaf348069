#include "host/common/ImageFile.h"

#include "host/common/JpegCheck.h"
#include "host/common/OutputFile.h"
#include "host/media/Pixels.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fxhost {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct PngSink {
    std::FILE* file;
    bool failed = false;
};

void writeToFile(void* context, void* data, int size) {
    auto* sink = static_cast<PngSink*>(context);
    if (!sink->failed && std::fwrite(data, 1, size_t(size), sink->file) != size_t(size)) sink->failed = true;
}

enum class PictureKind { None, Png, Jpeg };

PictureKind pictureKind(const uint8_t* start, size_t size) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= sizeof png && std::memcmp(start, png, sizeof png) == 0) return PictureKind::Png;
    if (size >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF) return PictureKind::Jpeg;
    return PictureKind::None;
}

// stb gives no reason for some damaged files.
std::string decodeFailure() {
    const char* reason = stbi_failure_reason();
    return reason && *reason ? reason : "the file is damaged or cut short";
}

// The whole file; false at a read error or when it is too large for the decoder.
bool readWholeFile(std::FILE* file, std::vector<uint8_t>* bytes, std::string* reason) {
    constexpr size_t kChunk = size_t(1) << 20;
    for (;;) {
        const size_t used = bytes->size();
        if (used > size_t(INT_MAX) - kChunk) {
            *reason = "the file is larger than 2 GB";
            return false;
        }
        bytes->resize(used + kChunk);
        const size_t got = std::fread(bytes->data() + used, 1, kChunk, file);
        bytes->resize(used + got);
        if (got < kChunk) break;
    }
    if (std::ferror(file)) {
        *reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool loadImage(const std::string& path, Image* out, std::string* error, PictureDepth depth) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = "cannot read image '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readWholeFile(file.get(), &bytes, &reason)) {
        *error = "cannot read image '" + path + "': " + reason;
        return false;
    }
    // Only the two decoders the renderer promises are ever handed the bytes.
    const PictureKind kind = pictureKind(bytes.data(), bytes.size());
    if (kind == PictureKind::None) {
        *error = "cannot read image '" + path + "': it is not a PNG or JPEG picture";
        return false;
    }
    if (kind == PictureKind::Jpeg && !jpegHuffmanTablesFit(bytes.data(), bytes.size())) {
        *error = "cannot read image '" + path + "': a Huffman table holds more than 256 codes (damaged JPEG)";
        return false;
    }
    const int size = int(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) {
        *error = "cannot read image '" + path + "': " + decodeFailure();
        return false;
    }
    if (width <= 0 || height <= 0) {
        *error = "cannot read image '" + path + "': it has no pixels (" + std::to_string(width) + "x" +
                 std::to_string(height) + ")";
        return false;
    }
    if (width > kMaxPictureSide || height > kMaxPictureSide || int64_t(width) * height > kMaxPicturePixels) {
        *error = "image '" + path + "' is " + std::to_string(width) + "x" + std::to_string(height) +
                 "; pictures of at most " + std::to_string(kMaxPictureSide) + " pixels on a side and " +
                 std::to_string(kMaxPicturePixels / (1 << 20)) + " Mi pixels are read";
        return false;
    }
    const bool sixteen = depth == PictureDepth::AsStored && stbi_is_16_bit_from_memory(bytes.data(), size);
    void* pixels = sixteen
                       ? static_cast<void*>(stbi_load_16_from_memory(bytes.data(), size, &width, &height, &channels, 4))
                       : static_cast<void*>(stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4));
    if (!pixels) {
        *error = "cannot read image '" + path + "': " + decodeFailure();
        return false;
    }
    out->width = width;
    out->height = height;
    const size_t channelCount = size_t(width) * size_t(height) * 4;
    if (sixteen) {
        out->rgba.clear();
        out->rgba16.resize(channelCount);
        fxmedia::premultiplyAndFlip(static_cast<const uint16_t*>(pixels), width, height, out->rgba16.data());
    } else {
        out->rgba16.clear();
        out->rgba.resize(channelCount);
        fxmedia::premultiplyAndFlip(static_cast<const uint8_t*>(pixels), width, height, out->rgba.data());
    }
    stbi_image_free(pixels);
    return true;
}

bool writePng(const std::string& path, const Image& image, std::string* error) {
    std::vector<uint8_t> straight(image.rgba.size());
    fxmedia::unpremultiplyAndFlip(image.rgba.data(), image.width, image.height, straight.data());

    OutputFile output;
    if (!output.open(path, error)) return false;
    File file(std::fopen(output.writePath().c_str(), "wb"));
    if (!file) {
        *error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    PngSink sink{file.get()};
    errno = 0;
    const bool encoded =
        stbi_write_png_to_func(writeToFile, &sink, image.width, image.height, 4, straight.data(), image.width * 4);
    const bool closed = std::fclose(file.release()) == 0;
    if (!encoded || sink.failed || !closed) {
        *error = "cannot write '" + path + "'" + (errno ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    return output.commit(error);
}

bool looksLikePicture(const std::string& path) {
    unsigned char start[8] = {};
    File file(std::fopen(path.c_str(), "rb"));
    return file && std::fread(start, 1, sizeof start, file.get()) == sizeof start &&
           pictureKind(start, sizeof start) != PictureKind::None;
}

}  // namespace fxhost
