#include "tests/fx/HostContexts.h"

#include "host/EglContext.h"
#include "host/GlContext.h"

namespace fxtest {

HostContext::HostContext(Shares shares) {
    // The process context's display and configuration, asked with it current; the
    // context current before (or none) is current again after.
    const EGLContext previous = eglGetCurrentContext();
    if (!fxhost::ensureGlContext()) return;
    display = eglGetCurrentDisplay();
    const EGLContext processContext = eglGetCurrentContext();
    EGLint configId = 0;
    eglQueryContext(display, processContext, EGL_CONFIG_ID, &configId);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, previous);
    const EGLContext shareWith = shares == Shares::WithProcessContext ? processContext : EGL_NO_CONTEXT;
    const EGLint configAttribs[] = {EGL_CONFIG_ID, configId, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (configId == 0 || !eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount < 1)
        config = nullptr;  // the process context was made without a config
    context = fxhost::createCoreContext(display, config, shareWith);
    if (context == EGL_NO_CONTEXT) context = nullptr;
}

HostContext::~HostContext() { destroy(); }

bool HostContext::makeCurrent() const {
    return context && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

void HostContext::destroy() {
    if (!context) return;
    if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    context = nullptr;
}

}  // namespace fxtest
