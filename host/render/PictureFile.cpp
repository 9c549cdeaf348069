#include "host/render/PictureFile.h"

#include "host/common/OutputFile.h"
#include "host/media/Pixels.h"
#include "host/media/Png16.h"

#include <string_view>
#include <vector>

namespace fxhost {

bool writePicturePng(const std::string& path, const Image& image, std::string* error) {
    if (!image.sixteenBits()) return writePng(path, image, error);
    std::vector<uint16_t> straight(image.rgba16.size());
    fxmedia::unpremultiplyAndFlip(image.rgba16.data(), image.width, image.height, straight.data());
    std::vector<uint8_t> png;
    if (!fxmedia::encodePng16(straight.data(), image.width, image.height, &png, error)) {
        *error = "cannot write '" + path + "': " + *error;
        return false;
    }
    return writeWholeFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error);
}

}  // namespace fxhost
