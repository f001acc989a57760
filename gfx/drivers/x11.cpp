// The X11 window driver for Linux.
#include "gfx/screen.h"

namespace {

int32_t x11_open(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; }
void x11_close() {}
void x11_lock() {}
void x11_unlock() {}

}  // namespace

const ScreenDriver x11_driver = {
    .name = "X11",
    .open = x11_open,
    .close = x11_close,
    .lock = x11_lock,
    .unlock = x11_unlock,
    .set_palette = nullptr,
    .wait_retrace = nullptr,
    .read_mouse = nullptr,
    .place_mouse = nullptr,
    .set_title = nullptr,
    .move_window = nullptr,
    .list_modes = nullptr,
    .present_now = nullptr,
    .poll_input = nullptr,
};
