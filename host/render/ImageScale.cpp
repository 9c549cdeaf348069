#include "host/render/ImageScale.h"

#include <stb/stb_image_resize.h>

namespace fxhost {

bool scaleImage(const Image& in, int width, int height, Image* out, std::string* error) {
    Image scaled{width, height, {}, {}};
    const size_t channels = size_t(width) * size_t(height) * 4;
    // The channels are already premultiplied: no alpha channel for stb to weight by.
    int ok = 0;
    if (in.sixteenBits()) {
        scaled.rgba16.resize(channels);
        ok = stbir_resize_uint16_generic(in.rgba16.data(), in.width, in.height, 0, scaled.rgba16.data(), width, height,
                                         0, 4, STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                         STBIR_COLORSPACE_LINEAR, nullptr);
    } else {
        scaled.rgba.resize(channels);
        ok = stbir_resize_uint8_generic(in.rgba.data(), in.width, in.height, 0, scaled.rgba.data(), width, height, 0, 4,
                                        STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                        STBIR_COLORSPACE_LINEAR, nullptr);
    }
    if (!ok) {
        *error = "cannot scale a " + std::to_string(in.width) + "x" + std::to_string(in.height) + " picture to " +
                 std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    *out = std::move(scaled);
    return true;
}

}  // namespace fxhost
