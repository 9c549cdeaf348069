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

// Any PNG or JPEG (what stb_image reads). False, with the reason, on failure.
bool loadImage(const std::string& path, Image* out, std::string* error);

// Straight-alpha RGBA8, top row first (as decoders give it), into an Image.
// Reuses out's buffer.
void imageFromStraight(int width, int height, const uint8_t* rgba, Image* out);

// Writes a PNG with straight alpha, top row first. The file appears only when
// complete: it is written beside its final name and renamed into place.
bool writePng(const std::string& path, const Image& image, std::string* error);

}  // namespace fxhost
