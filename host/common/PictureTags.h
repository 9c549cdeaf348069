#pragma once
// The EXIF and ICC blocks of PNG (eXIf, iCCP) and WebP (EXIF, ICCP) files, and
// the orientation an EXIF block gives (libexif). Any thread.
#include "host/common/StraightPicture.h"
#include "host/media/Orientation.h"

#include <cstddef>
#include <cstdint>

namespace fxhost {

void findPngTags(const uint8_t* bytes, size_t size, PictureTags* tags);
void findWebpTags(const uint8_t* bytes, size_t size, PictureTags* tags);

// The EXIF orientation (1 to 8; 1, upright, when the block is empty, damaged
// or gives none).
int exifOrientation(const std::vector<uint8_t>& exif);

// How a picture stored with an EXIF orientation is turned upright.
fxmedia::Orientation orientationFromExif(int orientation);

}  // namespace fxhost
