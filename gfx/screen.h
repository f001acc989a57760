// The graphics screen: opening the framebuffer window and its driver, text on
// the screen, keyboard input and waiting, the built-in fonts and palettes, and
// the graphics view, pages and text input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "gfx/drivers/driver.h"
#include "gfx/keys.h"

struct DrawContext;

// ---------------------------------------------------------------------------
// Built-in fonts and palettes

struct BuiltinFont {
    int32_t width;
    int32_t height;
    const uint8_t* glyphs;  // 256 glyphs in code order, (width + 7) / 8 bytes a row, bit 0 leftmost
};

struct BuiltinPalette {
    int32_t count;
    const uint8_t* rgb;  // red, green, blue per colour
};

constexpr size_t BUILTIN_DATA_SIZE = 10742;
constexpr int32_t LZW_END_CODE = 4095;

extern BuiltinFont builtin_fonts[3];        // 8x8, 8x14, 8x16
extern BuiltinPalette builtin_palettes[4];  // 2, 16, 64, 256 colours
// Colour `index` of a built-in palette as a palette entry 0x00BBGGRR.
uint32_t builtin_palette_entry(const BuiltinPalette& palette, int32_t index);

// The packed block compiled into the program.
extern const uint8_t builtin_packed[];
extern const size_t builtin_packed_size;

// Unpacks fixed-12-bit-code LZW into out (capacity bytes). 0 on success (the end
// code read within the block), -1 otherwise; *written gets the bytes produced.
int32_t lzw_unpack(const uint8_t* block, size_t block_size, uint8_t* out, size_t capacity,
                   size_t* written);
// Unpacks the built-in data the first time it is called in the process.
void unpack_builtin_data();
// Number of times the unpacking has actually run (for tests: at most 1).
int32_t builtin_unpack_count();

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
void screen_lock();
void screen_unlock(int32_t first_line, int32_t last_line);
// The line range of screen_unlock that marks nothing: it only releases the lock.
constexpr int32_t SCREEN_MARK_NONE_FIRST = 1;
constexpr int32_t SCREEN_MARK_NONE_LAST = 0;
void apply_palette();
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

// ---------------------------------------------------------------------------
// Text on the graphics screen

void screen_print(const char* bytes, int32_t length, int32_t flags);
void screen_print_wide(const uint16_t* chars, int32_t length, int32_t flags);
void screen_clear(int32_t mode);
uint32_t screen_color(uint32_t foreground, uint32_t background, int32_t flags);
int32_t screen_locate(int32_t row, int32_t column, int32_t ignored);

// ---------------------------------------------------------------------------
// Graphics view, pages and text input

uint32_t screen_read_cell(int32_t column, int32_t row, int32_t colour_flag);
void screen_read_line(char* buffer, int32_t size);
int32_t screen_prompt_line(const std::string* prompt, std::string* dest, int32_t dest_size,
                           int32_t fill, int32_t question, int32_t line_break);
int32_t screen_prompt_line_wide(const std::string* prompt, std::u16string* dest, int32_t dest_size,
                                int32_t fill, int32_t question, int32_t line_break);
int32_t page_copy(int32_t source, int32_t destination);
int32_t page_select(int32_t work, int32_t visible);
// All four corners of set_view at this value remove the view.
constexpr int32_t VIEW_RESET_CORNER = -32768;
void set_view(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t fill_colour,
              uint32_t border_colour, uint32_t flags);
