#pragma once
// A photo from testdata/ as RGBA8 pixels or a texture, bottom row first as GL
// wants it, read as fxrender reads pictures (host/common's loadImage): alpha is
// premultiplied, which leaves the opaque test photos as they are. Used by the
// analyser's tests and benchmark.
#include "fx/gl/Texture.h"

#include <cstdint>
#include <vector>

namespace fxtest {

// Empty when the file cannot be read.
std::vector<uint8_t> photoPixels(const char* name, int* width, int* height);

// An empty texture (id 0) when the file cannot be read.
fx::Texture photoTexture(const char* name, int* width = nullptr, int* height = nullptr);

}  // namespace fxtest
