#pragma once
// Fixture for tests that need the real GL context: makes the headless context
// current, makes this thread the log's GL thread and captures every message.
#include "fx/gl/Texture.h"

#include <gtest/gtest.h>

#include <ostream>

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

// Completes every program requested in the current context, which otherwise
// builds while frames go on: for tests that draw right after set-up. The owner's
// readiness check (an effect's ready(), an analyser's programsReady()) then takes
// them up.
void finishPrograms();

// Every pixel of the target, bottom row first, as floats.
std::vector<Rgba> readPixels(const fx::RenderTarget& target);
Rgba readPixel(const fx::RenderTarget& target, int x, int y);

// A texture's level-0 size, as GL reports it.
struct TextureSize {
    int width = 0, height = 0;
};
TextureSize textureSize(GLuint texture);
// Every pixel of a texture's level 0, bottom row first, as floats, read through a
// scratch framebuffer.
std::vector<Rgba> readTexture(GLuint texture);

// The GL objects that exist now, by kind, found by asking GL about every name up
// to a bound: what code under test created or deleted is seen from outside.
struct GlObjects {
    std::vector<GLuint> programs, shaders, textures, buffers, framebuffers, vertexArrays;
    bool operator==(const GlObjects& other) const;
    bool empty() const;
};
GlObjects liveGlObjects();
// The objects in `now` that were not in `before`.
GlObjects createdSince(const GlObjects& before, const GlObjects& now);
void deleteGlObjects(const GlObjects& objects);
std::ostream& operator<<(std::ostream& out, const GlObjects& objects);

// A nearest-sampled, edge-clamped RGBA32F texture from float pixels, bottom row first.
fx::Texture floatTexture(int width, int height, const std::vector<Rgba>& pixels);

}  // namespace fxtest
