// What images, drawing and bitmap files see of the open screen
// (gfx/base/screen_surface.h), read from its record.
#include "gfx/base/screen_surface.h"

#include "gfx/screen/screen_mode.h"

bool screen_open() { return current_screen != nullptr; }
int32_t screen_id() { return current_screen->id; }
int32_t screen_width() { return current_screen->width; }
int32_t screen_height() { return current_screen->height; }
int32_t screen_depth() { return current_screen->depth; }
int32_t screen_bpp() { return current_screen->bpp; }
int32_t screen_pitch() { return current_screen->pitch; }
uint8_t** screen_pages() { return current_screen->pages; }
int32_t screen_page_count() { return current_screen->page_count; }
uint8_t* screen_visible_pixels() { return current_screen->visible_pixels; }
uint32_t* screen_palette() { return current_screen->palette; }
uint32_t screen_color_mask() { return current_screen->color_mask; }
const BuiltinFont* screen_font() { return current_screen->font; }
bool screen_blends() { return current_screen && (current_screen->flags & SCREEN_ALPHA); }
bool screen_vectorised() { return current_screen && (current_screen->flags & SCREEN_MMX); }
void screen_set_vectorised() { current_screen->flags |= SCREEN_MMX; }
