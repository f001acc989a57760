// Text on the graphics screen: the screen's handlers of the console's print,
// clear, colour and cursor operations (installed in ConsoleHooks while a
// screen is open). Flags and modes are the console's (runtime/console.h).
#pragma once

#include <cstdint>

void screen_print(const char* bytes, int32_t length, int32_t flags);
void screen_print_wide(const uint16_t* chars, int32_t length, int32_t flags);
void screen_clear(int32_t mode);
uint32_t screen_color(uint32_t foreground, uint32_t background, int32_t flags);
int32_t screen_locate(int32_t row, int32_t column, int32_t ignored);

// Cursor and grid readers installed as console hooks.
int32_t screen_cursor_column();
int32_t screen_cursor_row();
void screen_cursor_both(int32_t* column, int32_t* row);
void screen_grid_size(int32_t* columns, int32_t* rows);

// Packs a 0xAARRGGBB colour (or an index) for the screen's depth.
uint32_t screen_pack_color(uint32_t colour);
// Widens a screen pixel of a 16-bit screen to 0xFFRRGGBB.
uint32_t screen_widen_565(uint32_t pixel);
