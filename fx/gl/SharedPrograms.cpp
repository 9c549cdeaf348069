#include "fx/gl/SharedPrograms.h"

#include <mutex>
#include <vector>

namespace fx {
namespace {

struct Shared {
    ShareGroupRef group;
    std::string vertexSource;
    std::string fragmentSource;
    GLuint program;
    int users;
};

std::mutex sharedMutex;
std::vector<Shared> shared;  // a handful of programs per share group

}  // namespace

GLuint acquireSharedProgram(const ShareGroupRef& group, const std::string& vertexSource,
                            const std::string& fragmentSource, const std::function<GLuint()>& link) {
    if (!group) return link();
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        for (Shared& entry : shared) {
            if (entry.group == group && entry.vertexSource == vertexSource && entry.fragmentSource == fragmentSource) {
                ++entry.users;
                return entry.program;
            }
        }
    }
    // Linked without the lock: another thread's context may be linking too.
    const GLuint program = link();
    if (program == 0) return 0;
    std::lock_guard<std::mutex> lock(sharedMutex);
    shared.push_back({group, vertexSource, fragmentSource, program, 1});
    return program;
}

void releaseSharedProgram(const ShareGroupRef& group, GLuint program) {
    if (program == 0) return;
    {
        std::lock_guard<std::mutex> lock(sharedMutex);
        for (auto it = shared.begin(); it != shared.end(); ++it) {
            if (it->group != group || it->program != program) continue;
            if (--it->users > 0) return;
            shared.erase(it);
            break;
        }
    }
    if (inShareGroup(group)) glDeleteProgram(program);
}

}  // namespace fx
