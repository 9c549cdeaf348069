#pragma once
// Pictures as the host hands them to a plugin and reads them back: RGBA8 (or
// RGBA at 16 bits a channel), premultiplied alpha, bottom row first.
#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;          // premultiplied, bottom row first
    std::vector<uint16_t> rgba16 = {};  // the same at 16 bits a channel, in place of rgba (may be left out)

    bool sixteenBits() const { return !rgba16.empty(); }
};

// What loadImage makes of a PNG of 16 bits a channel: 8 (what every other reader
// of pictures wants) or its 16 in Image::rgba16.
enum class PictureDepth { EightBits, AsStored };

// The largest picture loadImage reads: 16384 pixels on a side and 128 Mi pixels
// (512 MiB as RGBA), so a hostile header cannot make it allocate without bound.
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t(1) << 27;

// Any PNG or JPEG (what stb_image reads) within the limits above. False, with
// a reason that is never empty, on failure.
bool loadImage(const std::string& path, Image* out, std::string* error, PictureDepth depth = PictureDepth::EightBits);

// Writes an 8-bit PNG (of an Image's rgba) with straight alpha, top row first, as
// OutputFile places files: a regular file appears only when complete; a device or
// FIFO is written in place. 16-bit PNGs are fxrender's (host/render/PictureFile.h).
bool writePng(const std::string& path, const Image& image, std::string* error);

// Whether the file starts like a PNG or JPEG picture (rather than a clip).
bool looksLikePicture(const std::string& path);

}  // namespace fxhost
