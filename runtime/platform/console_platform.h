// Interface between the console layer (console.cpp) and the platform's text
// console (console_win32.cpp, console_posix.cpp). Coordinates are 0-based cells
// of the console's screen buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// The console's print area: columns 0 to width - 1, rows window_top to
// window_bottom. valid is false when output is not a console (redirected).
struct ConsoleArea {
    bool valid;
    int32_t width;
    int32_t window_top;
    int32_t window_bottom;
};

// Forgets the handles; they are fetched again on first use.
void console_platform_reset();
// Puts the terminal back as it was found (process exit).
void console_platform_restore();

ConsoleArea console_platform_area();
// Writes bytes to standard output as they are; false when a write fails.
bool console_platform_write_raw(const char* bytes, size_t count);

// Surface operations, valid only while the area is.
void console_platform_put(int32_t column, int32_t row, const uint8_t* bytes, int32_t count,
                          uint16_t attribute);
void console_platform_scroll(int32_t left, int32_t top, int32_t right, int32_t bottom,
                             int32_t rows, uint16_t attribute);
void console_platform_fill(int32_t top, int32_t bottom, int32_t width, uint16_t attribute);
bool console_platform_get_cursor(int32_t* column, int32_t* row);
void console_platform_set_cursor(int32_t column, int32_t row);
void console_platform_show_cursor(bool visible);
// Moves the console window so that the row is inside it.
void console_platform_reveal(int32_t row);
void console_platform_set_attribute(uint16_t attribute);

// Reads the pending input events without waiting and enters each key through
// console_enter_key. Installs the control handler on first use.
void console_platform_poll_keys();

// Console layer services the platform calls.
void console_enter_key(int32_t code);

