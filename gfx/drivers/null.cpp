// The Null driver: the framebuffer lives in memory and nothing is shown.
#include "gfx/drivers/driver.h"

namespace {
void null_lock() {}
void null_unlock() {}
}  // namespace

const ScreenDriver null_driver = {
    .name = "Null",
    .lock = null_lock,
    .unlock = null_unlock,
};
