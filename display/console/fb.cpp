// The Linux framebuffer device: its visible area mapped, its pixel format
// read from the device, the page kept in a copy so that it can be shown
// again at once when the VT is back.
#include "display/console/fb.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "display/screen/screen.h"

namespace {

// Opening maps the device's memory, notes where the visible rows start and gives the caller the
// copy to draw into, with the colours already in the device's words. Showing moves that copy to
// the device row by row. Closing puts the shared state back to its empty values, and the null map
// then makes showing do nothing.
struct fb_state {
    int fd = -1;
    uint8_t* map = nullptr;
    size_t map_size = 0;
    uint8_t* visible = nullptr;  // the first visible row
    size_t line_bytes = 0;
    size_t row_bytes = 0;  // of the visible width
    int height = 0;
};

fb_state fb;
// The opened surface's pixels point straight into this buffer, so it must not be resized while
// that surface is in use.
std::vector<uint32_t> copy;

// Scales an 8-bit intensity to the field's width, keeping its top bits: 255 for a field of length
// 5 at offset 11 becomes 31, then 0xf800.
uint32_t channel(uint32_t value8, const fb_bitfield& field)
{
    const uint32_t value = field.length >= 8 ? value8 << (field.length - 8) : value8 >> (8 - field.length);
    return value << field.offset;
}

fb_found open_fb(console_surface* surface)
{
    fb.fd = open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fb.fd < 0) {
        return errno == ENOENT || errno == ENXIO || errno == ENODEV ? fb_absent : fb_no_access;
    }
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = {};
    if (ioctl(fb.fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fb.fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        return fb_unsupported;
    }
    if (var.bits_per_pixel != 32 || fix.type != FB_TYPE_PACKED_PIXELS || fix.visual != FB_VISUAL_TRUECOLOR ||
        var.red.length == 0 || var.red.length > 8 || var.green.length > 8 || var.blue.length > 8) {
        return fb_unsupported;
    }
    // The visible rows can start further down: with yoffset 768, yres 768 and lines of 4096 bytes
    // they end at byte 6291456, which must not pass smem_len.
    const size_t visible_end = (static_cast<size_t>(var.yoffset) + var.yres) * fix.line_length;
    if (visible_end > fix.smem_len || static_cast<size_t>(var.xres) * 4 > fix.line_length) {
        return fb_unsupported;
    }
    void* map = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb.fd, 0);
    if (map == MAP_FAILED) {
        return fb_unsupported;
    }
    fb.map = static_cast<uint8_t*>(map);
    fb.map_size = fix.smem_len;
    fb.line_bytes = fix.line_length;
    fb.row_bytes = static_cast<size_t>(var.xres) * 4;
    fb.height = static_cast<int>(var.yres);
    fb.visible = fb.map + static_cast<size_t>(var.yoffset) * fix.line_length + static_cast<size_t>(var.xoffset) * 4;
    copy.assign(static_cast<size_t>(var.xres) * var.yres, 0);
    surface->pixels = copy.data();
    surface->width = static_cast<int>(var.xres);
    surface->height = fb.height;
    surface->pitch = var.xres;
    for (int i = 0; i < 16; ++i) {
        const uint32_t c = ega_palette[i];
        surface->colours[i] = channel(c >> 16 & 255, var.red) | channel(c >> 8 & 255, var.green) |
                              channel(c & 255, var.blue);
    }
    return fb_ready;
}

}  // namespace

fb_found fb_open(console_surface* surface)
{
    const fb_found found = open_fb(surface);
    if (found != fb_ready) {
        // A failed check in open_fb returns with the descriptor still open; it is released here.
        fb_close();
    }
    return found;
}

void fb_show()
{
    if (fb.map == nullptr) {
        return;
    }
    for (int y = 0; y < fb.height; ++y) {
        // Device lines may be longer than the visible width, so the two sides step differently:
        // line_bytes there, row_bytes / 4 words in the packed copy.
        std::memcpy(fb.visible + static_cast<size_t>(y) * fb.line_bytes,
                    copy.data() + static_cast<size_t>(y) * (fb.row_bytes / 4), fb.row_bytes);
    }
}

void fb_close()
{
    if (fb.map != nullptr) {
        munmap(fb.map, fb.map_size);
    }
    if (fb.fd >= 0) {
        close(fb.fd);
    }
    fb = fb_state{};
}
