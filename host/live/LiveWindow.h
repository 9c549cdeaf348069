#pragma once
// The window: GLFW with an OpenGL 4.1 core context, made current on this thread,
// and the GL entry points loaded.
#include <string>

struct GLFWwindow;

namespace fxlive {

// Null, with a message that says what to do, when there is no display to open
// a window on or no OpenGL 4.1 core context to be had.
GLFWwindow* openLiveWindow(int width, int height, const char* title, std::string* error);
// Destroys the window and its context.
void closeLiveWindow(GLFWwindow* window);

}  // namespace fxlive
