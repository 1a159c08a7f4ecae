// The web page's platform, its only back end. The worker holds the run; the page holds the canvas
// and the keys. Each changed screen is scaled here to the largest 4:3 box of
// the canvas (in device pixels, whole pixels, reduced without losing lines
// when small), expanded to RGBA and handed to the page with the box's place,
// so that the page only has to put the pixels where it is told.
#include "display/platform.h"

#include <emscripten.h>

#include <cstdio>
#include <vector>

#include "display/screen/scale.h"
#include "display/screen/screen.h"
#include "display/web/web_keys.h"

namespace {

// A screen a frame: at most one picture each 1/60 s goes to the page, so
// that a burst of keys is worked off rather than drawn page by page.
constexpr double frame_ms = 1000.0 / 60.0;

bool open_now;
uint32_t shown_version;
double shown_at = -1e9;
bool needs_present;
int canvas_width;   // device pixels, as the page last said
int canvas_height;

}  // namespace

// The page keeps no console of its own: standard output goes below the picture.
void console_startup() {}
void console_restore() {}
void console_key_mode() {}
void console_text_written(const char*) {}

// The page's events, queued in the worker's script: keys and resizes.
EM_JS(int, queued_events, (), { return Module.tirvelEvents.length; });

// Waits for an event, or ms milliseconds when ms is not negative.
EM_ASYNC_JS(void, wait_for_event, (int ms), { await Module.tirvelNextEvent(ms); });

EM_JS(double, now_ms, (), { return performance.now(); });

EM_JS(void, send_opened, (), { postMessage({type: "opened"}); });

// The worker's linked file (worker.js): whether name is it, its opening (0:
// it cannot be opened, 1: a stream, 2: mounted, read by ranges), and a
// stream's next bytes (0 at the end, -1 when the body failed).
EM_JS(int, is_streamed, (const char* name), {
    return tirvelStream !== null && tirvelStream.name === UTF8ToString(name) ? 1 : 0;
});
EM_ASYNC_JS(int, stream_open, (), { return await tirvelStreamOpen(); });
EM_ASYNC_JS(int, stream_take, (char* buffer, int size), {
    const bytes = await tirvelStreamTake(size);
    if (bytes === undefined) {
        return -1;
    }
    if (bytes === null) {
        return 0;
    }
    HEAPU8.set(bytes, buffer);
    return bytes.length;
});

// Takes the first queued event: 1 for a key (its code and key text written
// out, up to size bytes), 2 for a resize (the canvas size written out).
EM_JS(int, take_event, (char* code, char* key, int size, int* shift, int* width, int* height), {
    const event = Module.tirvelEvents.shift();
    if (event.type === "key") {
        Module.tirvelKeysTaken = (Module.tirvelKeysTaken || 0) + 1;
        stringToUTF8(event.code, code, size);
        stringToUTF8(event.key, key, size);
        HEAP32[shift >> 2] = event.shift ? 1 : 0;
        return 1;
    }
    HEAP32[width >> 2] = event.width;
    HEAP32[height >> 2] = event.height;
    return 2;
});

EM_JS(void, canvas_size, (int* width, int* height), {
    HEAP32[width >> 2] = Module.tirvelCanvas.width;
    HEAP32[height >> 2] = Module.tirvelCanvas.height;
});

// The screen as it was at the end, for the page to have shown again after
// the run (a resize then needs the screen, not the frame).
EM_JS(void, send_last_screen, (const uint8_t* indices, int size), {
    const pixels = HEAPU8.slice(indices, indices + size);
    postMessage({type: "screen", pixels: pixels.buffer}, [pixels.buffer]);
});

EM_JS(void, send_frame, (const uint8_t* rgba, int x, int y, int width, int height, int canvas_w, int canvas_h), {
    const pixels = HEAPU8.slice(rgba, rgba + width * height * 4);
    postMessage({type: "frame", x: x, y: y, width: width, height: height, canvasWidth: canvas_w,
                 canvasHeight: canvas_h, pixels: pixels.buffer}, [pixels.buffer]);
});

namespace {

// The EGA colours as RGBA bytes in memory (little-endian words).
void rgba_colours(uint32_t colours[16])
{
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = ega_palette[i];
        colours[i] = 0xff000000u | (c & 0xff) << 16 | (c & 0xff00) | (c >> 16 & 0xff);
    }
}

void show_screen()
{
    static std::vector<uint32_t> rgba;
    shown_version = screen_version();
    needs_present = false;
    shown_at = now_ms();
    const pixel_box box = box_4_3_px(canvas_width, canvas_height);
    if (box.width < 4 || box.height < 3) {
        return;
    }
    uint32_t colours[16];
    rgba_colours(colours);
    rgba.resize(static_cast<size_t>(box.width) * static_cast<size_t>(box.height));
    scale_screen_colours(box.width, box.height, colours, rgba.data(), static_cast<size_t>(box.width));
    send_frame(reinterpret_cast<const uint8_t*>(rgba.data()), box.x, box.y, box.width, box.height, canvas_width,
               canvas_height);
}

ssize_t read_stream(void*, char* buffer, size_t size)
{
    const int most = size > (1u << 20) ? (1 << 20) : static_cast<int>(size);
    const int got = stream_take(buffer, most);
    return got < 0 ? -1 : got;
}

}  // namespace

// The sample file's open: the file the page links to on its server is read
// through the worker (a failed request, or a page, is a file that cannot be
// opened), as a stream or, where the server serves ranges, as a file of the
// worker's file system; any other is a file of that file system.
FILE* web_fopen(const char* name, const char* mode)
{
    if (!is_streamed(name)) {
        return std::fopen(name, mode);
    }
    const int opened = stream_open();
    if (opened == 0) {
        return nullptr;
    }
    if (opened == 2) {
        return std::fopen(name, mode);
    }
    cookie_io_functions_t io = {};
    io.read = read_stream;
    return fopencookie(nullptr, "rb", io);
}

bool back_end_open(const char* title)
{
    (void)title;  // the page names the file itself
    send_opened();
    canvas_size(&canvas_width, &canvas_height);
    open_now = true;
    needs_present = true;
    return true;
}

void back_end_present()
{
    if (open_now && (needs_present || screen_version() != shown_version)) {
        show_screen();
    }
}

// Before the graphics mode (the usage text, a file that cannot be opened) the
// page gives keys all the same.
bool back_end_wait_key(key_codes* key)
{
    char code[64];
    char text[64];
    for (;;) {
        // Keys already queued are taken without showing the pages between,
        // and a page shown a moment ago is not followed by another within
        // the same frame unless no key comes meanwhile.
        while (queued_events() == 0) {
            const double since = now_ms() - shown_at;
            const bool due = needs_present || screen_version() != shown_version;
            if (due && since < frame_ms) {
                wait_for_event(static_cast<int>(frame_ms - since) + 1);
                continue;
            }
            back_end_present();
            wait_for_event(-1);
        }
        int shift = 0;
        int width = 0;
        int height = 0;
        if (take_event(code, text, sizeof code, &shift, &width, &height) == 2) {
            canvas_width = width;
            canvas_height = height;
            needs_present = true;
            continue;
        }
        if (translate_web_key(code, text, shift != 0, key)) {
            return true;
        }
    }
}

void back_end_place_text() {}

void back_end_close()
{
    if (open_now) {
        send_last_screen(&screen_pixels[0][0], screen_width * screen_height);
    }
    open_now = false;
}

// For a worker that runs no viewer: the page writes a screen it kept at
// tirvel_screen_address() and asks for it at a canvas size, and gets the
// frame the run would have sent.
extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* tirvel_screen_address()
{
    return &screen_pixels[0][0];
}

extern "C" EMSCRIPTEN_KEEPALIVE void tirvel_redraw(int width, int height)
{
    canvas_width = width;
    canvas_height = height;
    show_screen();
}
