// The open graphics screen as images, drawing, bitmap files and window
// drivers see it: a surface of pages with a size, a depth, a palette, a lock
// and changed lines. The screen subject implements these
// (gfx/screen/surface.cpp, gfx/screen/screen.cpp); the image and bitmap
// subjects use them and nothing else of the screen, so they stand below it. The other getters expect an open screen.
#pragma once

#include <cstdint>

struct BuiltinFont;

bool screen_open();
int32_t screen_id();  // a new one at every opening
int32_t screen_width();
int32_t screen_height();
int32_t screen_depth();  // as screen_res took it
int32_t screen_bpp();    // bytes per pixel: 1, 2 or 4
int32_t screen_pitch();
uint8_t** screen_pages();  // may be null
int32_t screen_page_count();
uint8_t* screen_visible_pixels();
uint32_t* screen_palette();  // 256 entries 0x00BBGGRR; may be null
uint32_t screen_color_mask();
const BuiltinFont* screen_font();
// False without a screen: SCREEN_ALPHA (drawing blends by the colour's alpha)
// and SCREEN_MMX (the vectorised primitives were chosen).
bool screen_blends();
bool screen_vectorised();
void screen_set_vectorised();
// Marks display lines first to last (inclusive, clamped) as changed. This is
// the one place lines are marked: the screen's drawing, text, views, palettes
// and loads call it, and drivers call it for a repaint.
void screen_mark_rows(int32_t first, int32_t last);
// Marks every line of the visible page changed.
void screen_mark_visible_page();
// Hands the screen's palette, as it now stands, to the driver.
void apply_palette();

// Counted: nested calls take the driver lock once. screen_unlock marks the
// lines first_line to last_line (framebuffer rows) changed.
void screen_lock();
void screen_unlock(int32_t first_line, int32_t last_line);
// The line range of screen_unlock that marks nothing: it only releases the lock.
constexpr int32_t SCREEN_MARK_NONE_FIRST = 1;
constexpr int32_t SCREEN_MARK_NONE_LAST = 0;
