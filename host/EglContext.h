#pragma once
// How every EGL context of the hosts and their tests is made: desktop OpenGL 4.1
// core on a display that is already initialised (GlContext.cpp holds the
// process's). EGL only; any thread, which gets the desktop GL API bound.
#include <EGL/egl.h>

namespace fxhost {

// A context of `config` (null where EGL_KHR_no_config_context allows none) that
// shares objects with `shareWith` (EGL_NO_CONTEXT: with nothing); EGL_NO_CONTEXT
// when it cannot be made.
EGLContext createCoreContext(EGLDisplay display, EGLConfig config, EGLContext shareWith);

}  // namespace fxhost
