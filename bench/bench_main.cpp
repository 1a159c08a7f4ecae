// In-process benchmarks, each beside the limit of the same work measured in
// the same run: drawing a page, showing the screen in the window, reading
// samples. scripts/bench turns the pairs into ratios.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "display/display.h"
#include "display/terminal/formats.h"
#include "display/screen/png.h"
#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "tests/page_geometry.h"
#include "viewer/viewer.h"

namespace {

const char* sample_path();

// The first page of the bench file, which the limit draws by other means.
std::vector<uint8_t> page_values()
{
    std::vector<uint8_t> values(1920);
    FILE* f = std::fopen(sample_path(), "rb");
    if (f != nullptr) {
        if (std::fread(values.data(), 1, values.size(), f) != values.size()) {
            values.assign(values.size(), 128);
        }
        std::fclose(f);
    }
    return values;
}

const char* sample_path()
{
    const char* path = std::getenv("TIRVEL_BENCH_FILE");
    return path != nullptr ? path : "/tmp/tirvel-bench-100mb.raw";
}

long file_size(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// The viewer's own page loop, with the samples from the bench file (noise),
// begun again before the file could run out.
void BM_draw_page(benchmark::State& state)
{
    const long size = file_size(sample_path());
    if (size < 1920 * 2) {
        state.SkipWithError("no sample file: set TIRVEL_BENCH_FILE");
        return;
    }
    const long pages = size / 1920 - 1;
    long drawn = pages;
    for (auto _ : state) {
        if (drawn == pages) {
            state.PauseTiming();
            open_samples(sample_path());
            drawn = 0;
            state.ResumeTiming();
        }
        clear_screen(0);
        draw_page();
        ++drawn;
        benchmark::DoNotOptimize(screen_pixels);
        benchmark::ClobberMemory();
    }
}
// Long enough repetitions that a page's few tens of microseconds are not one
// moment of a busy machine.
BENCHMARK(BM_draw_page)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// Bytes a terminal gets for one page, in each format at a few sizes (the
// page drawn from the bench file, as the viewer draws it): the time is the
// encoding's, the counters are the bytes, and for kitty the bare PNG's.
// Arguments: the format (0 kitty, 1 sixel, 2 half blocks in true colour, 3 in
// 256 colours) and the width in pixels (rows: 3/4 of it), or in cells for
// half blocks (24 rows for 80 columns, 60 for 200, 150 for 500).
void BM_page_bytes(benchmark::State& state)
{
    const int format = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    if (!open_samples(sample_path())) {
        state.SkipWithError("no sample file: set TIRVEL_BENCH_FILE");
        return;
    }
    clear_screen(0);
    draw_page();
    const bool half_blocks = format >= 2;
    const int height = half_blocks ? (width == 80 ? 24 : width == 200 ? 60 : 150) : width * 3 / 4;
    const int rows = half_blocks ? height * 2 : height;
    std::vector<uint8_t> scaled(static_cast<size_t>(width) * static_cast<size_t>(rows));
    scale_screen(&screen_pixels[0][0], width, rows, scaled.data());
    std::string out;
    for (auto _ : state) {
        out.clear();
        switch (format) {
        case 0:
            encode_kitty(scaled.data(), width, height, 1, &out);
            break;
        case 1:
            encode_sixel(scaled.data(), width, height, &out);
            break;
        case 2:
            encode_half_blocks(scaled.data(), width, height, 1, colours_truecolour, &out);
            break;
        default:
            encode_half_blocks(scaled.data(), width, height, 1, colours_256, &out);
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
    if (format == 0) {
        std::string png;
        encode_png(scaled.data(), width, height, &png);
        state.counters["png_bytes"] = static_cast<double>(png.size());
    }
}
BENCHMARK(BM_page_bytes)
    ->Args({0, 640})->Args({0, 1000})->Args({0, 1600})
    ->Args({1, 640})->Args({1, 1000})->Args({1, 1600})
    ->Args({2, 80})->Args({2, 200})->Args({2, 500})->Args({3, 500})
    ->Unit(benchmark::kMicrosecond);

// The limit: one memset of the screen and one store for each pixel the page's
// lines write (every pixel of the nine horizontal lines, and of each segment
// of the wave, overlaps included).
void BM_draw_page_limit(benchmark::State& state)
{
    const std::vector<uint8_t> values = page_values();
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> colours;
    size_t i = 0;
    for (const int c : strip_centres) {
        for (const int y : {c, c - guide_distance, c + guide_distance}) {
            for (int x = 0; x < 640; ++x) {
                offsets.push_back(static_cast<uint32_t>(y * 640 + x));
                colours.push_back(static_cast<uint8_t>(y == c ? centre_colour : guide_colour));
            }
        }
        int previous = c;
        for (int x = 0; x < 640; ++x) {
            const int y = c + expected_offset(values[i++]);
            const int lo = previous < y ? previous : y;
            const int hi = previous < y ? y : previous;
            for (int yy = lo; yy <= hi; ++yy) {
                offsets.push_back(static_cast<uint32_t>(yy * 640 + x));
                colours.push_back(wave_colour);
            }
            if (lo == hi && x > 0) {
                offsets.push_back(static_cast<uint32_t>(y * 640 + x - 1));  // a flat step covers two pixels
                colours.push_back(wave_colour);
            }
            previous = y;
        }
    }
    uint8_t* screen = &screen_pixels[0][0];
    for (auto _ : state) {
        std::memset(screen, 0, sizeof screen_pixels);
        for (size_t k = 0; k < offsets.size(); ++k) {
            screen[offsets[k]] = colours[k];
        }
        benchmark::DoNotOptimize(screen_pixels);
        benchmark::ClobberMemory();
    }
    state.counters["pixel_writes"] = static_cast<double>(offsets.size());
}
BENCHMARK(BM_draw_page_limit)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_next_sample(benchmark::State& state)
{
    const long size = file_size(sample_path());
    if (size <= 0) {
        state.SkipWithError("no sample file: set TIRVEL_BENCH_FILE");
        return;
    }
    for (auto _ : state) {
        open_samples(sample_path());
        unsigned sum = 0;
        for (long k = 0; k < size; ++k) {
            sum += next_sample();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_next_sample)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_next_sample_limit(benchmark::State& state)
{
    const long size = file_size(sample_path());
    if (size <= 0) {
        state.SkipWithError("no sample file: set TIRVEL_BENCH_FILE");
        return;
    }
    std::vector<char> memory(static_cast<size_t>(size));
    for (auto _ : state) {
        FILE* f = std::fopen(sample_path(), "rb");
        const size_t got = std::fread(memory.data(), 1, memory.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(memory.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_next_sample_limit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Showing the screen: palette indices expanded into the window and presented.
// write_text("") marks the screen changed and presents it.
void BM_present(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    set_title("bench");
    set_video_mode(16);
    open_samples(sample_path());
    draw_page();
    for (auto _ : state) {
        write_text("");
    }
    set_video_mode(-1);
}
BENCHMARK(BM_present)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The limit: SDL's own minimal present of a ready texture of the same size in
// a window of the same size.
void BM_present_limit(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr || SDL_Init(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_Window* window = SDL_CreateWindow("bench", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 350);
    std::vector<uint32_t> argb(640 * 350, 0xff00aa00u);
    SDL_Rect box = {0, 0, 1280, 960};
    for (auto _ : state) {
        SDL_UpdateTexture(texture, nullptr, argb.data(), 640 * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, &box);
        SDL_RenderPresent(renderer);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}
BENCHMARK(BM_present_limit)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
