#include "tests/fx/SubjectPhoto.h"

#include "host/common/ImageFile.h"

#include <string>
#include <utility>

namespace fxtest {

std::vector<uint8_t> photoPixels(const char* name, int* width, int* height) {
    fxhost::Image photo;
    std::string error;
    if (!fxhost::loadImage(std::string(FX_TESTDATA_DIR "/") + name, &photo, &error)) return {};
    *width = photo.width;
    *height = photo.height;
    return std::move(photo.rgba);
}

fx::Texture photoTexture(const char* name, int* width, int* height) {
    int w = 0, h = 0;
    const std::vector<uint8_t> pixels = photoPixels(name, &w, &h);
    fx::Texture texture;
    if (pixels.empty()) return texture;
    if (!texture.create(w, h, GL_RGBA8, true, false, pixels.data())) texture.release();
    if (width) *width = w;
    if (height) *height = h;
    return texture;
}

}  // namespace fxtest
