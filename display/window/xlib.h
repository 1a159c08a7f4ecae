// What the window asks of Xlib itself, beside SDL: the libX11 that SDL loads
// too, opened once, with the one list of the calls taken from it; X errors
// turned into the run's end; the server's visuals where SDL cannot draw into
// its default one.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Every Xlib call the window back end makes, by Xlib's own declarations.
struct xlib_calls {
    decltype(&XSetErrorHandler) set_error_handler;
    decltype(&XSetIOErrorHandler) set_io_error_handler;
    decltype(&XOpenDisplay) open_display;
    decltype(&XCloseDisplay) close_display;
    decltype(&XGetVisualInfo) get_visual_info;
    decltype(&XFree) free;
    decltype(&XGetWindowAttributes) get_window_attributes;
    decltype(&XSetWindowColormap) set_window_colormap;
    decltype(&XAllocColor) alloc_color;
};

// The calls, loaded on first use; null where libX11 (or one of them) is
// missing: then there is no X11 to talk to.
const xlib_calls* xlib();

// Sets Xlib's error handlers, before SDL starts (SDL keeps the handler it
// finds and puts it back when it shuts down, which is exactly when a late
// error is read): an error about the watched window marks it lost, others are
// ignored; a lost connection ends the run with status 0.
void xlib_handle_errors();
// The X window whose errors mean it was destroyed from outside; 0 for none.
void xlib_watch_window(unsigned long window);
// True once an X error said that the watched window is gone.
bool xlib_window_lost();

// A visual SDL can draw into, from the server's list, for a server whose
// default visual it cannot (30 bits, 8 bits); 0 when there is none.
unsigned long xlib_usable_visual();
