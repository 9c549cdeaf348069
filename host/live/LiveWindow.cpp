#include "host/live/LiveWindow.h"

#include "host/GlContext.h"

#include <GL/glew.h>
// GLFW after GLEW, which must come before any other GL header.
#include <GLFW/glfw3.h>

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

}  // namespace

GLFWwindow* openLiveWindow(int width, int height, const char* title, std::string* error) {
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
    GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window) {
        *error = "this display offers no OpenGL 4.1 core context, which the effect needs (" + lastGlfwError + ")";
        return nullptr;
    }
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
    return window;
}

void closeLiveWindow(GLFWwindow* window) {
    // GLFW itself stays up until the process ends: terminating it closes the X
    // connection, which unloads Mesa's driver with blocks that LeakSanitizer then
    // reports without a name, as it does for an EGL display torn down at exit.
    if (window) glfwDestroyWindow(window);
}

}  // namespace fxlive
