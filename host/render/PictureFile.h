#pragma once
// The PNG fxrender writes for a rendered picture or a sequence's frame, at the
// picture's depth: 8 bits a channel through stb, 16 through FFmpeg's PNG
// encoder, tagged sRGB (what every input is brought into). Placed as OutputFile
// places files.
#include "host/common/ImageFile.h"

#include <string>

namespace fxhost {

bool writePicturePng(const std::string& path, const Image& image, std::string* error);

}  // namespace fxhost
