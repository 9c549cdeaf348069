#include "fx/gl/Program.h"

#include "contracts/Log.h"
#include "fx/gl/SharedPrograms.h"

#include <cstring>

namespace fx {
namespace {

constexpr const char* kVersionLine = "#version 410 core\n";
constexpr GLsizei kInfoLogSize = 4096;

}  // namespace

// Attribute-less triangle: vertices 0, 1, 2 land on (0,0), (2,0), (0,2) in uv,
// which covers the viewport with vUV running 0..1 across it.
const char* const fullScreenVertexShader =
    "#version 410 core\n"
    "out vec2 vUV;\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "    vUV = p;\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// The declarations every fragment shader shares, then the helpers they call.
// Colours are premultiplied; fxUnpremul recovers the picture where alpha is
// above 0.002 and gives black below, where the division would only amplify noise.
const char* const commonGlsl =
    "\n"
    "in vec2 vUV;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D uIn;    // the host's input, premultiplied\n"
    "uniform sampler2D uMask;  // the person mask over the whole frame\n"
    "uniform vec2 uMax;        // the used part of uIn in texture coordinates\n"
    "float fxLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }\n"
    "vec3 fxUnpremul(vec4 c) { return c.a > 0.002 ? c.rgb / c.a : vec3(0.0); }\n"
    "// The input at uv of its used part, uv clamped to 0..1. Filtering stops at the used\n"
    "// part's outer texel centres: it never blends in the storage beyond that part.\n"
    "vec4 fxInput(vec2 uv) {\n"
    "    vec2 inset = 0.5 / vec2(textureSize(uIn, 0));\n"
    "    return texture(uIn, clamp(clamp(uv, 0.0, 1.0) * uMax, inset, max(uMax - inset, inset)));\n"
    "}\n"
    "// Maps a luma range given as 10 / 50 / 90 % percentiles to 0..1, never narrower than 0.08.\n"
    "float fxAutoLevel(float l, vec3 r) { return clamp((l - r.x) / max(r.z - r.x, 0.08), 0.0, 1.0); }\n";

bool shaderCompiled(GLuint shader, const char* label) {
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return true;
    GLint type = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    char log[kInfoLogSize] = {};
    glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, log);
    Log("shader '%s' (%s) failed: %s", label, type == GL_VERTEX_SHADER ? "vs" : "fs", log);
    return false;
}

bool programLinked(GLuint program, const char* label) {
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return true;
    char log[kInfoLogSize] = {};
    glGetProgramInfoLog(program, kInfoLogSize - 1, nullptr, log);
    Log("program '%s' link failed: %s", label, log);
    return false;
}

GLuint compileShader(GLenum type, const char* source, const char* label) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    if (shaderCompiled(shader, label)) return shader;
    glDeleteShader(shader);
    return 0;
}

std::string fragmentSource(const char* body) {
    std::string source = kVersionLine;
    source += commonGlsl;
    source += body;
    return source;
}

GLuint VertexArray::current() {
    const GLuint here = names.current();
    return here != 0 ? here : names.make();
}

void drawFullScreen(VertexArray& vertexArray) {
    glBindVertexArray(vertexArray.current());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

GLuint linkProgram(const char* vertexSource, const char* fragmentSource, const char* label) {
    // Both stages are always compiled so that one build reports every broken stage.
    GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, label);
    GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, label);
    if (vs == 0 || fs == 0) {
        if (vs != 0) glDeleteShader(vs);
        if (fs != 0) glDeleteShader(fs);
        return 0;
    }

    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);

    if (programLinked(program, label)) return program;
    glDeleteProgram(program);
    return 0;
}

bool Program::build(const char* vertexSource, const char* fragmentSource, const char* label) {
    release();
    group = currentShareGroup();
    id = acquireSharedProgram(group, vertexSource, fragmentSource,
                              [&] { return linkProgram(vertexSource, fragmentSource, label); });
    return id != 0;
}

void Program::request(ProgramCache& from, const std::string& vertexSource, const std::string& fragmentSource,
                      const char* label) {
    release();
    builds = &from;
    pending = from.acquire(vertexSource, fragmentSource, label);
}

bool Program::ready() {
    if (id != 0) return true;
    if (!pending || !builds->poll(*pending)) return false;
    id = pending->program;
    return true;
}

void Program::finish() {
    if (pending) builds->finish(*pending);
    ready();
}

void Program::release() {
    if (pending) {
        builds->release(pending);
        pending.reset();
    } else {
        releaseSharedProgram(group, id);
    }
    id = 0;
    group.reset();
    cache.clear();
}

GLint Program::location(const char* name) {
    const std::size_t length = std::strlen(name);
    for (const Entry& entry : cache) {
        if (entry.name.size() == length && std::memcmp(entry.name.data(), name, length) == 0) return entry.location;
    }
    if (id == 0 && pending) return -1;  // not cached: a requested program may become ready later
    const GLint answer = id != 0 ? glGetUniformLocation(id, name) : -1;
    cache.push_back({name, answer});
    return answer;
}

}  // namespace fx
