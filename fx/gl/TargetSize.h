#pragma once
// How large a working target may grow for a frame: the one rule by which every
// effect and analyser caps the targets it renders into, so that a viewport of
// any size, however absurd, costs no more than a working size. Free of GL; any
// thread.
#include <cstdint>

namespace fx {

// The largest texture side every OpenGL 4.1 context allows; a context reports
// its own, at least this, as GL_MAX_TEXTURE_SIZE.
constexpr int32_t kGuaranteedTextureSide = 16384;

struct TargetSize {
    int32_t width;
    int32_t height;
};

// width x height scaled down with the aspect kept (truncating) until neither side
// exceeds longSide nor maxTextureSide; never enlarged, never below 1 x 1.
TargetSize cappedSize(int32_t width, int32_t height, int32_t longSide, int32_t maxTextureSide);

}  // namespace fx
