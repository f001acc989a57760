// The Null driver: the framebuffer lives in memory and nothing is shown.
#include "gfx/screen.h"

namespace {
void null_lock() {}
void null_unlock() {}
}  // namespace

const ScreenDriver null_driver = {
    .name = "Null",
    .open = nullptr,
    .close = nullptr,
    .lock = null_lock,
    .unlock = null_unlock,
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
