#include "host/GlContext.h"

#include "host/EglContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include <mutex>

namespace fxhost {
namespace {

struct Context {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    const char* error = nullptr;
};

EGLContext createContext(EGLDisplay display) {
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1)
        config = nullptr;  // surfaceless contexts work without a config (EGL_KHR_no_config_context)
    return createCoreContext(display, config, EGL_NO_CONTEXT);
}

Context makeContext(const Context* sameDisplay = nullptr) {
    Context ctx;
    if (sameDisplay) {
        if (sameDisplay->error) {
            ctx.error = sameDisplay->error;
            return ctx;
        }
        ctx.display = sameDisplay->display;
        ctx.context = createContext(ctx.display);
        if (ctx.context == EGL_NO_CONTEXT) ctx.error = "cannot create an OpenGL 4.1 core context";
        return ctx;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        ctx.error = "EGL has no eglGetPlatformDisplayEXT";
        return ctx;
    }
    ctx.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (ctx.display == EGL_NO_DISPLAY || !eglInitialize(ctx.display, nullptr, nullptr)) {
        ctx.error = "cannot open the EGL surfaceless display (is Mesa's libegl-mesa0 installed?)";
        return ctx;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        ctx.error = "EGL cannot bind the desktop OpenGL API";
        return ctx;
    }
    ctx.context = createContext(ctx.display);
    if (ctx.context == EGL_NO_CONTEXT) ctx.error = "cannot create an OpenGL 4.1 core context";
    return ctx;
}

Context& processContext() {
    static Context ctx = makeContext();
    return ctx;
}

}  // namespace

EGLContext createCoreContext(EGLDisplay display, EGLConfig config, EGLContext shareWith) {
    eglBindAPI(EGL_OPENGL_API);  // the bound API is per thread
    const EGLint contextAttribs[] = {
        EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 1, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    return eglCreateContext(display, config, shareWith, contextAttribs);
}

bool ensureGlContext(const char** error) {
    Context& ctx = processContext();
    if (!ctx.error && !eglMakeCurrent(ctx.display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx.context))
        ctx.error = "cannot make the OpenGL context current";
    if (error) *error = ctx.error;
    return ctx.error == nullptr;
}

bool ensureThreadGlContext(const char** error) {
    thread_local Context ctx = makeContext(&processContext());
    if (!ctx.error && !eglMakeCurrent(ctx.display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx.context))
        ctx.error = "cannot make the OpenGL context current";
    if (error) *error = ctx.error;
    return ctx.error == nullptr;
}

bool ensureGlew() {
    static bool ok = [] {
        glewExperimental = GL_TRUE;
        GLenum result = glewInit();
        // GLEW_ERROR_NO_GLX_DISPLAY: the GLX build ran on an EGL context.
        bool loaded = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
        while (glGetError() != GL_NO_ERROR) {}
        return loaded && GLEW_VERSION_4_1;
    }();
    return ok;
}

}  // namespace fxhost
