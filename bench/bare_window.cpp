// A baseline for whole-process timings: a bare SDL program that opens a
// window of the viewer's size, presents one frame, and presents a frame of the
// other colour on every key, as little work as showing a page can be with
// SDL. With the argument "software" it takes SDL's software path (no GPU
// driver), else SDL's default renderer.
#include <SDL.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "software") == 0) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                   SDL_TEXTUREACCESS_STREAMING, 640, 350)
                                               : nullptr;
    if (texture == nullptr) {
        return 1;
    }
    std::vector<uint32_t> argb(640 * 350);
    bool red = true;
    for (;;) {
        for (auto& p : argb) p = red ? 0xffaa0000u : 0xff00aa00u;
        SDL_UpdateTexture(texture, nullptr, argb.data(), 640 * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SDL_Event event;
        do {
            if (SDL_WaitEvent(&event) == 0 || event.type == SDL_QUIT) {
                SDL_Quit();
                return 0;
            }
        } while (event.type != SDL_KEYDOWN);
        red = !red;
    }
}
