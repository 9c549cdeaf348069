#include "tools/run/NetworkInput.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fxtool {

namespace {

float inputValue(uint8_t byte, InputRange range) {
    return range == InputRange::Signed ? byte * (2.0f / 255.0f) - 1.0f : byte / 255.0f;
}

}  // namespace

void fillNetworkInput(const Picture& picture, int width, int height, InputRange range, std::vector<float>& input) {
    Picture sized = boxResize(picture, width, height);
    if (input.size() != sized.rgb.size())
        throw std::runtime_error("the network input is not an RGB image of that size");
    for (size_t i = 0; i < sized.rgb.size(); ++i) input[i] = inputValue(sized.rgb[i], range);
}

Letterbox fillLetterboxedInput(const Picture& picture, int width, int height, InputRange range,
                               std::vector<float>& input) {
    if (input.size() != size_t(width) * size_t(height) * 3)
        throw std::runtime_error("the network input is not an RGB image of that size");
    const double scale = std::min(double(width) / picture.width, double(height) / picture.height);
    const int w = std::max(1, int(std::lround(picture.width * scale)));
    const int h = std::max(1, int(std::lround(picture.height * scale)));
    const int left = (width - w) / 2, top = (height - h) / 2;
    const Picture sized = boxResize(picture, w, h);
    std::fill(input.begin(), input.end(), inputValue(0, range));
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i)
            input[(size_t(top + y) * width + left) * 3 + size_t(i)] =
                inputValue(sized.rgb[size_t(y) * w * 3 + size_t(i)], range);
    return {float(left) / width, float(top) / height, float(w) / width, float(h) / height};
}

}  // namespace fxtool
