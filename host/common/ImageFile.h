#pragma once
// Pictures as the host hands them to a plugin and reads them back: RGBA8,
// premultiplied alpha, bottom row first.
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // premultiplied, bottom row first
};

// The largest picture loadImage reads: 16384 pixels on a side and 128 Mi pixels
// (512 MiB as RGBA), so a hostile header cannot make it allocate without bound.
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t(1) << 27;

// Any PNG or JPEG (what stb_image reads) within the limits above. False, with
// a reason that is never empty, on failure.
bool loadImage(const std::string& path, Image* out, std::string* error);

// Writes a PNG with straight alpha, top row first, as OutputFile places files:
// a regular file appears only when complete; a device or FIFO is written in place.
bool writePng(const std::string& path, const Image& image, std::string* error);

// Whether the file starts like a PNG or JPEG picture (rather than a clip).
bool looksLikePicture(const std::string& path);

}  // namespace fxhost
