#pragma once
// A headless OpenGL 4.1 core context: EGL on Mesa's surfaceless platform, no
// window and no X server; on Windows WGL on a hidden window (GlContextWgl.cpp).
// Framebuffer 0 is unusable there, so hosts render into framebuffers of their own.

namespace fxhost {

// Creates the process's context on first call and makes it current on the calling
// thread; later calls only make it current. One context per process: it is never
// destroyed (tearing EGL down at exit upsets LeakSanitizer). Returns false, with
// the reason in *error, when no context can be had.
bool ensureGlContext(const char** error = nullptr);

// Makes a context of the calling thread's own current: created on the thread's
// first call, from the same display, sharing nothing with the others, and, like
// the process's context, never destroyed. For hosts that render on several
// threads at once.
bool ensureThreadGlContext(const char** error = nullptr);

// Loads the GL entry points through GLEW (once). Debian's GLEW is a GLX build that
// reports "no GLX display" on EGL after loading everything; that is accepted when
// OpenGL 4.1 is there.
bool ensureGlew();

}  // namespace fxhost
