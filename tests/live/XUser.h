#pragma once
// A user at an X display, as another program on it: finds a window by its title,
// types keys into it through the XTEST extension, destroys it the way a window
// manager's kill does, and reads its size.
#include <chrono>
#include <string>

struct _XDisplay;

namespace fxtest {

// Xlib's own types, named here without its header, whose macros clash with GoogleTest's.
using XWindow = unsigned long;
using XKeySym = unsigned long;

class XUser {
public:
    XUser();  // the display named by DISPLAY
    ~XUser();
    XUser(const XUser&) = delete;
    XUser& operator=(const XUser&) = delete;

    bool connected() const { return display != nullptr; }

    // A window with this title, waiting up to `patience` for it to appear; 0 when none did.
    XWindow waitForWindow(const std::string& title, std::chrono::seconds patience);
    // Gives the window the keyboard focus and presses and releases the key.
    void press(XWindow window, XKeySym key);
    // As another program does it: the owner finds its window gone.
    void destroy(XWindow window);
    // The window's size; false when it is gone.
    bool size(XWindow window, int* width, int* height);

private:
    _XDisplay* display = nullptr;
};

}  // namespace fxtest
