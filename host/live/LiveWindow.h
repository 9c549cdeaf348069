#pragma once
// The window: GLFW with an OpenGL 4.1 core context, made current on this thread,
// and the GL entry points loaded; full screen on the monitor it is on; and, on
// X11, a window destroyed by another program ends the run like a close.
#include "host/live/WindowSize.h"

#include <string>

struct GLFWwindow;

namespace fxlive {

// The smallest window: the panel and a usable output beside it.
constexpr int kMinWindowWidth = 640;
constexpr int kMinWindowHeight = 360;

// A window of firstWindowSize for `layout` on the primary monitor's work area
// (the layout's area is filled in here), placed inside that area. Null, with a
// message that says what to do, when there is no display to open a window on or
// no OpenGL 4.1 core context to be had.
GLFWwindow* openLiveWindow(WindowLayout layout, const char* title, std::string* error);
// Destroys the window and its context.
void closeLiveWindow(GLFWwindow* window);

// True once the window system has taken the window away (another program
// destroyed it): the caller ends as if it had been closed.
bool liveWindowLost();

// Between the window and full screen on the monitor the window is on (mostly),
// at that monitor's mode; back in the window, its place and size are restored.
class FullScreen {
public:
    bool on() const { return isOn; }
    void set(GLFWwindow* window, bool fullScreen);

private:
    bool isOn = false;
    int windowed[4] = {0, 0, 0, 0};  // x, y, width, height
};

}  // namespace fxlive
