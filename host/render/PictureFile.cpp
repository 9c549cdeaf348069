#include "host/render/PictureFile.h"

#include "host/common/OutputFile.h"
#include "host/media/Pixels.h"
#include "host/media/Png16.h"

#include <stb/stb_image_write.h>
#include <zlib.h>

#include <string_view>
#include <vector>

namespace fxhost {
namespace {

// PNG's sRGB chunk (perceptual intent) right after IHDR: what is rendered is
// sRGB, whatever profile the input had.
void tagSrgb(std::vector<uint8_t>* png) {
    constexpr size_t kAfterHeader = 8 + 25;  // the signature, then IHDR's length, name, 13 bytes and CRC
    if (png->size() < kAfterHeader) return;
    std::vector<uint8_t> chunk = {0, 0, 0, 1, 's', 'R', 'G', 'B', 0};
    const uLong crc = crc32(0, chunk.data() + 4, 5);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(uint8_t(crc >> shift));
    png->insert(png->begin() + kAfterHeader, chunk.begin(), chunk.end());
}

void appendBytes(void* png, void* data, int size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    static_cast<std::vector<uint8_t>*>(png)->insert(static_cast<std::vector<uint8_t>*>(png)->end(), bytes,
                                                    bytes + size);
}

// RGBA straight and top row first, from the premultiplied picture, as a PNG of its depth.
bool encode(const Image& image, std::vector<uint8_t>* png, std::string* error) {
    if (image.sixteenBits()) {
        std::vector<uint16_t> straight(image.rgba16.size());
        fxmedia::unpremultiplyAndFlip(image.rgba16.data(), image.width, image.height, straight.data());
        return fxmedia::encodePng16(straight.data(), image.width, image.height, png, error);
    }
    std::vector<uint8_t> straight(image.rgba.size());
    fxmedia::unpremultiplyAndFlip(image.rgba.data(), image.width, image.height, straight.data());
    png->clear();
    if (stbi_write_png_to_func(appendBytes, png, image.width, image.height, 4, straight.data(), image.width * 4))
        return true;
    *error = "the picture cannot be encoded";
    return false;
}

}  // namespace

bool writePicturePng(const std::string& path, const Image& image, std::string* error) {
    std::vector<uint8_t> png;
    if (!encode(image, &png, error)) {
        *error = "cannot write '" + path + "': " + *error;
        return false;
    }
    tagSrgb(&png);
    return writeWholeFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error);
}

}  // namespace fxhost
