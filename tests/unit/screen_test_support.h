// Helpers shared by the screen tests: the REZAV variable and a clean screen state.
#pragma once

#include <cstdlib>
#include <string>

#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

inline void set_rezav(const char* value) {
#ifdef _WIN32
    _putenv_s("REZAV", value ? value : "");
#else
    if (value)
        setenv("REZAV", value, 1);
    else
        unsetenv("REZAV");
#endif
}

// Closes any screen and puts the default driver list back.
inline void reset_screen_state() {
    screen_close();
    screen_driver_list = screen_drivers;
    screen_driver_list_count = screen_driver_count;
    set_rezav(nullptr);
}

// 32-bit pixel at (x, y) of a page.
inline uint32_t page_pixel(int32_t page, int32_t x, int32_t y) {
    const ScreenMode* s = current_screen;
    const uint8_t* p = s->pages[page] + static_cast<size_t>(y) * static_cast<size_t>(s->pitch) +
                       static_cast<size_t>(x) * 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline const TextCell& cell(int32_t page, int32_t col, int32_t row) {
    const ScreenMode* s = current_screen;
    return s->text_cells[page][static_cast<size_t>(row) * static_cast<size_t>(s->text_cols) +
                               static_cast<size_t>(col)];
}
