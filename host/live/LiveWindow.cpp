#include "host/live/LiveWindow.h"

#include "host/GlContext.h"

#include <GL/glew.h>
// GLFW after GLEW, which must come before any other GL header.
#include <GLFW/glfw3.h>
#if defined(__linux__)
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace fxlive {
namespace {

// GLFW reports the reason for a failure through this callback only.
std::string lastGlfwError;

void keepGlfwError(int, const char* description) { lastGlfwError = description ? description : ""; }

bool hasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::atomic<bool> windowLost{false};

#if defined(__linux__)
// Xlib's default handler prints the error and exits the process with status 1;
// the one error a live window meets in use is its own window gone, destroyed by
// another program (a window manager's kill, xdotool): it then ends the run.
// Errors about anything else are left to the default handler.
::Window watchedWindow = 0;
GLXWindow watchedDrawable = 0;  // the window's GLX drawable, a resource of its own
XErrorHandler defaultXErrorHandler = nullptr;

int onXError(Display* display, XErrorEvent* event) {
    const XID about = event->resourceid;
    if (watchedWindow != 0 && (about == watchedWindow || (watchedDrawable != 0 && about == watchedDrawable) ||
                               windowLost)) {
        windowLost = true;
        return 0;
    }
    return defaultXErrorHandler ? defaultXErrorHandler(display, event) : 0;
}

void watchForLoss(GLFWwindow* window) {
    if (!glfwGetX11Display()) return;  // not on X11
    watchedWindow = glfwGetX11Window(window);
    watchedDrawable = glfwGetGLXWindow(window);
    XErrorHandler previous = XSetErrorHandler(onXError);
    if (previous != onXError) defaultXErrorHandler = previous;
}
#else
void watchForLoss(GLFWwindow*) {}
#endif

}  // namespace

GLFWwindow* openLiveWindow(WindowLayout layout, const char* title, std::string* error) {
    glfwSetErrorCallback(keepGlfwError);
    if (!glfwInit()) {
        if (!hasEnvironment("DISPLAY") && !hasEnvironment("WAYLAND_DISPLAY"))
            *error =
                "no display to open a window on: neither DISPLAY (X11) nor WAYLAND_DISPLAY (Wayland) is set; "
                "run it on a desktop, or under xvfb-run for a virtual X display";
        else
            *error = "cannot connect to the display (DISPLAY/WAYLAND_DISPLAY): " + lastGlfwError;
        return nullptr;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // The screen less its panels and docks, as the window manager keeps them free.
    int areaX = 0, areaY = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        glfwGetMonitorWorkarea(monitor, &areaX, &areaY, &layout.areaWidth, &layout.areaHeight);
    const WindowSize size = firstWindowSize(layout);
    GLFWwindow* window = glfwCreateWindow(size.width, size.height, title, nullptr, nullptr);
    if (!window) {
        *error = "this display offers no OpenGL 4.1 core context, which the effect needs (" + lastGlfwError + ")";
        return nullptr;
    }
    if (layout.areaWidth > 0) glfwSetWindowPos(window, areaX, areaY);
    glfwMakeContextCurrent(window);
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < 41 || !fxhost::ensureGlew()) {
        *error = "the OpenGL context is version " + std::to_string(major) + "." + std::to_string(minor) +
                 "; the effect needs OpenGL 4.1 core";
        closeLiveWindow(window);
        return nullptr;
    }
    glfwSwapInterval(1);  // the display's rate
    glfwSetWindowSizeLimits(window, kMinWindowWidth, kMinWindowHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
    watchForLoss(window);
    return window;
}

bool liveWindowLost() { return windowLost; }

void FullScreen::set(GLFWwindow* window, bool fullScreen) {
    if (fullScreen == isOn) return;
    if (!fullScreen) {
        glfwSetWindowMonitor(window, nullptr, windowed[0], windowed[1], windowed[2], windowed[3], GLFW_DONT_CARE);
        isOn = false;
        return;
    }
    glfwGetWindowPos(window, &windowed[0], &windowed[1]);
    glfwGetWindowSize(window, &windowed[2], &windowed[3]);
    // The monitor that holds most of the window.
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    GLFWmonitor* best = glfwGetPrimaryMonitor();
    long bestArea = -1;
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        int x = 0, y = 0;
        glfwGetMonitorPos(monitors[i], &x, &y);
        if (!mode) continue;
        const long w = std::max(0, std::min(x + mode->width, windowed[0] + windowed[2]) - std::max(x, windowed[0]));
        const long h = std::max(0, std::min(y + mode->height, windowed[1] + windowed[3]) - std::max(y, windowed[1]));
        if (w * h > bestArea) {
            bestArea = w * h;
            best = monitors[i];
        }
    }
    const GLFWvidmode* mode = best ? glfwGetVideoMode(best) : nullptr;
    if (!mode) return;
    glfwSetWindowMonitor(window, best, 0, 0, mode->width, mode->height, mode->refreshRate);
    isOn = true;
}

void closeLiveWindow(GLFWwindow* window) {
    // GLFW itself stays up until the process ends: terminating it closes the X
    // connection, which unloads Mesa's driver with blocks that LeakSanitizer then
    // reports without a name, as it does for an EGL display torn down at exit.
    if (window) glfwDestroyWindow(window);
}

}  // namespace fxlive
