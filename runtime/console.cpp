// Console output and its routing: console_print with print zones, the console
// device record, colours, clearing, waiting, the cursor, the view print rows
// and the text console's key ring. Each operation calls its ConsoleHooks entry
// when an open screen has set it.
#include <cstdlib>
#include <cstring>

#include "runtime/console.h"
#include "runtime/platform/console_platform.h"
#include "runtime/error.h"
#include "runtime/file.h"
#include "runtime/keys.h"
#include "runtime/platform/platform.h"
#include "runtime/text_flow.h"

// Routes printing, cursor moves, colours, clearing and key reads to an open screen's hooks when
// they are set, and to the platform's text console otherwise. Printed text passes through a file
// record whose console handler leads to console_write; there the tracked cursor is brought up to
// date, flow_text lays the bytes out in the print rows, and place_cursor stores the result.
// Colours, cursor, print rows and the key ring are shared state that these steps read and update.
// Keys enter the ring when the platform is polled, so the console's key reads and key waits poll
// before they look.
constinit ConsoleHooks console_hooks_table{};
constinit int32_t view_print_top = -1;
constinit int32_t view_print_bottom = -1;

namespace {

constexpr int32_t PRINT_ZONE = 14;
constexpr int32_t CONSOLE_KEY_RING = 512;  // the text console's key codes
constexpr size_t CONSOLE_PRIVATE_SIZE = 20;

struct ConsoleText {
    uint32_t foreground = 7;
    uint32_t background = 0;
    // The cursor as the line discipline left it (it may wait below the region
    // for the next text) and where it was placed on the console.
    bool tracked = false;
    int32_t col = 0, row = 0;
    int32_t placed_col = 0, placed_row = 0;
};
constinit ConsoleText text;

// Equal indexes mean an empty ring, so one slot stays unused and at most 511 codes wait. The
// arrived flag is separate from the indexes: a wait can notice a key without taking it out.
struct KeyRing {
    int32_t codes[CONSOLE_KEY_RING];
    int32_t write_index;
    int32_t read_index;
    bool arrived;
};
constinit KeyRing keys{};

// Foreground in the low four bits, background in the next four: 14 on 1 gives 14 + 16 = 30.
uint16_t attribute() { return static_cast<uint16_t>(text.foreground + 16 * text.background); }

// Gives 0 when output is not a console; callers take that as no known size and fall back to 25
// rows.
int32_t console_rows(const ConsoleArea& a) {
    return a.valid ? a.window_bottom - a.window_top + 1 : 0;
}

// The tracked cursor, taken again from the console when something else moved it.
void sync_cursor(const ConsoleArea& a) {
    int32_t c, r;
    if (console_platform_get_cursor(&c, &r)) {
        // The comparison uses the placed position, not col and row, because the tracked row may
        // lie one below the row where the cursor is shown. Comparing with row would undo that
        // waiting state on the next write.
        if (!text.tracked || c != text.placed_col || r != text.placed_row) {
            text.col = c;
            text.row = r;
        }
    } else if (!text.tracked) {
        // No position was reported and none is tracked yet, so text starts at the top left of the
        // window.
        text.col = 0;
        text.row = a.window_top;
    }
    text.tracked = true;
}

// Keeps the logical row but shows the cursor no lower than shown_bottom. With a bottom row of 24
// and a logical row of 25, row stays 25 and placed_row is 24, so the scroll is put off until more
// text comes.
void place_cursor(int32_t col, int32_t row, int32_t shown_bottom) {
    text.col = col;
    text.row = row;
    text.placed_col = col;
    text.placed_row = row > shown_bottom ? shown_bottom : row;
    text.tracked = true;
    console_platform_set_cursor(text.placed_col, text.placed_row);
    console_platform_reveal(text.placed_row);
}

// Reports success in every case, as console_write returns no result.
int32_t console_write_record(FileRecord*, const void* bytes, int64_t count) {
    console_write(static_cast<const char*>(bytes), static_cast<int32_t>(count), 0);
    return 0;
}

// Closing the console through its record is refused with an error.
int32_t console_close_record(FileRecord*) { return static_cast<int32_t>(RuntimeError::IllegalCall); }

constexpr FileHandlers console_handlers = {
    nullptr, console_close_record, nullptr, nullptr, nullptr, nullptr, console_write_record,
    nullptr, nullptr,              nullptr, nullptr, nullptr, nullptr, nullptr,
};

FileRecord& console_record() { return file_table().console; }

// Column and line width from the screen's grid when one is open, else the console's.
void take_geometry(FileRecord& r) {
    const ConsoleHooks& h = console_hooks();
    if (h.cursor_column || h.grid_size) {
        // The hook counts columns from 1, the record from 0.
        r.column = h.cursor_column ? h.cursor_column() - 1 : 0;
        int32_t cols = 0, rows = 0;
        if (h.grid_size) h.grid_size(&cols, &rows);
        // Without a grid_size entry this is 0, which switches off the wrapping in record_write and
        // the line-end test for print zones.
        r.line_width = cols;
        return;
    }
    ConsoleArea a = console_platform_area();
    if (!a.valid) {
        r.line_width = 0;
        return;
    }
    sync_cursor(a);
    r.column = text.col;
    r.line_width = a.width;
}

void ensure_console_record() {
    FileRecord& r = console_record();
    // Non-null handlers mark the record as built. Later calls leave it alone, so its column and
    // line width survive.
    if (r.handlers) return;
    r = FileRecord{};
    r.mode = static_cast<int32_t>(FileMode::TextAppend);
    r.access = static_cast<int32_t>(FileAccess::ReadWrite);
    take_geometry(r);
    // The record owns this zeroed block until console_release frees it.
    r.stream = std::calloc(1, CONSOLE_PRIVATE_SIZE);
    r.handlers = &console_handlers;
}

// Writes through a record and keeps its column; the result is the write's.
int32_t record_write(FileRecord* r, const char* bytes, int32_t count) {
    int32_t e = r->handlers->write(r, bytes, count);
    // A failed write leaves the column as it was.
    if (e != 0) return e;
    int32_t last = -1;
    for (int32_t i = 0; i < count; ++i)
        if (bytes[i] == '\n' || bytes[i] == '\r') last = i;
    // Only what follows the last line end counts: for "ab\r\ncd" the count is 6 and last is 3, so
    // the column becomes 2.
    if (last >= 0)
        r->column = count - 1 - last;
    else
        r->column += count;
    // Text past the line width wraps: on 80 columns, 5 characters from column 78 end at 83 % 80 =
    // 3. A line filled exactly gives column 0.
    if (r->line_width > 0) r->column %= r->line_width;
    return 0;
}

int32_t console_put_run(TextFlow* flow, const uint8_t* bytes, int32_t count) {
    // The position comes from the flow, because text.col and text.row are not updated until
    // flow_text has finished.
    console_platform_put(flow->cursor_col, flow->cursor_row, bytes, count, attribute());
    return 1;
}

void console_scroll_region(TextFlow* flow, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, int32_t rows) {
    console_platform_scroll(left, top, right, bottom, rows, attribute());
    // Text goes on in the row the scroll has just freed.
    flow->cursor_row = bottom;
}

// Rows of the console's print region, in screen-buffer rows.
void region_rows(const ConsoleArea& a, int32_t* top, int32_t* bottom) {
    // Print rows count from the top of the window: with window_top 100, print rows 2 to 23 become
    // buffer rows 102 to 123.
    int32_t t = a.window_top + view_print_top_row();
    int32_t b = a.window_top + view_print_bottom_row();
    // The print rows are remembered, so the window may have become shorter since. The bottom is
    // cut first and the top after it, which keeps top from passing bottom.
    if (b > a.window_bottom) b = a.window_bottom;
    if (t > b) t = b;
    *top = t;
    *bottom = b;
}

}  // namespace

// ---------------------------------------------------------------------------
// The console record

void console_set_column(int32_t column) {
    // The record must exist before the column is set; building it later would replace the whole
    // record and lose the value.
    ensure_console_record();
    console_record().column = column;
}

void console_refresh_geometry() {
    FileRecord& r = console_record();
    // A record not built yet needs nothing here, since ensure_console_record reads the geometry
    // when it builds it.
    if (r.handlers) take_geometry(r);
}

void console_release() {
    FileRecord& r = console_record();
    std::free(r.stream);
    // Clearing the handlers too lets the next use build a new record; the text state goes back to
    // colour 7 on 0 with no tracked cursor.
    r = FileRecord{};
    text = ConsoleText{};
}

// ---------------------------------------------------------------------------
// Output

void console_print(int32_t number, const std::string& text_in, int32_t flags) {
    // The console's record is built on first use. Without this the check below would find no
    // handlers and report an illegal call.
    if (number == 0) ensure_console_record();
    FileRecord* r = file_record_for(number);
    if (!r || !r->handlers || !r->handlers->write) {
        set_error(RuntimeError::IllegalCall);
        return;
    }
    int32_t e = 0;
    if (!text_in.empty()) {
        // The record counts in 32 bits, so longer text is cut at INT32_MAX bytes.
        int32_t count = text_in.size() > static_cast<size_t>(INT32_MAX)
                            ? INT32_MAX
                            : static_cast<int32_t>(text_in.size());
        e = record_write(r, text_in.data(), count);
    }
    // The line break or zone padding is skipped when the text itself failed, so that the first
    // error is the one reported.
    if (e == 0) {
        if (flags & (PRINT_LINE_BREAK | PRINT_LINE_BREAK_ALT)) {
            e = record_write(r, "\r\n", 2);
        } else if (flags & PRINT_NEXT_ZONE) {
            int32_t c = r->column;
            int32_t into = c % PRINT_ZONE;
            // c - into + PRINT_ZONE is where the next zone starts, and it must lie inside the
            // line. On 80 columns, column 20 gives 28 and 8 blanks are written; column 70 gives
            // 84, so a new line starts instead.
            if (r->line_width > 0 && c - into + PRINT_ZONE + 1 > r->line_width) {
                e = record_write(r, "\r\n", 2);
            } else {
                char blanks[PRINT_ZONE];
                std::memset(blanks, ' ', sizeof blanks);
                e = record_write(r, blanks, PRINT_ZONE - into);
            }
        }
    }
    set_error(e);
}

void console_write(const char* bytes, int32_t length, int32_t flags) {
    if (console_hooks().write_text) {
        console_hooks().write_text(bytes, length, flags);
        return;
    }
    if (length < 0 || (length > 0 && !bytes)) return;
    if (length == 0 && !(flags & WRITE_EVEN_EMPTY)) return;
    ConsoleArea a = console_platform_area();
    if (!a.valid) {
        // Redirected output gets the bytes unchanged, with no wrapping, colours or cursor.
        console_platform_write_raw(bytes, static_cast<size_t>(length));
        return;
    }
    if (length == 0) return;
    sync_cursor(a);
    TextFlow flow{};
    flow.put_run = console_put_run;
    flow.scroll_region = console_scroll_region;
    flow.left = 0;
    flow.right = a.width - 1;
    region_rows(a, &flow.top, &flow.bottom);
    flow.cursor_col = text.col;
    flow.cursor_row = text.row;
    // One row below the region is allowed, as that is the waiting position place_cursor keeps. For
    // rows 0 to 24, row 25 stays and row 26 moves to row 0.
    if (flow.cursor_row < flow.top || flow.cursor_row > flow.bottom + 1) flow.cursor_row = flow.top;
    flow_text(&flow, reinterpret_cast<const uint8_t*>(bytes), length, true);
    place_cursor(flow.cursor_col, flow.cursor_row, flow.bottom);
}

uint32_t set_color(uint32_t foreground, uint32_t background, int32_t flags) {
    if (console_hooks().colors) return console_hooks().colors(foreground, background, flags);
    // The former colours are packed before either changes, background in the upper half: 7 on 1
    // gives 65536 + 7 = 65543.
    uint32_t previous = (text.foreground & 0xFFFF) | (text.background << 16);
    if (!(flags & COLOR_KEEP_FOREGROUND)) text.foreground = foreground % 16;
    if (!(flags & COLOR_KEEP_BACKGROUND)) text.background = background % 16;
    console_platform_set_attribute(attribute());
    return previous;
}

void clear_screen(int32_t mode) {
    // The record is built first so that the column set at the end is not overwritten when a later
    // call builds it.
    ensure_console_record();
    if (console_hooks().clear) {
        console_hooks().clear(mode);
    } else {
        ConsoleArea a = console_platform_area();
        if (a.valid && mode != CLEAR_VIEW) {
            int32_t top = a.window_top, bottom = a.window_bottom;
            // These modes clear the print rows only; CLEAR_ALL keeps the full window rows set
            // above.
            if (mode == CLEAR_TEXT || mode == CLEAR_DEFAULT)
                region_rows(a, &top, &bottom);
            console_platform_fill(top, bottom, a.width, attribute());
            // The cursor goes to the first cleared row, which is the top of the print region when
            // only that was cleared.
            place_cursor(0, top, bottom);
        }
    }
    console_record().column = 0;
}

// ---------------------------------------------------------------------------
// Keys and waiting

void console_enter_key(int32_t code) {
    keys.codes[keys.write_index] = code;
    keys.write_index = (keys.write_index + 1) % CONSOLE_KEY_RING;
    // When the ring is full the oldest key is dropped. With read_index 0, a write into slot 511
    // brings write_index round to 0, and read_index moves to 1 so that the ring does not look
    // empty.
    if (keys.write_index == keys.read_index) keys.read_index = (keys.read_index + 1) % CONSOLE_KEY_RING;
    keys.arrived = true;
}

namespace {

bool take_arrived() {
    console_platform_poll_keys();
    // Reading the flag also clears it, so one arrival ends one wait; the code stays in the ring
    // for the key readers.
    bool a = keys.arrived;
    keys.arrived = false;
    return a;
}

int32_t ring_read() {
    console_platform_poll_keys();
    // 0 stands for an empty ring, which is why 0 must not be entered as a key code.
    if (keys.read_index == keys.write_index) return 0;
    int32_t code = keys.codes[keys.read_index];
    keys.read_index = (keys.read_index + 1) % CONSOLE_KEY_RING;
    return code;
}

}  // namespace

std::string key_string() {
    if (console_hooks().key_string) return console_hooks().key_string();
    return key_code_text(ring_read());
}

int32_t key_wait() {
    if (console_hooks().key_wait) return console_hooks().key_wait();
    for (;;) {
        int32_t code = ring_read();
        if (code != 0) return code;
        platform_sleep_ms(KEY_POLL_MS);
    }
}

int32_t key_pending() {
    if (console_hooks().key_pending) return console_hooks().key_pending();
    console_platform_poll_keys();
    return keys.read_index != keys.write_index ? -1 : 0;
}

void sleep_wait(int32_t milliseconds) {
    if (console_hooks().pause) {
        console_hooks().pause(milliseconds);
        return;
    }
    int32_t ms = milliseconds;
    if (ms == WAIT_FOR_KEY) {
        while (!take_arrived()) platform_sleep_ms(WAIT_STEP_MS);
        return;
    }
    if (ms >= 2 * WAIT_STEP_MS) {
        // A wait of 120 ms looks for a key, sleeps 50, looks again, sleeps 50, then sleeps the
        // last 20 without looking.
        while (ms > WAIT_STEP_MS) {
            if (take_arrived()) return;
            platform_sleep_ms(WAIT_STEP_MS);
            ms -= WAIT_STEP_MS;
        }
        platform_sleep_ms(ms);
        return;
    }
    if (ms >= 0) platform_sleep_ms(ms);
}

// ---------------------------------------------------------------------------
// Cursor and print region

namespace {

int32_t grid_rows() {
    const ConsoleHooks& h = console_hooks();
    if (h.grid_size) {
        int32_t cols = 0, rows = 0;
        h.grid_size(&cols, &rows);
        return rows;
    }
    return console_rows(console_platform_area());
}

int32_t grid_columns() {
    const ConsoleHooks& h = console_hooks();
    if (h.grid_size) {
        int32_t cols = 0, rows = 0;
        h.grid_size(&cols, &rows);
        return cols;
    }
    ConsoleArea a = console_platform_area();
    return a.valid ? a.width : 0;
}

}  // namespace

int32_t view_print_top_row() {
    // The first read turns the unset -1 into row 0, and that value then stays until it is set
    // again.
    if (view_print_top < 0) view_print_top = 0;
    return view_print_top;
}

int32_t view_print_bottom_row() {
    if (view_print_bottom < 0) {
        int32_t rows = grid_rows();
        // The size found on this first read is stored, so a later change of window size does not
        // move the bottom row. With no known grid it becomes 24, the last of 25 rows.
        view_print_bottom = rows > 0 ? rows - 1 : 24;
    }
    return view_print_bottom;
}

int32_t move_cursor(int32_t row, int32_t column, int32_t visibility, int32_t* out_position) {
    set_error(RuntimeError::None);
    const int32_t first = view_print_top_row() + 1;
    const int32_t last = view_print_bottom_row() + 1;
    const int32_t columns = grid_columns();
    // 0 leaves that coordinate alone and passes the check. Rows must lie in the print region, not
    // just on the screen, and with no grid columns is 0, so any other column is refused.
    if ((row != 0 && (row < first || row > last)) || (column != 0 && (column < 1 || column > columns))) {
        if (out_position) *out_position = 0;
        return set_error(RuntimeError::IllegalCall);
    }
    ensure_console_record();
    int32_t position = 0;
    if (console_hooks().cursor_set) {
        position = console_hooks().cursor_set(row, column, visibility);
    } else {
        ConsoleArea a = console_platform_area();
        if (a.valid) {
            sync_cursor(a);
            int32_t c = column != 0 ? column - 1 : text.col;
            int32_t r = row != 0 ? a.window_top + row - 1 : text.row;
            // A kept row may be waiting one below the window, and a remembered print row may lie
            // beyond a window that has shrunk.
            if (r > a.window_bottom) r = a.window_bottom;
            place_cursor(c, r, a.window_bottom);
            // A negative visibility leaves the cursor shown or hidden as it is.
            if (visibility >= 0) console_platform_show_cursor(visibility != 0);
            int32_t r0 = r - a.window_top;
            // Row 4 and column 9, counted from 0, give 4 * 256 + 9 + 257 = 1290, which is 5 * 256
            // + 10.
            position = cursor_position_code(r0, c);
        }
    }
    if (out_position) *out_position = position;
    // Print zones are worked out from the record's column, so it has to follow the cursor.
    if (column != 0) console_record().column = column - 1;
    return error_number();
}

int32_t set_view_print(int32_t first, int32_t last, bool move_cursor_to_top) {
    int32_t rows = grid_rows();
    if (rows == 0) rows = 25;
    // Noted before first and last are overwritten. A negative argument keeps that edge, and 0
    // means the first or last row of the grid.
    const bool keep_first = first < 0, keep_last = last < 0;
    if (first == 0) first = 1;
    else if (keep_first) first = view_print_top_row() + 1;
    if (last == 0) last = rows;
    else if (keep_last) last = view_print_bottom_row() + 1;
    // A refused range returns 0 and leaves the stored rows untouched.
    if (last < first || last > rows) return 0;
    // With both edges kept the call is only a query, so it neither tells the screen nor moves the
    // cursor.
    if (!(keep_first && keep_last)) {
        // The new rows are stored before the move, because move_cursor checks its row against
        // them.
        view_print_top = first - 1;
        view_print_bottom = last - 1;
        if (console_hooks().view_updated) console_hooks().view_updated();
        // If the move is refused, for instance when there is no grid, the second call keeps the
        // position and clears the error left by the first.
        if (move_cursor_to_top && move_cursor(first, 1, -1, nullptr) != 0)
            move_cursor(0, 0, -1, nullptr);
    }
    // First row in the low 16 bits, last row above it: rows 5 to 20 give 5 + 1310720 = 1310725.
    return first + last * 65536;
}
