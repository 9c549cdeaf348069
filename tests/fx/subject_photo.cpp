/*
 * Decodes a test photo to four channels, flips its rows and uploads them, returning an empty
 * texture if loading or uploading fails.
 */
#include "tests/fx/subject_photo.h"

#include <stb_image.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fxtest {

fx::Texture photoTexture(const char* name, int* width, int* height) {
    const std::string path = std::string(FX_TESTDATA_DIR "/") + name;
    int w = 0, h = 0, channels = 0;
    stbi_uc* photo = stbi_load(path.c_str(), &w, &h, &channels, 4);
    fx::Texture texture;
    if (!photo) return texture;
    std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 4);
    // Row 0 takes the photo's last row, h - 1, because stb_image puts the top row first.
    for (int y = 0; y < h; ++y)
        std::copy_n(photo + static_cast<size_t>(h - 1 - y) * w * 4, static_cast<size_t>(w) * 4,
                    rows.data() + static_cast<size_t>(y) * w * 4);
    stbi_image_free(photo);
    // A failed create keeps its texture name, so it is released here.
    if (!texture.create(w, h, GL_RGBA8, true, false, rows.data())) texture.release();
    if (width) *width = w;
    if (height) *height = h;
    return texture;
}

}  // namespace fxtest
