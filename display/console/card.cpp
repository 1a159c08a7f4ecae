// The console's screen through libdrm: the connector that shows the
// console, its CRTC and current mode, a dumb buffer of that mode as the
// framebuffer. The mode is never changed: the page goes into the console's
// own resolution, and the console's framebuffer comes back on every way out.
#include "display/console/card.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "display/screen/screen.h"

namespace {

// Owned by card_open and card_close; the signal handlers only read it.
struct card_state {
    int fd = -1;
    uint32_t connector = 0;
    uint32_t crtc = 0;
    // The CRTC as found: the console's framebuffer, its place and mode.
    drmModeModeInfo mode = {};
    uint32_t found_fb = 0;
    uint32_t found_x = 0;
    uint32_t found_y = 0;
    // Ours: the dumb buffer and the framebuffer made of it.
    uint32_t handle = 0;
    uint32_t fb = 0;
    void* map = MAP_FAILED;
    size_t map_size = 0;
};

card_state card;

// The connector that shows something now, and the CRTC that drives it.
bool find_output(int fd, drmModeRes* resources)
{
    for (int i = 0; i < resources->count_connectors; ++i) {
        drmModeConnector* connector = drmModeGetConnector(fd, resources->connectors[i]);
        if (connector == nullptr) {
            continue;
        }
        uint32_t crtc_id = 0;
        if (connector->connection == DRM_MODE_CONNECTED && connector->encoder_id != 0) {
            drmModeEncoder* encoder = drmModeGetEncoder(fd, connector->encoder_id);
            if (encoder != nullptr) {
                crtc_id = encoder->crtc_id;
                drmModeFreeEncoder(encoder);
            }
        }
        const uint32_t connector_id = connector->connector_id;
        drmModeFreeConnector(connector);
        if (crtc_id == 0) {
            continue;
        }
        drmModeCrtc* crtc = drmModeGetCrtc(fd, crtc_id);
        if (crtc == nullptr) {
            continue;
        }
        const bool showing = crtc->mode_valid != 0;
        if (showing) {
            card.connector = connector_id;
            card.crtc = crtc_id;
            card.mode = crtc->mode;
            card.found_fb = crtc->buffer_id;
            card.found_x = crtc->x;
            card.found_y = crtc->y;
        }
        drmModeFreeCrtc(crtc);
        if (showing) {
            return true;
        }
    }
    return false;
}

card_found make_buffer(console_surface* surface)
{
    const uint32_t width = card.mode.hdisplay;
    const uint32_t height = card.mode.vdisplay;
    uint32_t pitch = 0;
    uint64_t size = 0;
    if (drmModeCreateDumbBuffer(card.fd, width, height, 32, 0, &card.handle, &pitch, &size) != 0) {
        return card_no_buffer;
    }
    uint64_t offset = 0;
    if (drmModeAddFB(card.fd, width, height, 24, 32, pitch, card.handle, &card.fb) != 0 ||
        drmModeMapDumbBuffer(card.fd, card.handle, &offset) != 0) {
        return card_no_buffer;
    }
    card.map_size = static_cast<size_t>(size);
    card.map = mmap(nullptr, card.map_size, PROT_READ | PROT_WRITE, MAP_SHARED, card.fd, static_cast<off_t>(offset));
    if (card.map == MAP_FAILED) {
        return card_no_buffer;
    }
    surface->pixels = static_cast<uint32_t*>(card.map);
    surface->width = static_cast<int>(width);
    surface->height = static_cast<int>(height);
    surface->pitch = pitch / sizeof(uint32_t);
    // XRGB8888: the word is the colour itself.
    for (int i = 0; i < 16; ++i) {
        surface->colours[i] = ega_palette[i];
    }
    for (size_t i = 0; i < card.map_size / sizeof(uint32_t); ++i) {
        surface->pixels[i] = 0;
    }
    return card_ready;
}

card_found open_card(console_surface* surface)
{
    card.fd = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    if (card.fd < 0) {
        return errno == ENOENT || errno == ENXIO || errno == ENODEV ? card_absent : card_no_access;
    }
    // The first to open a card is its master; another (an X server, a
    // compositor) may hold it already.
    if (!drmIsMaster(card.fd) && drmSetMaster(card.fd) != 0) {
        return card_held;
    }
    drmModeRes* resources = drmModeGetResources(card.fd);
    if (resources == nullptr) {
        return card_no_output;
    }
    const bool found = find_output(card.fd, resources);
    drmModeFreeResources(resources);
    if (!found) {
        return card_no_output;
    }
    return make_buffer(surface);
}

}  // namespace

card_found card_open(console_surface* surface)
{
    const card_found found = open_card(surface);
    if (found != card_ready) {
        card_close();
    }
    return found;
}

bool card_show()
{
    if (card.fd < 0) {
        return false;
    }
    uint32_t connector = card.connector;
    drmModeModeInfo mode = card.mode;
    return drmModeSetCrtc(card.fd, card.crtc, card.fb, 0, 0, &connector, 1, &mode) == 0;
}

void card_hide()
{
    if (card.fd < 0) {
        return;
    }
    uint32_t connector = card.connector;
    drmModeModeInfo mode = card.mode;
    drmModeSetCrtc(card.fd, card.crtc, card.found_fb, card.found_x, card.found_y, &connector, 1, &mode);
}

void card_release()
{
    if (card.fd >= 0) {
        drmDropMaster(card.fd);
    }
}

bool card_acquire()
{
    return card.fd >= 0 && drmSetMaster(card.fd) == 0;
}

void card_flush()
{
    if (card.fd >= 0) {
        drmModeDirtyFB(card.fd, card.fb, nullptr, 0);
    }
}

void card_close()
{
    if (card.fd < 0) {
        return;
    }
    if (card.map != MAP_FAILED) {
        munmap(card.map, card.map_size);
    }
    if (card.fb != 0) {
        drmModeRmFB(card.fd, card.fb);
    }
    if (card.handle != 0) {
        drmModeDestroyDumbBuffer(card.fd, card.handle);
    }
    drmDropMaster(card.fd);
    close(card.fd);
    card = card_state{};
}
