#include "plugin/ffgl/GlLoader.h"

#include <GL/glew.h>

#include <atomic>
#include <mutex>

namespace ffgl {

bool loadGlEntryPoints() {
    // Two instances may be set up on two threads with their own contexts.
    static std::atomic<bool> loaded{false};
    static std::mutex loading;
    if (loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(loading);
    if (loaded.load(std::memory_order_relaxed)) return true;
    glewExperimental = GL_TRUE;  // core profiles hide the extension string GLEW probes by default
    GLenum result = glewInit();
    // A GLX build of GLEW on an EGL context loads everything, then reports that
    // it found no GLX display; the entry points are usable all the same. The WGL
    // build on Windows has to succeed outright.
#if !defined(_WIN32)
    bool usable = result == GLEW_OK || (result == GLEW_ERROR_NO_GLX_DISPLAY && GLEW_VERSION_4_1);
#else
    bool usable = result == GLEW_OK;
#endif
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {}
    loaded.store(usable, std::memory_order_release);
    return usable;
}

}  // namespace ffgl
