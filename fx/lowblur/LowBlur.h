#pragma once
// A small, softly blurred image of the frame: red = luma of the picture, green =
// person mask, blue = alpha. Rendered at 1/divisor of the frame (at least 16 x 16,
// the long side at most 960) into half-float targets so repeated blurring does
// not band.
#include "contracts/FrameContext.h"
#include "fx/gl/Program.h"
#include "fx/gl/TargetSize.h"
#include "fx/gl/Texture.h"

#include <cstdint>

namespace fx {

class LowBlur {
public:
    Program downProgram;
    Program blurProgram;
    VertexArray vertexArray;
    RenderTarget resultTarget;   // holds the result between calls
    RenderTarget scratchTarget;  // intermediate of the horizontal pass

    bool initGL();
    // Returns resultTarget's texture. radius is in low-resolution texels (4 spaces
    // the taps one texel apart); passes <= 0 leaves the box-filtered image as is.
    // Leaves GL_FRAMEBUFFER bound to ctx.hostFbo, blurProgram (or downProgram)
    // in use and units 0 and 1 bound.
    GLuint render(const FrameContext& ctx, int32_t divisor, float radius, int32_t passes);
    void deinitGL();

    // Size of the result for a frame: frame / max(divisor, 1) capped like every
    // working target (aspect kept, long side at most 960 and within the context's
    // texture limit), then each side raised to at least 16.
    static TargetSize resultSize(const FrameContext& ctx, int32_t divisor);
};

}  // namespace fx
