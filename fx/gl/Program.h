#pragma once
// Labelled GLSL programs, the shared full-screen vertex shader, the prelude every
// fragment shader starts with, and the attribute-less full-screen triangle.
#include "fx/gl/ContextNames.h"
#include "fx/gl/ShareGroup.h"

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

// The empty vertex array the full-screen triangle is drawn with, one in each
// context it is drawn in.
class VertexArray {
public:
    // The current context's, made on first use there; 0 on failure.
    GLuint current();
    void release() { names.release(); }

private:
    ContextNames names{Container::VertexArray};
};

// Binds the vertex array, draws one triangle, binds vertex array 0 again. Nothing else.
void drawFullScreen(VertexArray& vertexArray);

// A linked program and its uniform locations. Programs with the same sources in
// one share group are one GL object, shared by every Program built from them.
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
    ShareGroupRef group;  // where id was made
    struct Entry {
        std::string name;
        GLint location;
    };
    std::vector<Entry> cache;
};

}  // namespace fx
