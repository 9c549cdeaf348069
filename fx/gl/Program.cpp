#include "fx/gl/Program.h"

#include "plugin/Log.h"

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

const char* const commonGlsl =
    "\n"
    "float fxHash12(vec2 p) { vec3 p3 = fract(vec3(p.xyx) * 0.1031); p3 += dot(p3, p3.yzx + 33.33); return fract((p3.x + p3.y) * p3.z); }\n"
    "vec2 fxHash22(vec2 p) { vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973)); p3 += dot(p3, p3.yzx + 33.33); return fract((p3.xx + p3.yz) * p3.zy); }\n"
    "float fxHash11(float p) { p = fract(p * 0.1031); p *= p + 33.33; p *= p + p; return fract(p); }\n"
    "float fxNoise(vec2 p) {\n"
    "    vec2 i = floor(p);\n"
    "    vec2 f = fract(p);\n"
    "    vec2 u = f * f * (3.0 - 2.0 * f);\n"
    "    return mix(mix(fxHash12(i), fxHash12(i + vec2(1.0, 0.0)), u.x),\n"
    "               mix(fxHash12(i + vec2(0.0, 1.0)), fxHash12(i + vec2(1.0, 1.0)), u.x), u.y);\n"
    "}\n"
    "float fxLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }\n"
    "vec3 fxUnpremul(vec4 c) { return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0); }\n"
    "float fxStripe(float coord, float period, float duty) { return step(fract(coord / period), duty); }\n";

GLuint compileShader(GLenum type, const char* source, const char* label) {
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;

    char log[kInfoLogSize] = {};
    glGetShaderInfoLog(shader, kInfoLogSize - 1, nullptr, log);
    Log("shader '%s' (%s) failed: %s", label, type == GL_VERTEX_SHADER ? "vs" : "fs", log);
    glDeleteShader(shader);
    return 0;
}

std::string fragmentSource(const char* body) {
    std::string source = kVersionLine;
    source += commonGlsl;
    source += body;
    return source;
}

bool ensureVertexArray(GLuint& vao) {
    if (vao == 0) glGenVertexArrays(1, &vao);
    return vao != 0;
}

void deleteVertexArray(GLuint& vao) {
    if (vao != 0) glDeleteVertexArrays(1, &vao);
    vao = 0;
}

void drawFullScreen(GLuint vao) {
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

bool Program::build(const char* vertexSource, const char* fragmentSource, const char* label) {
    release();
    // Both stages are always compiled so that one build reports every broken stage.
    GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, label);
    GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, label);
    if (vs == 0 || fs == 0) {
        if (vs != 0) glDeleteShader(vs);
        if (fs != 0) glDeleteShader(fs);
        return false;
    }

    id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    glDeleteShader(vs);
    glDeleteShader(fs);

    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) {
        cache.clear();
        return true;
    }
    char log[kInfoLogSize] = {};
    glGetProgramInfoLog(id, kInfoLogSize - 1, nullptr, log);
    Log("program '%s' link failed: %s", label, log);
    glDeleteProgram(id);
    id = 0;
    return false;
}

void Program::release() {
    if (id != 0) glDeleteProgram(id);
    id = 0;
    cache.clear();
}

GLint Program::location(const char* name) {
    const std::size_t length = std::strlen(name);
    for (const Entry& entry : cache) {
        if (entry.name.size() == length && std::memcmp(entry.name.data(), name, length) == 0) return entry.location;
    }
    GLint answer = id != 0 ? glGetUniformLocation(id, name) : -1;
    cache.push_back({name, answer});
    return answer;
}

}  // namespace fx
