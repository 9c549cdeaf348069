#pragma once
// Labelled GLSL programs, the shared full-screen vertex shader, the prelude every
// fragment shader starts with, and the attribute-less full-screen triangle.
// GL thread: everything here is called with a context current, each object by
// one thread at a time; the lists that share programs between users are guarded.
#include "fx/gl/ContextNames.h"
#include "fx/gl/ProgramCache.h"
#include "fx/gl/ShareGroup.h"

#include <GL/glew.h>

#include <memory>
#include <string>
#include <vector>

namespace fx {

extern const char* const fullScreenVertexShader;
// Declares vUV, fragColor, the input uIn with its extent uMax and the person mask
// uMask, and the helpers fxLuma, fxUnpremul, fxInput (the used part of uIn, read
// without reaching past it) and fxAutoLevel.
extern const char* const commonGlsl;

// Whether the shader compiled; if not, logs "shader '<label>' (vs|fs) failed: <log>".
bool shaderCompiled(GLuint shader, const char* label);
// Whether the program linked; if not, logs "program '<label>' link failed: <log>".
bool programLinked(GLuint program, const char* label);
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
//
// build() compiles and links before it returns. request() asks a cache for the
// program instead and returns at once: id stays 0 until ready() has seen the
// build complete, and a program that failed is reported once by the cache.
class Program {
public:
    GLuint id = 0;

    bool build(const char* vertexSource, const char* fragmentSource, const char* label);
    void request(ProgramCache& cache, const std::string& vertexSource, const std::string& fragmentSource,
                 const char* label);
    // Whether id can be drawn with; never waits for the driver.
    bool ready();
    // Whether the requested program failed to compile or link: it never becomes ready.
    bool failed() const { return pending && pending->state == ProgramBuild::State::Failed; }
    // Completes a requested program now, waiting for the driver if need be.
    void finish();
    // Drops this use of the program; the GL object goes with its last use.
    void release();
    // -1 when the uniform is absent or nothing is linked; cached once linked.
    GLint location(const char* name);

    std::size_t cachedNames() const { return cache.size(); }

private:
    ShareGroupRef group;  // where id was made (by build())
    ProgramCache* builds = nullptr;  // where a requested program comes from
    std::shared_ptr<ProgramBuild> pending;
    struct Entry {
        std::string name;
        GLint location;
    };
    std::vector<Entry> cache;
};

}  // namespace fx
