// What the X11 window driver shows about itself, for tests and diagnostics.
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
