#include "fx/gl/CurrentContext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fx {

#ifdef _WIN32

const void* currentGlContext() { return wglGetCurrentContext(); }

#else

// The host made its context with EGL or GLX and has loaded that library; the
// plugin links neither, so it asks for whichever is in the process.
const void* currentGlContext() {
    using GetCurrent = void* (*)();
    static const auto egl = reinterpret_cast<GetCurrent>(dlsym(RTLD_DEFAULT, "eglGetCurrentContext"));
    static const auto glx = reinterpret_cast<GetCurrent>(dlsym(RTLD_DEFAULT, "glXGetCurrentContext"));
    if (egl) {
        if (const void* context = egl()) return context;
    }
    return glx ? glx() : nullptr;
}

#endif

}  // namespace fx
