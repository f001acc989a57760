// The screen record and its core: opening and closing the framebuffer window
// through a driver, the palettes, the title and the text cells. What the
// screen's parts (keys, text, views) share; gfx/screen/screen.h brings in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "gfx/base/screen_surface.h"
#include "gfx/builtin/builtin.h"
#include "gfx/drivers/driver.h"

struct DrawContext;

// ---------------------------------------------------------------------------
// Screen setup

struct TextCell {
    uint16_t ch;
    uint16_t filler;
    uint32_t fg;
    uint32_t bg;
};
static_assert(sizeof(TextCell) == 12, "text cell layout");

struct WindowEvent {
    uint8_t bytes[20];
};

constexpr uint32_t SCREEN_WRAP_PENDING = 0x04;
constexpr uint32_t SCREEN_ALPHA = 0x08;
constexpr uint32_t SCREEN_PRIORITY = 0x20;
constexpr uint32_t SCREEN_MMX = 0x1000000;
constexpr uint32_t SCREEN_OPENGL = 0x20000000;

constexpr int32_t SCREEN_EVENTS = 128;
constexpr int32_t SCREEN_KEYS = 128;

struct ScreenMode {
    int32_t id;
    int32_t mode_number;
    uint8_t** pages;
    int32_t page_count;
    int32_t visible_page;
    uint8_t* visible_pixels;
    int32_t width, height;
    int32_t depth;
    int32_t bpp;
    int32_t pitch;
    uint32_t* master_palette;  // 256 entries 0x00BBGGRR
    uint32_t* palette;         // 256 entries 0x00BBGGRR
    uint8_t* palette_map;      // 16 bytes
    uint8_t* dirty_lines;      // height * line_repeat bytes
    const ScreenDriver* driver;
    uint32_t color_mask;
    const BuiltinPalette* default_palette;
    int32_t line_repeat;
    int32_t cursor_col, cursor_row;
    const BuiltinFont* font;
    int32_t text_cols, text_rows;
    float aspect;
    uint8_t* key_down;  // SCREEN_KEYS bytes, by scan code
    int32_t refresh_rate;
    TextCell** text_cells;  // per page
    WindowEvent* events;    // SCREEN_EVENTS records
    int32_t event_read, event_write;
    std::mutex* event_lock;
    uint32_t flags;
    int32_t lock_depth;
};

// The open screen, null while none is open.
extern ScreenMode* current_screen;

int32_t screen_res(int32_t width, int32_t height, int32_t depth, int32_t pages, int32_t flags,
                   int32_t refresh_rate);
void screen_close();
void reset_palette();
void set_palette_entry(int32_t index, int32_t red, int32_t green, int32_t blue);
void set_window_title(const std::string& text);
void alloc_text_cells(DrawContext* ctx);
void fill_text_cells(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t page,
                     uint16_t ch, uint32_t fg, uint32_t bg);

// The window title: null until first needed, then points into window_title_buffer.
extern char window_title_buffer[128];
extern const char* window_title;

// 512 entries allocated and filled with each screen for the driver's pixel
// conversion (see screen_conversion_table); null while no screen is open.
extern uint32_t* conversion_table;

// Allocates fresh text cells for every page; false (old cells kept) when memory ran out.
bool screen_alloc_text_cells(DrawContext* ctx);

// True when the context's work page is the page being shown.
bool screen_work_page_shown(const DrawContext* ctx);
