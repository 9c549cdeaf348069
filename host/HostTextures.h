#pragma once
// What a host hands the plugin each frame: an input texture and a framebuffer
// to draw into. Both leave default GL state behind (nothing stays bound).
#include "plugin/ffgl/Abi.h"

#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace fxhost {

// How many bits a channel a host texture keeps. Sixteen serves sources and
// outputs of more than 8 bits; an output target then is GL_RGBA16, normalised
// like RGBA8, so that a plugin's results are clamped the same way.
enum class ChannelBits { Eight, Sixteen };

// An RGBA8 (or RGBA16) colour texture behind a framebuffer: the host's output.
struct HostFramebuffer {
    GLuint fbo = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;

    bool create(int width, int height, ChannelBits bits = ChannelBits::Eight);
    void release();
    void clear(float r, float g, float b, float a) const;
    // Bottom row first, 4 channels per pixel: 8 bits a channel, or 16, whatever the texture keeps.
    std::vector<uint8_t> readPixels() const;
    std::vector<uint16_t> readPixels16() const;
};

// An input texture whose used width x height lies at the bottom-left of
// hardwareWidth x hardwareHeight storage: RGBA8, or half float (GL_RGBA16F) for
// pixels of 16 bits a channel.
struct InputTexture {
    ffgl::TextureRecord record{0, 0, 0, 0, 0};

    // pixels: width x height, bottom row first, 4 channels per pixel, or null.
    bool create(int width, int height, int hardwareWidth, int hardwareHeight, const uint8_t* pixels);
    bool createHalfFloat(int width, int height, int hardwareWidth, int hardwareHeight, const uint16_t* pixels);
    // New pixels for the used width x height, bottom row first, 4 channels per
    // pixel (converted to the texture's format by GL).
    bool upload(const uint8_t* pixels);
    bool upload(const uint16_t* pixels);
    void release();

private:
    bool make(int width, int height, int hardwareWidth, int hardwareHeight, GLint format, GLenum type,
              const void* pixels);
    bool store(GLenum type, const void* pixels);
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
