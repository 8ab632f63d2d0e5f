// Xlib stays in this file: its macros (None, Bool, Status) clash with the test framework's names.
#include "tests/shell/x11_window_icons.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tavelo::testing {
namespace {

// The CARDINAL list of `property` on `window`; empty when it has none.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    // The length counts 32-bit units, so up to 4,194,304 values are read. A property of another
    // type gives a count of zero, hence an empty list.
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1 << 22, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
        out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
}

// Looks through the root's children for windows of `pid` and takes the icons of the first one that
// yields some.
std::map<unsigned long, std::vector<unsigned long>> window_icons(Display* display, pid_t pid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::map<unsigned long, std::vector<unsigned long>> icons;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return icons;
    for (unsigned int i = 0; i < count && icons.empty(); ++i) {
        auto owner = cardinals(display, children[i], "_NET_WM_PID");
        // A window without a process id gives an empty list and is passed over like one of another
        // process.
        if (owner.size() != 1 || owner[0] != static_cast<unsigned long>(pid)) continue;
        auto list = cardinals(display, children[i], "_NET_WM_ICON");
        // Icons lie one after another, each as width, height and then its pixels. A 16 by 16 icon
        // takes 2 + 256 = 258 values, so the next header is at index 258.
        for (std::size_t at = 0; at + 2 <= list.size();) {
            const unsigned long width = list[at], height = list[at + 1];
            // Stops at a non-square icon or one whose pixels would run past the list, and keeps
            // the icons already read. The map has one key per icon, which is enough only for
            // squares.
            if (width != height || at + 2 + width * height > list.size()) break;
            icons[width].assign(list.begin() + at + 2, list.begin() + at + 2 + width * height);
            at += 2 + width * height;
        }
    }
    if (children) XFree(children);
    return icons;
}

std::vector<std::string> window_titles(Display* display, pid_t pid) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<std::string> titles;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return titles;
    // Unlike the icon search, this goes on after a match, so a process with two shown windows
    // gives two titles.
    for (unsigned int i = 0; i < count; ++i) {
        auto owner = cardinals(display, children[i], "_NET_WM_PID");
        if (owner.size() != 1 || owner[0] != static_cast<unsigned long>(pid)) continue;
        // GTK's hidden client leader window carries the program name as its title: only shown windows count.
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) titles.emplace_back(name);
        // The name is Xlib's memory; the string above holds a copy.
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return titles;
}

}  // namespace

// A display that cannot be opened gives the same empty answer as a process with no shown window,
// so callers can poll.
std::vector<std::string> window_titles_of(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    auto titles = window_titles(display, pid);
    XCloseDisplay(display);
    return titles;
}

std::map<unsigned long, std::vector<unsigned long>> window_icons_of(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    auto icons = window_icons(display, pid);
    XCloseDisplay(display);
    return icons;
}

}  // namespace tavelo::testing
