// Xlib stays in this file: its macros (None, Bool, Status) clash with the test framework's names.
#include "tests/shell/x11_pointer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tavelo::testing {
namespace {

// Finds the window of one process on the X display and plays a right click into it.
// `right_click_in_window_of` opens a connection of its own, asks `shown_window_of` for the window,
// turns window coordinates into root ones and sends the fake events. Ownership is judged by the
// process id that a window carries as a property.
bool owned_by(Display* display, Window window, pid_t pid) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool owned = false;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1)
        owned = *reinterpret_cast<const unsigned long*>(data) == static_cast<unsigned long>(pid);
    if (data) XFree(data);
    return owned;
}

// The shown top-level window of `pid` (GTK's hidden client leader carries the pid too).
Window shown_window_of(Display* display, pid_t pid) {
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    // Children of the root come bottom to top in stacking order, so with two shown windows the
    // lower one is taken.
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (owned_by(display, children[i], pid) && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

bool right_click_in_window_of(pid_t pid, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool clicked = false;
    if (Window window = shown_window_of(display, pid)) {
        int root_x = 0, root_y = 0;
        Window child = 0;
        // XTest moves the pointer in root coordinates, so the window's own place on the screen is
        // added first.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
        XTestFakeMotionEvent(display, -1, root_x, root_y, 0);
        XTestFakeButtonEvent(display, 3, True, 0);
        XTestFakeButtonEvent(display, 3, False, 0);
        // Waits until the server has processed the queued events before the connection is closed.
        XSync(display, False);
        clicked = true;
    }
    XCloseDisplay(display);
    return clicked;
}

}  // namespace tavelo::testing
