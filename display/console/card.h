// The DRM card under the console: a dumb buffer of the console's own mode
// put on the CRTC that shows the console, and the CRTC put back as it was.
#pragma once

#include "display/console/choice.h"
#include "display/console/surface.h"

// Opens the first card, as its master, and maps a buffer as large as the
// console's current mode; nothing is shown yet. Anything short of
// card_ready leaves nothing open.
card_found card_open(console_surface* surface);
// The functions below are async-signal-safe (ioctls only): the VT's
// release and acquire signals and every way out call them.
// The buffer on the console's CRTC, at its own mode.
bool card_show();
// The CRTC as it was when the card was opened (the console's text).
void card_hide();
// Lets go of the card for another VT's display (an X server), and takes it
// again; false when another master holds it now.
void card_release();
bool card_acquire();
// Tells the card that the buffer's pixels changed (virtio-gpu copies them
// to the host only then).
void card_flush();
void card_close();
