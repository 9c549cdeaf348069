#include "fx/gl/SharedPrograms.h"

#include "fx/gl/CurrentContext.h"

#include <mutex>
#include <vector>

namespace fx {
namespace {

struct Shared {
    const void* context;
    std::string vertexSource;
    std::string fragmentSource;
    GLuint program;
    int users;
};

std::mutex sharedMutex;
std::vector<Shared> shared;  // a handful of programs per context

// The source a shader was compiled from.
std::string shaderSource(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    if (length <= 1) return {};
    std::string source(static_cast<size_t>(length), '\0');
    glGetShaderSource(shader, length, nullptr, &source[0]);
    source.resize(static_cast<size_t>(length) - 1);  // the terminating zero
    return source;
}

// Whether `program` is still the one linked from these sources: a context the
// host destroyed without tearing its instances down may come back under the
// same handle, its names free for the host's own programs. Ours keep their two
// shaders attached.
bool madeFrom(GLuint program, const std::string& vertexSource, const std::string& fragmentSource) {
    if (!glIsProgram(program)) return false;
    GLint attached = 0;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    if (attached != 2) return false;
    GLuint shaders[2] = {};
    glGetAttachedShaders(program, 2, nullptr, shaders);
    bool vertexSeen = false, fragmentSeen = false;
    for (GLuint shader : shaders) {
        GLint type = 0;
        glGetShaderiv(shader, GL_SHADER_TYPE, &type);
        const std::string source = shaderSource(shader);
        vertexSeen = vertexSeen || (type == GL_VERTEX_SHADER && source == vertexSource);
        fragmentSeen = fragmentSeen || (type == GL_FRAGMENT_SHADER && source == fragmentSource);
    }
    return vertexSeen && fragmentSeen;
}

}  // namespace

GLuint acquireSharedProgram(const std::string& vertexSource, const std::string& fragmentSource,
                            const std::function<GLuint()>& link) {
    const void* context = currentGlContext();
    if (!context) return link();
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        for (auto it = shared.begin(); it != shared.end(); ++it) {
            if (it->context != context || it->vertexSource != vertexSource || it->fragmentSource != fragmentSource)
                continue;
            if (madeFrom(it->program, vertexSource, fragmentSource)) {
                ++it->users;
                return it->program;
            }
            shared.erase(it);
            break;
        }
    }
    // Linked without the lock: another thread's context may be linking too.
    const GLuint program = link();
    if (program == 0) return 0;
    std::lock_guard<std::mutex> lock(sharedMutex);
    shared.push_back({context, vertexSource, fragmentSource, program, 1});
    return program;
}

void releaseSharedProgram(GLuint program) {
    if (program == 0) return;
    const void* context = currentGlContext();
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        for (auto it = shared.begin(); it != shared.end(); ++it) {
            if (it->context != context || it->program != program) continue;
            if (--it->users > 0) return;
            shared.erase(it);
            break;
        }
    }
    glDeleteProgram(program);
}

}  // namespace fx
