#include "tests/live/XUser.h"

#include "tests/fx/Eventually.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>


namespace fxtest {
namespace {

// How often the X server is asked again: each poll is a round trip (or several),
// which a busy server answers late.
constexpr std::chrono::milliseconds kXPoll{50};

// Errors about windows that went away meanwhile are expected here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

Window findWindow(Display* display, Window under, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, under, &name) && name) {
        const bool found = title == name;
        XFree(name);
        if (found) return under;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = findWindow(display, children[i], title);
    if (children) XFree(children);
    return found;
}

}  // namespace

// A loaded X server can turn a connection away for a moment (the window tests'
// own fxlive processes come and go on it): the connection is tried again.
XUser::XUser() {
    eventually([this] { return (display = XOpenDisplay(nullptr)) != nullptr; }, std::chrono::seconds(10), kXPoll);
    if (display) XSetErrorHandler(ignoreErrors);
}

XUser::~XUser() {
    if (display) XCloseDisplay(display);
}

// The window is another process's: the window tree is polled, as nothing tells
// this client when it appears.
XWindow XUser::waitForWindow(const std::string& title, std::chrono::seconds patience) {
    Window found = 0;
    eventually(
        [&] {
            XWindowAttributes attributes;
            const Window window = findWindow(display, DefaultRootWindow(display), title);
            if (window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
                found = window;
            return found != 0;
        },
        patience, kXPoll);
    return found;
}

void XUser::press(XWindow window, XKeySym key) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void XUser::destroy(XWindow window) {
    XDestroyWindow(display, window);
    XSync(display, False);
}

bool XUser::size(XWindow window, int* width, int* height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

}  // namespace fxtest
