// The conversation with tmux: what it says of the viewer's pane, asked of
// the tmux whose pane this is.
#pragma once

#include "display/terminal/caps.h"

// Asks tmux about the pane in TMUX_PANE; false when there is none, tmux did
// not answer within a second, or its answer did not place the pane.
bool tmux_ask_pane(tmux_pane* pane);
