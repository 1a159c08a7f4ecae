// The screen expanded straight into the window surface, no GPU involved (a
// 640 x 350 picture of 16 colours gains nothing from one, and loading a GL
// driver costs most of the start-up time and a hundred megabytes);
// nearest-neighbour scaling, black around the box.
#include "display/window/blit.h"

#include "display/screen/scale.h"
#include "display/screen/screen.h"

namespace {

// The EGA colours as a surface of that format holds them.
void map_colours(const SDL_PixelFormat* format, uint32_t colours[16])
{
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = ega_palette[i];
        colours[i] = SDL_MapRGB(format, static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 8),
                                static_cast<Uint8>(c));
    }
}

// The screen into a 32-bit surface, each EGA colour as the word given.
void expand_into(SDL_Surface* surface, const uint32_t colours[16])
{
    const pixel_box box = box_4_3_px(surface->w, surface->h);
    if (box.width <= 0 || box.height <= 0) {
        return;
    }
    const SDL_Rect margins[4] = {
        {0, 0, surface->w, box.y},
        {0, box.y + box.height, surface->w, surface->h - box.y - box.height},
        {0, box.y, box.x, box.height},
        {box.x + box.width, box.y, surface->w - box.x - box.width, box.height},
    };
    SDL_FillRects(surface, margins, 4, colours[0]);
    const size_t pitch = static_cast<size_t>(surface->pitch) / sizeof(uint32_t);
    auto* pixels = static_cast<uint32_t*>(surface->pixels);
    scale_screen_colours(box.width, box.height, colours, pixels + static_cast<size_t>(box.y) * pitch + box.x, pitch);
}

}  // namespace

bool blit_screen(SDL_Surface* surface, const uint32_t map_entries[16])
{
    uint32_t colours[16];
    if (surface->format->BytesPerPixel == 4) {
        map_colours(surface->format, colours);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        expand_into(surface, colours);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        return true;
    }
    // A display of another depth: expanded at 32 bits, then converted by
    // SDL (15 and 16 bits: the nearest colour the display has), or, on an
    // 8-bit display, narrowed to the colour-map entries allocated for the
    // EGA colours.
    SDL_Surface* wide = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
    if (wide == nullptr) {
        return false;
    }
    if (surface->format->BytesPerPixel == 1) {
        expand_into(wide, map_entries);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        for (int y = 0; y < surface->h; ++y) {
            const auto* from = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(wide->pixels) +
                                                                 static_cast<size_t>(y) * static_cast<size_t>(wide->pitch));
            auto* to = static_cast<uint8_t*>(surface->pixels) +
                       static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
            for (int x = 0; x < surface->w; ++x) {
                to[x] = static_cast<uint8_t>(from[x]);
            }
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    } else {
        map_colours(wide->format, colours);
        expand_into(wide, colours);
        SDL_BlitSurface(wide, nullptr, surface, nullptr);
    }
    SDL_FreeSurface(wide);
    return true;
}
