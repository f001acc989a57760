// What the X window that the X11 and OpenGL drivers share shows about itself,
// for tests and diagnostics (kept by gfx/drivers/x11/x11_window.cpp).
#pragma once

#include <cstdint>

struct X11DriverStats {
    uint64_t window;          // X window id, 0 while no window is open
    uint64_t frames;          // presents that sent lines to the window
    uint64_t lines;           // lines sent in total
    uint64_t last_present_ns; // copy + XPutImage + XFlush of the last present
    uint64_t max_present_ns;  // the longest present since the window opened
};

// A snapshot of the counters of the open window (all 0 when none is open).
X11DriverStats x11_driver_stats();
