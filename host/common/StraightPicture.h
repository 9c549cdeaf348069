#pragma once
// A picture on its way in, before it becomes an Image: straight alpha, top row
// first, RGBA at 8 or 16 bits a channel, with the EXIF and ICC blocks its file
// holds. Plain data: any thread.
#include <cstdint>
#include <vector>

namespace fxhost {

struct StraightPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint16_t> rgba16;  // in place of rgba
    bool sixteenBits() const { return !rgba16.empty(); }
};

struct PictureTags {
    std::vector<uint8_t> exif;  // "Exif\0\0" and the TIFF structure after it; empty: none
    std::vector<uint8_t> icc;   // the ICC profile; empty: none
};

}  // namespace fxhost
