#pragma once
// What a host hands the plugin each frame: an input texture and a framebuffer
// to draw into. Both leave default GL state behind (nothing stays bound).
#include "plugin/ffgl/Abi.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace fxhost {

// An RGBA8 colour texture behind a framebuffer: the host's output.
struct HostFramebuffer {
    GLuint fbo = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;

    bool create(int width, int height);
    void release();
    void clear(float r, float g, float b, float a) const;
    // Bottom row first, 4 bytes per pixel.
    std::vector<uint8_t> readPixels() const;
};

// An RGBA8 input texture whose used width x height lies at the bottom-left of
// hardwareWidth x hardwareHeight storage.
struct InputTexture {
    ffgl::TextureRecord record{0, 0, 0, 0, 0};

    // pixels: width x height, bottom row first, 4 bytes per pixel, or null.
    bool create(int width, int height, int hardwareWidth, int hardwareHeight, const uint8_t* pixels);
    // New pixels for the used width x height, bottom row first, 4 bytes per pixel.
    bool upload(const uint8_t* pixels);
    void release();
};

// A process record for one input. The record points into this object: keep it
// alive and in place while the record is used.
struct Frame {
    ffgl::TextureRecord* inputs[1] = {nullptr};
    ffgl::ProcessRecord record{0, nullptr, 0};

    Frame(InputTexture& input, const HostFramebuffer& output);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};

}  // namespace fxhost
