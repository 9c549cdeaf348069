#pragma once
// A photo from testdata/ as an RGBA8 texture, bottom row first as GL wants it.
// Used by the analyser's tests and benchmark.
#include "fx/Texture.h"

namespace fxtest {

// An empty texture (id 0) when the file cannot be read.
fx::Texture photoTexture(const char* name, int* width = nullptr, int* height = nullptr);

}  // namespace fxtest
