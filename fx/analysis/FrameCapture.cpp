#include "fx/analysis/FrameCapture.h"

#include "fx/gl/InputSampler.h"
#include "fx/gl/Uniforms.h"

namespace fx {

const char* const shrinkPassBody = R"(
uniform vec4 uRoi;
uniform vec2 uStep;
void main() {
    vec2 p = uRoi.xy + vUV * uRoi.zw;
    // 4 x 4 taps spread over one output pixel's footprint: a box filter that
    // skips no input pixel; positions outside the frame repeat its edge.
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            vec2 q = clamp(p + (vec2(float(i), float(j)) - 1.5) * 0.25 * uStep, 0.0, 1.0);
            sum += fxInput(q);
        }
    }
    vec4 c = sum * (1.0 / 16.0);
    fragColor = vec4(clamp(fxUnpremul(c), 0.0, 1.0), c.a);
}
)";

void drawShrinkPasses(const ShrinkSource& source, std::initializer_list<ShrinkPass> passes, GLuint hostFbo) {
    glDisable(GL_BLEND);
    glUseProgram(source.program.id);
    bindInput(0, source.texture, source.sampler);
    setUniform1i(source.program, "uIn", 0);
    setUniform2f(source.program, "uMax", source.maxU, source.maxV);
    for (const ShrinkPass& pass : passes) {
        const GLint width = pass.target.texture.width, height = pass.target.texture.height;
        pass.target.bind(hostFbo);
        glViewport(0, 0, width, height);
        setUniform4f(source.program, "uRoi", pass.roi[0], pass.roi[1], pass.roi[2], pass.roi[3]);
        // One output pixel's footprint in frame uv.
        setUniform2f(source.program, "uStep", pass.roi[2] / static_cast<float>(width),
                     pass.roi[3] / static_cast<float>(height));
        drawFullScreen(source.vertexArray);
    }
    unbindInputSampler(0);
}

void packShrinkPasses(std::initializer_list<ShrinkPass> passes) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::size_t offset = 0;
    for (const ShrinkPass& pass : passes) {
        const GLint width = pass.target.texture.width, height = pass.target.texture.height;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, pass.target.framebuffer());
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(offset));
        offset += static_cast<std::size_t>(width) * height * 4;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

}  // namespace fx
