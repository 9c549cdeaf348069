#pragma once
// Further EGL contexts on the process context's display, for tests of hosts that
// make several contexts, share objects between some of them and destroy one
// while instances made in it live on. Test thread only.
#include <GL/glew.h>

namespace fxtest {

class HostContext {
public:
    enum class Shares { Nothing, WithProcessContext };

    // Leaves the context current before current (or none).
    explicit HostContext(Shares shares);
    ~HostContext();
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    explicit operator bool() const { return context != nullptr; }
    bool makeCurrent() const;
    // Destroys the context; when it was current, no context is current after.
    void destroy();

private:
    void* display = nullptr;
    void* context = nullptr;
};

}  // namespace fxtest
