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
            // A context the host destroyed without tearing its instances down
            // may come back under the same handle; its names are gone.
            if (glIsProgram(it->program)) {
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
