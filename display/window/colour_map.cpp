// The EGA colours as entries of an 8-bit X display's colour map.
#include "display/window/colour_map.h"

#include <SDL_syswm.h>

#include "display/screen/screen.h"
#include "display/window/xlib.h"

bool allocate_colour_map(SDL_Window* window, uint32_t entries[16])
{
    const xlib_calls* x = xlib();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (x == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (x->get_window_attributes(display, info.info.x11.window, &attributes) == 0) {
        return false;
    }
    // The default colour map where the window has the default visual, so
    // that the colours are right without a window manager installing a map
    // of ours.
    Colormap map = attributes.colormap;
    if (attributes.visual == DefaultVisual(display, DefaultScreen(display))) {
        map = DefaultColormap(display, DefaultScreen(display));
        x->set_window_colormap(display, info.info.x11.window, map);
    }
    for (int i = 0; i < 16; ++i) {
        XColor colour = {};
        colour.red = static_cast<unsigned short>((ega_palette[i] >> 16 & 0xff) * 0x101);
        colour.green = static_cast<unsigned short>((ega_palette[i] >> 8 & 0xff) * 0x101);
        colour.blue = static_cast<unsigned short>((ega_palette[i] & 0xff) * 0x101);
        if (x->alloc_color(display, map, &colour) == 0) {
            return false;
        }
        entries[i] = static_cast<uint32_t>(colour.pixel);
    }
    return true;
}
