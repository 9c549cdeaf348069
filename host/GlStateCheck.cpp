#include "host/GlStateCheck.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

struct Binding {
    GLenum query;
    const char* name;
};

const Binding kTextureBindings[] = {
    {GL_TEXTURE_BINDING_1D, "1D"},
    {GL_TEXTURE_BINDING_2D, "2D"},
    {GL_TEXTURE_BINDING_3D, "3D"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "1D array"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "2D array"},
    {GL_TEXTURE_BINDING_RECTANGLE, "rectangle"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "cube map"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "cube map array"},
    {GL_TEXTURE_BINDING_BUFFER, "buffer"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "2D multisample"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "2D multisample array"},
};

const Binding kBufferBindings[] = {
    {GL_ARRAY_BUFFER_BINDING, "array buffer"},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, "element array buffer"},
    {GL_UNIFORM_BUFFER_BINDING, "uniform buffer"},
    {GL_PIXEL_PACK_BUFFER_BINDING, "pixel pack buffer"},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "pixel unpack buffer"},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, "draw indirect buffer"},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "transform feedback buffer"},
    {GL_COPY_READ_BUFFER_BINDING, "copy read buffer"},
    {GL_COPY_WRITE_BUFFER_BINDING, "copy write buffer"},
    {GL_TEXTURE_BUFFER_BINDING, "texture buffer"},
};

struct Expected {
    GLenum query;
    GLint value;
    const char* name;
};

const Expected kScalarState[] = {
    {GL_CURRENT_PROGRAM, 0, "program"},
    {GL_ACTIVE_TEXTURE, GL_TEXTURE0, "active texture unit"},
    {GL_VERTEX_ARRAY_BINDING, 0, "vertex array"},
    {GL_CULL_FACE, GL_FALSE, "culling"},
    {GL_FRONT_FACE, GL_CCW, "front face"},
    {GL_BLEND, GL_FALSE, "blending"},
    {GL_BLEND_EQUATION_RGB, GL_FUNC_ADD, "blend equation rgb"},
    {GL_BLEND_EQUATION_ALPHA, GL_FUNC_ADD, "blend equation alpha"},
    {GL_BLEND_SRC_RGB, GL_ONE, "blend source rgb"},
    {GL_BLEND_SRC_ALPHA, GL_ONE, "blend source alpha"},
    {GL_BLEND_DST_RGB, GL_ZERO, "blend destination rgb"},
    {GL_BLEND_DST_ALPHA, GL_ZERO, "blend destination alpha"},
    {GL_DEPTH_TEST, GL_FALSE, "depth test"},
    {GL_DEPTH_WRITEMASK, GL_TRUE, "depth writes"},
    {GL_DEPTH_FUNC, GL_LESS, "depth function"},
    {GL_SCISSOR_TEST, GL_FALSE, "scissor test"},
    {GL_STENCIL_TEST, GL_FALSE, "stencil test"},
    {GL_COLOR_LOGIC_OP, GL_FALSE, "logic op"},
    {GL_RASTERIZER_DISCARD, GL_FALSE, "rasteriser discard"},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, GL_FALSE, "alpha to coverage"},
    {GL_SAMPLE_MASK, GL_FALSE, "sample mask"},
    {GL_CLIP_DISTANCE0, GL_FALSE, "clip distance 0"},
    {GL_PACK_ALIGNMENT, 4, "pack alignment"},
    {GL_PACK_ROW_LENGTH, 0, "pack row length"},
    {GL_PACK_SKIP_ROWS, 0, "pack skip rows"},
    {GL_PACK_SKIP_PIXELS, 0, "pack skip pixels"},
    {GL_PACK_SWAP_BYTES, 0, "pack swap bytes"},
    {GL_UNPACK_ALIGNMENT, 4, "unpack alignment"},
    {GL_UNPACK_ROW_LENGTH, 0, "unpack row length"},
    {GL_UNPACK_SKIP_ROWS, 0, "unpack skip rows"},
    {GL_UNPACK_SKIP_PIXELS, 0, "unpack skip pixels"},
    {GL_UNPACK_IMAGE_HEIGHT, 0, "unpack image height"},
    {GL_UNPACK_SWAP_BYTES, 0, "unpack swap bytes"},
};

void report(std::string& problems, const char* what, GLint value) {
    char line[160];
    std::snprintf(line, sizeof line, "%s is 0x%x\n", what, static_cast<unsigned>(value));
    problems += line;
}

GLint integer(GLenum query) {
    GLint value = 0;
    glGetIntegerv(query, &value);
    return value;
}

}  // namespace

std::string glStateProblems() {
    std::string problems;
    for (const Expected& e : kScalarState) {
        const GLint value = integer(e.query);
        if (value != e.value) report(problems, e.name, value);
    }
    for (const Binding& b : kBufferBindings) {
        const GLint value = integer(b.query);
        if (value != 0) report(problems, b.name, value);
    }
    GLint polygonMode[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    if (polygonMode[0] != GL_FILL) report(problems, "polygon mode", polygonMode[0]);
    GLboolean colourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, colourMask);
    for (int i = 0; i < 4; ++i)
        if (colourMask[i] != GL_TRUE) report(problems, "colour mask", i);

    const GLint activeUnit = integer(GL_ACTIVE_TEXTURE);
    const GLint units = integer(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
    for (GLint unit = 0; unit < units; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        for (const Binding& b : kTextureBindings) {
            const GLint value = integer(b.query);
            if (value == 0) continue;
            char what[96];
            std::snprintf(what, sizeof what, "texture unit %d %s binding", unit, b.name);
            report(problems, what, value);
        }
        if (const GLint sampler = integer(GL_SAMPLER_BINDING)) {
            char what[64];
            std::snprintf(what, sizeof what, "texture unit %d sampler", unit);
            report(problems, what, sampler);
        }
    }
    glActiveTexture(static_cast<GLenum>(activeUnit));
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) report(problems, "GL error", static_cast<GLint>(error));
    return problems;
}

HostGlState hostGlState() {
    HostGlState state;
    glGetIntegerv(GL_VIEWPORT, state.viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, state.clearColour);
    state.readFramebuffer = integer(GL_READ_FRAMEBUFFER_BINDING);
    state.drawFramebuffer = integer(GL_DRAW_FRAMEBUFFER_BINDING);
    state.srgbWrites = glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE;
    return state;
}

std::string hostGlStateChanges(const HostGlState& before) {
    const HostGlState now = hostGlState();
    std::string changes;
    char line[200];
    if (std::memcmp(now.viewport, before.viewport, sizeof now.viewport) != 0) {
        std::snprintf(line, sizeof line, "viewport is %d,%d %dx%d, was %d,%d %dx%d\n", now.viewport[0], now.viewport[1],
                      now.viewport[2], now.viewport[3], before.viewport[0], before.viewport[1], before.viewport[2],
                      before.viewport[3]);
        changes += line;
    }
    if (std::memcmp(now.clearColour, before.clearColour, sizeof now.clearColour) != 0) {
        std::snprintf(line, sizeof line, "clear colour is %g,%g,%g,%g, was %g,%g,%g,%g\n", now.clearColour[0],
                      now.clearColour[1], now.clearColour[2], now.clearColour[3], before.clearColour[0],
                      before.clearColour[1], before.clearColour[2], before.clearColour[3]);
        changes += line;
    }
    if (now.readFramebuffer != before.readFramebuffer) {
        std::snprintf(line, sizeof line, "read framebuffer is %d, was %d\n", now.readFramebuffer, before.readFramebuffer);
        changes += line;
    }
    if (now.drawFramebuffer != before.drawFramebuffer) {
        std::snprintf(line, sizeof line, "draw framebuffer is %d, was %d\n", now.drawFramebuffer, before.drawFramebuffer);
        changes += line;
    }
    if (now.srgbWrites != before.srgbWrites)
        changes += now.srgbWrites ? "sRGB writes are on, were off\n" : "sRGB writes are off, were on\n";
    return changes;
}

}  // namespace fxhost
