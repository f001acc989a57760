// Handlers shared between the screen's own source files.
#pragma once

#include <cstdint>

#include "gfx/screen/screen.h"

// Cursor and grid readers installed as console hooks.
int32_t screen_cursor_column();
int32_t screen_cursor_row();
void screen_cursor_both(int32_t* column, int32_t* row);
void screen_grid_size(int32_t* columns, int32_t* rows);

// Allocates fresh text cells for every page; false (old cells kept) when memory ran out.
bool screen_alloc_text_cells(DrawContext* ctx);

// True when the context's work page is the page being shown.
bool screen_work_page_shown(const DrawContext* ctx);

// Packs a 0xAARRGGBB colour (or an index) for the screen's depth.
uint32_t screen_pack_color(uint32_t colour);
// Widens a screen pixel of a 16-bit screen to 0xFFRRGGBB.
uint32_t screen_widen_565(uint32_t pixel);
