// Times what a person sees: finds a process's window, sends keys with XTest
// and watches pixels of the window, all from one process so that the only
// clock is CLOCK_MONOTONIC (Python's time.monotonic). Commands on stdin, one
// answer line each:
//   find PID          -> "window ID WIDTH HEIGHT T" once it is mapped
//   pixel X Y RRGGBB  -> "T" once the window's pixel has that colour
//   nonblack          -> "T" once any pixel of the window is not black
//   key KEYSYM        -> "T" just after the press and release were sent
// Every wait gives up after 20 s with "timeout".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

Display* display;
Window target;
unsigned long target_pid;
Atom pid_atom;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int ignore_errors(Display*, XErrorEvent*)
{
    return 0;
}

bool window_of(Window w, unsigned long pid, Atom property, Window* found)
{
    Atom type;
    int format;
    unsigned long count;
    unsigned long after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        const unsigned long value = count == 1 ? *reinterpret_cast<unsigned long*>(data) : 0;
        XFree(data);
        XWindowAttributes attributes;
        if (value == pid && XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable) {
            *found = w;
            return true;
        }
    }
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &n)) {
        return false;
    }
    bool hit = false;
    for (unsigned int i = 0; i < n && !hit; ++i) {
        hit = window_of(children[i], pid, property, found);
    }
    if (children != nullptr) XFree(children);
    return hit;
}

void sleep_briefly()
{
    timespec t = {0, 300000};
    nanosleep(&t, nullptr);
}

// SDL replaces its first window when it attaches an OpenGL renderer: a read
// that fails looks for the process's window again.
void find_again()
{
    Window found;
    if (window_of(DefaultRootWindow(display), target_pid, pid_atom, &found)) {
        target = found;
    }
}

unsigned long pixel_at(int x, int y, bool* ok)
{
    XImage* image = XGetImage(display, target, x, y, 1, 1, AllPlanes, ZPixmap);
    *ok = image != nullptr;
    if (image == nullptr) {
        find_again();
        return 0;
    }
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

bool any_lit()
{
    XWindowAttributes attributes;
    XImage* image = nullptr;
    if (XGetWindowAttributes(display, target, &attributes)) {
        image = XGetImage(display, target, 0, 0, static_cast<unsigned>(attributes.width),
                          static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    }
    if (image == nullptr) {
        find_again();
        return false;
    }
    bool lit = false;
    for (int y = 0; y < attributes.height && !lit; y += 2) {
        for (int x = 0; x < attributes.width && !lit; x += 2) {
            lit = (XGetPixel(image, x, y) & 0xffffff) != 0;
        }
    }
    XDestroyImage(image);
    return lit;
}

}  // namespace

int main()
{
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "window_probe: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        const double deadline = now() + 20;
        bool done = false;
        if (command == "find") {
            words >> target_pid;
            XWindowAttributes a;
            while (!done && now() < deadline) {
                done = window_of(DefaultRootWindow(display), target_pid, pid_atom, &target) &&
                       XGetWindowAttributes(display, target, &a);
                if (!done) sleep_briefly();
            }
            if (done) {
                std::printf("window %lu %d %d %.6f\n", target, a.width, a.height, now());
            }
        } else if (command == "pixel") {
            int x = 0;
            int y = 0;
            std::string colour;
            words >> x >> y >> colour;
            const unsigned long wanted = std::strtoul(colour.c_str(), nullptr, 16);
            while (!done && now() < deadline) {
                bool ok = false;
                done = pixel_at(x, y, &ok) == wanted && ok;
                if (!done) sleep_briefly();
            }
            if (done) std::printf("%.6f\n", now());
        } else if (command == "nonblack") {
            while (!done && now() < deadline) {
                done = any_lit();
                if (!done) sleep_briefly();
            }
            if (done) std::printf("%.6f\n", now());
        } else if (command == "key") {
            std::string name;
            words >> name;
            const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            XFlush(display);
            std::printf("%.6f\n", now());
            done = true;
        }
        if (!done) std::printf("timeout\n");
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
