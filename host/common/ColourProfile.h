#pragma once
// A picture's colours brought from its ICC profile into sRGB, which is what the
// plugin and every output take (lcms2). Any thread.
#include "host/common/StraightPicture.h"

#include <vector>

namespace fxhost {

// Converts the picture in place. False, leaving it as it is, for a profile that
// is sRGB already, is not an RGB profile, or cannot be read.
bool convertToSrgb(const std::vector<uint8_t>& icc, StraightPicture* picture);

}  // namespace fxhost
