#pragma once
// JPEG pictures through libjpeg-turbo: decoded at the smallest DCT scale (1/8,
// 1/4, 1/2, 1) that still gives the size asked for, so a photo far larger than
// is rendered is never decoded whole; the EXIF and ICC blocks are kept. Any thread.
#include "host/common/StraightPicture.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fxhost {

// The size the picture must keep at least (0: its own): these, or the size that
// fits its longer side into maxSide.
struct JpegScale {
    int minWidth = 0, minHeight = 0;
    int maxSide = 0;
};

// RGBA8 (opaque), straight and top row first. The decoded size is checked
// against the limits of pictures before any pixel is decoded. False, with the
// decoder's reason, for a picture it cannot read.
bool decodeJpeg(const uint8_t* bytes, size_t size, JpegScale scale, StraightPicture* out, PictureTags* tags,
                std::string* reason);

}  // namespace fxhost
