#pragma once
// Labelled GLSL programs, the shared full-screen vertex shader and GLSL library,
// and the attribute-less full-screen triangle.
#include <GL/glew.h>

#include <string>
#include <vector>

namespace fx {

extern const char* const fullScreenVertexShader;
extern const char* const commonGlsl;

// Returns 0 on failure after logging "shader '<label>' (vs|fs) failed: <log>".
GLuint compileShader(GLenum type, const char* source, const char* label);

// Version line + commonGlsl + body.
std::string fragmentSource(const char* body);

bool ensureVertexArray(GLuint& vao);
void deleteVertexArray(GLuint& vao);
// Binds vao, draws one triangle, binds vertex array 0 again. Nothing else.
void drawFullScreen(GLuint vao);

class Program {
public:
    GLuint id = 0;

    bool build(const char* vertexSource, const char* fragmentSource, const char* label);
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
