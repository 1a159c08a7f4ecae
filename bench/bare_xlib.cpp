// The floor for whole-process timings: a bare Xlib program that maps a
// 1280 x 960 window, puts one image of one colour into it, and puts an image
// of the other colour on every key: less work than showing a page cannot be.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 1;
    }
    constexpr int width = 1280;
    constexpr int height = 960;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | ExposureMask | StructureNotifyMask);
    XStoreName(display, window, "bare xlib");
    // The probe finds windows by their process.
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    const GC gc = DefaultGC(display, screen);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
    bool red = true;
    bool mapped = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            // No window manager gives it the focus, as SDL takes it for its own.
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            mapped = true;
        } else if (event.type == KeyPress) {
            red = !red;
        } else if (event.type != Expose) {
            continue;
        }
        if (!mapped) {
            continue;
        }
        for (auto& p : pixels) p = red ? 0xaa0000u : 0x00aa00u;
        XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
        XFlush(display);
    }
}
