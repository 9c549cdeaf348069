#pragma once
// Pictures resampled on the CPU, so that a picture larger than the output is never
// uploaded at full size.
#include "host/common/ImageFile.h"

namespace fxhost {

// Resamples a premultiplied picture to width x height (premultiplied colour
// averages correctly). False, with the reason, on failure.
bool scaleImage(const Image& in, int width, int height, Image* out, std::string* error);

}  // namespace fxhost
