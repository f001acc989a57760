// Console output and its routing: console_print with print zones, colours,
// clearing, waiting, the cursor, the view print rows and key reading, each of
// which an open graphics screen takes over through the ConsoleHooks table.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Console operations an open graphics screen takes over. All null while no
// screen is open; the console operations call an entry whenever it is set.

struct ConsoleHooks {
    std::string (*key_string)();                                            // 0
    int32_t (*key_wait)();                                                  // 1
    int32_t (*key_pending)();                                               // 2
    void (*clear)(int32_t mode);                                            // 3
    uint32_t (*colors)(uint32_t fg, uint32_t bg, int32_t flags);            // 4
    int32_t (*cursor_set)(int32_t row, int32_t column, int32_t visibility); // 5
    int32_t (*text_grid)(int32_t columns, int32_t rows);                    // 6
    int32_t (*cursor_column)();                                             // 7
    int32_t (*cursor_row)();                                                // 8
    void (*cursor_both)(int32_t* column, int32_t* row);                     // 9
    void (*grid_size)(int32_t* columns, int32_t* rows);                     // 10
    void (*write_text)(const char* bytes, int32_t length, int32_t flags);   // 11
    void (*write_wide)(const uint16_t* chars, int32_t length, int32_t flags); // 12
    void (*read_line_echo)(char* buffer, int32_t size);                     // 13
    int32_t (*key_held)(int32_t scan_code);                                 // 14
    int32_t (*mouse_get)(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons); // 15
    int32_t (*mouse_set)(int32_t x, int32_t y, int32_t visibility, int32_t clip);   // 16
    int32_t (*port_in)(int32_t port);                                       // 17
    int32_t (*port_out)(int32_t port, int32_t value);                       // 18
    void (*view_updated)();                                                 // 19
    int32_t (*prompt_line)(const std::string* prompt, std::string* dest, int32_t dest_size,
                           int32_t fill, int32_t question, int32_t line_break);          // 20
    int32_t (*prompt_line_wide)(const std::string* prompt, std::u16string* dest,
                                int32_t dest_size, int32_t fill, int32_t question,
                                int32_t line_break);                                     // 21
    uint32_t (*cell_read)(int32_t column, int32_t row, int32_t colour_flag);             // 22
    void (*pause)(int32_t milliseconds);                                    // 23
    int32_t (*redirected)();                                                // 24
    int32_t (*page_copy)(int32_t source, int32_t destination);              // 25
    int32_t (*page_select)(int32_t work, int32_t visible);                  // 26
    void* reserved;                                                         // 27, never set
};
static_assert(sizeof(ConsoleHooks) == 28 * sizeof(void*), "28 entries");

extern ConsoleHooks console_hooks_table;
inline ConsoleHooks& console_hooks() { return console_hooks_table; }

// ---------------------------------------------------------------------------
// Flags and modes

// console_print: how the text ends.
constexpr int32_t PRINT_LINE_BREAK = 0x01;      // with "\r\n"
constexpr int32_t PRINT_NEXT_ZONE = 0x02;       // at the next 14-column print zone
constexpr int32_t PRINT_LINE_BREAK_ALT = 0x04;  // with "\r\n" as well

// console_write and ConsoleHooks::write_text: run the cursor bookkeeping even
// for an empty text.
constexpr int32_t WRITE_EVEN_EMPTY = 0x08;

// set_color: keep the current foreground or background instead of the one given.
constexpr int32_t COLOR_KEEP_FOREGROUND = 0x01;
constexpr int32_t COLOR_KEEP_BACKGROUND = 0x02;

// clear_screen modes.
constexpr int32_t CLEAR_ALL = 0;    // the whole page (screen) or window area (console)
constexpr int32_t CLEAR_VIEW = 1;   // the graphics view; nothing on the console
constexpr int32_t CLEAR_TEXT = 2;   // the view print rows
// The view when one is set, else all or the rows: 0xFFFF0000 as a mode.
constexpr int32_t CLEAR_DEFAULT = static_cast<int32_t>(0xFFFF0000u);

// ---------------------------------------------------------------------------
// Output

void console_print(int32_t number, const std::string& text, int32_t flags);
void console_write(const char* bytes, int32_t length, int32_t flags);
uint32_t set_color(uint32_t foreground, uint32_t background, int32_t flags);
void clear_screen(int32_t mode);

// Waits: -1 until a key arrives, 100 ms or more returning early when one
// arrives before the last 50 ms, shorter waits whatever is typed; other
// negative values return at once. The key stays to be read.
void sleep_wait(int32_t milliseconds);
constexpr int32_t WAIT_FOR_KEY = -1;    // sleep_wait's milliseconds: no time given
constexpr int32_t WAIT_STEP_MS = 50;    // how often a wait looks for a key
constexpr int32_t KEY_POLL_MS = 20;     // how often key_wait looks for a key

int32_t move_cursor(int32_t row, int32_t column, int32_t visibility, int32_t* out_position);
// The cursor as move_cursor and the screen's cursor entry report it, from the
// 0-based row and column: ((row mod 256) * 256 + (column mod 256)) + 257.
constexpr int32_t cursor_position_code(int32_t row, int32_t column) {
    return ((row % 256) * 256 + (column % 256)) + 257;
}
int32_t set_view_print(int32_t first, int32_t last, bool move_cursor_to_top);

// Print region rows, 0-based; -1 while not set. The readers set them on first read.
extern int32_t view_print_top;
extern int32_t view_print_bottom;
int32_t view_print_top_row();
int32_t view_print_bottom_row();

// ---------------------------------------------------------------------------
// Keys: the screen's entries while one is open, else the text console's key
// ring. key_string: the key as text, empty when none. key_wait: the next key
// code, waiting for one (the screen's entry gives 0 once no screen is open).
// key_pending: -1 when a key is waiting, else 0 (the text console's ring and
// the screen's entry alike).
std::string key_string();
int32_t key_wait();
int32_t key_pending();

// ---------------------------------------------------------------------------
// The console record (file number 0)

// Sets the record's column; a screen opening resets it.
void console_set_column(int32_t column);
// Re-reads column and line width from the current grid (the screen's hooks or the console).
void console_refresh_geometry();
// Frees the record's private data and forgets the console text state (shutdown).
void console_release();
