#pragma once
// Labelled GLSL programs, the shared full-screen vertex shader, the prelude every
// fragment shader starts with, and the attribute-less full-screen triangle.
#include <GL/glew.h>

#include <string>
#include <vector>

namespace fx {

extern const char* const fullScreenVertexShader;
// Declares vUV, fragColor, the input uIn with its extent uMax and the person mask
// uMask, and the helpers fxLuma, fxUnpremul and fxAutoLevel.
extern const char* const commonGlsl;

// Returns 0 on failure after logging "shader '<label>' (vs|fs) failed: <log>".
GLuint compileShader(GLenum type, const char* source, const char* label);
// Both stages compiled and linked; 0 on failure after logging what failed.
GLuint linkProgram(const char* vertexSource, const char* fragmentSource, const char* label);

// Version line + commonGlsl + body: a body declares only its own uniforms.
std::string fragmentSource(const char* body);

bool ensureVertexArray(GLuint& vao);
void deleteVertexArray(GLuint& vao);
// Binds vao, draws one triangle, binds vertex array 0 again. Nothing else.
void drawFullScreen(GLuint vao);

// A linked program and its uniform locations. Programs with the same sources in
// one context are one GL object, shared by every Program built from them.
class Program {
public:
    GLuint id = 0;

    bool build(const char* vertexSource, const char* fragmentSource, const char* label);
    // Drops this use of the program; the GL object goes with its last use.
    void release();
    // -1 when the uniform is absent or nothing is linked; cached either way.
    GLint location(const char* name);

    std::size_t cachedNames() const { return cache.size(); }

private:
    struct Entry {
        std::string name;
        GLint location;
    };
    std::vector<Entry> cache;
};

}  // namespace fx
