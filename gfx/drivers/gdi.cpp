// The GDI window driver for Windows.
#include <windows.h>
// winuser.h names hot-key modifiers with other values; the ModifierState bits are ours.
#undef MOD_ALT
#undef MOD_SHIFT
#undef MOD_CONTROL

#include "gfx/screen.h"

namespace {

int32_t gdi_open(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; }
void gdi_close() {}
void gdi_lock() {}
void gdi_unlock() {}

}  // namespace

const ScreenDriver gdi_driver = {
    .name = "GDI",
    .open = gdi_open,
    .close = gdi_close,
    .lock = gdi_lock,
    .unlock = gdi_unlock,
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
