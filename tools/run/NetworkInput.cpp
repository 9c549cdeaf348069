#include "tools/run/NetworkInput.h"

#include <stdexcept>

namespace fxtool {

void fillNetworkInput(const Picture& picture, int width, int height, InputRange range, std::vector<float>& input) {
    Picture sized = boxResize(picture, width, height);
    if (input.size() != sized.rgb.size())
        throw std::runtime_error("the network input is not an RGB image of that size");
    for (size_t i = 0; i < sized.rgb.size(); ++i)
        input[i] = range == InputRange::Signed ? sized.rgb[i] * (2.0f / 255.0f) - 1.0f : sized.rgb[i] / 255.0f;
}

}  // namespace fxtool
