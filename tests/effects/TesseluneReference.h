#pragma once
// The pixel sort computed plainly on the CPU, rule by rule, to compare with what
// the GPU draws. Images are bottom row first; colours are premultiplied.
#include "tests/fx/GlTest.h"

#include <vector>

namespace tessref {

using fxtest::Rgba;

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
    std::vector<float> mask;  // one value per pixel, 0..1

    Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Settings {
    float params[8] = {0.33f, 0.68f, 0.55f, 0.0f, 0.8f, 0.0f, 0.6f, 0.45f};
    float frameLuma[3] = {0.1f, 0.45f, 0.9f};
    bool personMask = false;
    float mix = 1.0f;
};

struct SortImage {
    int width = 0;
    int height = 0;
    std::vector<Rgba> texels;
};

// Nearest value a half float can hold (round to nearest even): the sort targets'
// storage.
float roundToHalf(float value);

// The classification pass at the sort size.
SortImage classify(const Frame& frame, const Settings& settings, int sortWidth, int sortHeight);
// The propagation passes; returns how many ran.
int propagate(SortImage& image, const Settings& settings);
// The look body and the mix, at the frame's size (the output is the frame's size).
std::vector<Rgba> look(const Frame& frame, const Settings& settings, const SortImage& sorted);

}  // namespace tessref
