#pragma once
// The test photo as an RGBA8 texture, bottom row first as GL wants it.
#include "fx/Texture.h"

namespace fxtest {

// The photo in testdata/ of the given name; an empty texture (and a test
// failure) when it cannot be read.
fx::Texture photoTexture(const char* name, int* width = nullptr, int* height = nullptr);

}  // namespace fxtest
