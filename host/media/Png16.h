#pragma once
// PNGs of 16 bits a channel, through FFmpeg's PNG encoder: the pictures and
// sequences fxrender writes from sources of more than 8 bits (stb_image_write,
// which writes the 8-bit ones, has no 16-bit form).
#include <cstdint>
#include <string>
#include <vector>

namespace fxmedia {

// The PNG file's bytes for straight RGBA, top row first, width * 4 channels a
// row. False, with the reason, when the encoder fails.
bool encodePng16(const uint16_t* straightTopFirst, int width, int height, std::vector<uint8_t>* png,
                 std::string* error);

}  // namespace fxmedia
