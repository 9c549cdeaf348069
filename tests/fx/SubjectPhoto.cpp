#include "tests/fx/SubjectPhoto.h"

#include <stb_image.h>

#include <algorithm>
#include <string>

namespace fxtest {

std::vector<uint8_t> photoPixels(const char* name, int* width, int* height) {
    const std::string path = std::string(FX_TESTDATA_DIR "/") + name;
    int w = 0, h = 0, channels = 0;
    stbi_uc* photo = stbi_load(path.c_str(), &w, &h, &channels, 4);
    std::vector<uint8_t> rows;
    if (!photo) return rows;
    rows.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::copy_n(photo + static_cast<size_t>(h - 1 - y) * w * 4, static_cast<size_t>(w) * 4,
                    rows.data() + static_cast<size_t>(y) * w * 4);
    stbi_image_free(photo);
    *width = w;
    *height = h;
    return rows;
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
