#pragma once
// Which GL context is current on this thread, as the window system names it.

namespace fx {

// The current context's handle (WGL, EGL or GLX, whichever the host made it
// with), or null when none is current or it cannot be told.
const void* currentGlContext();

}  // namespace fx
