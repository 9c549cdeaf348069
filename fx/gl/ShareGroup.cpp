#include "fx/gl/ShareGroup.h"

#include <GL/glew.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace fx {

class ShareGroup {
public:
    ShareGroup(GLuint tagShader, std::string tagSource) : tag(tagShader), source(std::move(tagSource)) {}
    ShareGroup(const ShareGroup&) = delete;
    ShareGroup& operator=(const ShareGroup&) = delete;
    // The tag goes with the group's last object, forgotten like the others when
    // the context current then is of another group.
    ~ShareGroup() {
        if (isCurrent()) glDeleteShader(tag);
    }

    // Asked every frame: allocates nothing.
    bool isCurrent() const {
        if (!glIsShader(tag)) return false;
        GLint length = 0;
        glGetShaderiv(tag, GL_SHADER_SOURCE_LENGTH, &length);
        if (length != static_cast<GLint>(source.size()) + 1) return false;  // with its terminating zero
        char seen[kTagCapacity];
        glGetShaderSource(tag, length, nullptr, seen);
        return std::memcmp(seen, source.c_str(), source.size()) == 0;
    }

    static constexpr std::size_t kTagCapacity = 96;

private:
    const GLuint tag;
    const std::string source;
};

namespace {

std::mutex groupsMutex;
std::vector<std::weak_ptr<const ShareGroup>> groups;  // one per context set a host uses

std::atomic<unsigned long long> tagsMade{0};

// Unique in the process: several plugin libraries may tag the same context, each
// with its own counter (at its own address), and a forgotten tag outlives its group.
std::string newTagSource() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char text[ShareGroup::kTagCapacity];
    std::snprintf(text, sizeof text, "// share group tag %p %llu %lld\n", static_cast<const void*>(&tagsMade),
                  ++tagsMade, static_cast<long long>(now));
    return text;
}

ShareGroupRef tagCurrentContext() {
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    if (shader == 0) return nullptr;
    const std::string source = newTagSource();
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    return std::make_shared<const ShareGroup>(shader, source);
}

}  // namespace

ShareGroupRef currentShareGroup() {
    std::lock_guard<std::mutex> lock(groupsMutex);
    for (auto it = groups.begin(); it != groups.end();) {
        ShareGroupRef group = it->lock();
        if (!group) {
            it = groups.erase(it);
            continue;
        }
        if (group->isCurrent()) return group;
        ++it;
    }
    ShareGroupRef group = tagCurrentContext();
    if (group) groups.push_back(group);
    return group;
}

bool inShareGroup(const ShareGroupRef& group) { return group && group->isCurrent(); }

}  // namespace fx
