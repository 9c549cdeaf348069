/*
 * Loads, resizes and crops packed RGB pictures and writes grey PNGs, with stb doing the file work.
 * boxResize splits the area average into a horizontal and a vertical pass, each driven by a weight
 * table from boxTaps. Rows are stored without padding, so a pixel starts at (y * width + x) * 3.
 */
#include "tools/run/Picture.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fxtool {

namespace {

// For each output index along one axis, the input indices it covers and their
// weights (covered length / output footprint), summing to 1.
struct Tap {
    int index;
    float weight;
};

// Going from 3 to 2 pixels, scale is 1.5: output 0 spans 0 to 1.5 and takes pixel 0 with weight 1
// / 1.5 = 0.667 and pixel 1 with 0.5 / 1.5 = 0.333. Enlarging works too, with a footprint narrower
// than one input pixel.
std::vector<std::vector<Tap>> boxTaps(int inSize, int outSize) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(outSize));
    double scale = double(inSize) / outSize;
    for (int o = 0; o < outSize; ++o) {
        double begin = o * scale, end = (o + 1) * scale;
        // The inSize bound matters when rounding pushes end slightly past the last input pixel.
        for (int i = int(std::floor(begin)); i < inSize && i < end; ++i) {
            double covered = std::min(end, i + 1.0) - std::max(begin, double(i));
            if (covered > 0) taps[size_t(o)].push_back({i, float(covered / scale)});
        }
    }
    return taps;
}

}  // namespace

Picture loadPicture(const std::string& path) {
    int width = 0, height = 0, channels = 0;
    // The final 3 makes stb deliver three channels whatever the file holds; channels receives the
    // file's own count and is not used further.
    uint8_t* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!pixels) throw std::runtime_error("cannot read picture '" + path + "': " + stbi_failure_reason());
    Picture picture{width, height, std::vector<uint8_t>(pixels, pixels + size_t(width) * height * 3)};
    stbi_image_free(pixels);
    return picture;
}

Picture boxResize(const Picture& in, int width, int height) {
    if (in.width == width && in.height == height) return in;
    std::vector<std::vector<Tap>> columns = boxTaps(in.width, width), rows = boxTaps(in.height, height);

    // Horizontal pass into floats, then the vertical pass rounds to bytes.
    std::vector<float> wide(size_t(in.height) * width * 3, 0.0f);
    // The intermediate picture has the output width but still the input height. Keeping it in
    // floats means rounding happens just once, at the end.
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < width; ++x)
            for (const Tap& t : columns[size_t(x)])
                for (int c = 0; c < 3; ++c)
                    wide[(size_t(y) * width + x) * 3 + c] +=
                        t.weight * in.rgb[(size_t(y) * in.width + t.index) * 3 + c];

    Picture out{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0.0f;
                for (const Tap& t : rows[size_t(y)]) sum += t.weight * wide[(size_t(t.index) * width + x) * 3 + c];
                // Rounded weights can add up to slightly more than 1, and without the clamp a sum
                // that rounds to 256 would wrap to 0 in a byte.
                out.rgb[(size_t(y) * width + x) * 3 + c] = uint8_t(std::lround(std::clamp(sum, 0.0f, 255.0f)));
            }
    return out;
}

Picture cropPicture(const Picture& in, int x, int y, int width, int height) {
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > in.width || y + height > in.height)
        throw std::runtime_error("crop rectangle lies outside the picture");
    Picture out{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int row = 0; row < height; ++row) {
        // The source advances by the full picture width per row, while the result is packed to the
        // crop width.
        const uint8_t* from = in.rgb.data() + (size_t(y + row) * in.width + x) * 3;
        std::copy(from, from + size_t(width) * 3, out.rgb.data() + size_t(row) * width * 3);
    }
    return out;
}

void writeGreyPng(const std::string& path, int width, int height, const std::vector<uint8_t>& grey) {
    // The last argument is the row stride in bytes, equal to width at one byte per pixel. stb
    // returns 0 on failure.
    if (!stbi_write_png(path.c_str(), width, height, 1, grey.data(), width))
        throw std::runtime_error("cannot write '" + path + "'");
}

}  // namespace fxtool
