#pragma once
// Fixture for tests that need the real GL context: makes the headless context
// current, makes this thread the log's GL thread and captures every message.
#include "fx/gl/Texture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fxtest {

struct Rgba {
    float r, g, b, a;
};

class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Messages delivered since SetUp, oldest first.
    static const std::vector<std::string>& messages();
    static void clearMessages();
};

// Every pixel of the target, bottom row first, as floats.
std::vector<Rgba> readPixels(const fx::RenderTarget& target);
Rgba readPixel(const fx::RenderTarget& target, int x, int y);

// A nearest-sampled, edge-clamped RGBA32F texture from float pixels, bottom row first.
fx::Texture floatTexture(int width, int height, const std::vector<Rgba>& pixels);

}  // namespace fxtest
