// Reading text back, line input, pages and the graphics view.
#include "gfx/screen/screen_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "gfx/image/image.h"
#include "gfx/screen/keys.h"
#include "gfx/screen/screen_mode.h"
#include "gfx/screen/screen_text.h"
#include "runtime/keys.h"
#include "runtime/runtime.h"

namespace {

constexpr uint8_t INPUT_BLOCK = 219;  // full block: marks the input position

int32_t wait_key() {
    if (console_hooks().key_wait) return console_hooks().key_wait();
    return screen_key_wait();
}

void print_bytes(const char* bytes, int32_t length) { screen_print(bytes, length, 0); }

void put_cursor(int32_t col, int32_t row) {
    ScreenMode* s = current_screen;
    s->cursor_col = col;
    s->cursor_row = row;
    s->flags &= ~SCREEN_WRAP_PENDING;
}

// Prints bytes at the cursor and puts the cursor back where it was.
void print_in_place(const char* bytes, int32_t length) {
    ScreenMode* s = current_screen;
    screen_print("", 0, WRITE_EVEN_EMPTY);  // settle a pending wrap first
    int32_t col = s->cursor_col, row = s->cursor_row;
    print_bytes(bytes, length);
    put_cursor(col, row);
}

// One cell back: the end of the previous row from column 0, never above row 0.
void step_back() {
    ScreenMode* s = current_screen;
    screen_print("", 0, WRITE_EVEN_EMPTY);
    if (s->cursor_col > 0)
        put_cursor(s->cursor_col - 1, s->cursor_row);
    else if (s->cursor_row > 0)
        put_cursor(s->text_cols - 1, s->cursor_row - 1);
}

// The line editor behind the prompt: printable keys are typed in, backspace
// erases the last one, Escape erases the whole line, Enter or the window's close
// box ends it. Keys above 255 and other control keys are ignored.
bool edit_line(std::string* line, size_t limit) {
    if (!current_screen) return false;
    const char block = static_cast<char>(INPUT_BLOCK);
    for (;;) {
        print_in_place(&block, 1);
        int32_t key = wait_key();
        if (!current_screen) return false;
        if (key == KEY_ENTER || key == KEY_CLOSE) {
            print_in_place(" ", 1);
            return true;
        }
        if (key == KEY_BACKSPACE || key == KEY_ESCAPE) {
            size_t drop = key == KEY_BACKSPACE ? (line->empty() ? 0 : 1) : line->size();
            for (size_t i = 0; i < drop; ++i) {
                print_in_place(" ", 1);
                step_back();
                line->pop_back();
            }
            continue;
        }
        if (key < KEY_FIRST_PRINTABLE || key > KEY_LAST_CHARACTER) continue;
        if (limit && line->size() >= limit) continue;
        char c = static_cast<char>(key);
        line->push_back(c);
        print_bytes(&c, 1);
    }
}

bool prompt_and_read(const std::string* prompt, std::string* line, int32_t dest_size,
                     int32_t question) {
    screen_print("", 0, WRITE_EVEN_EMPTY);
    if (prompt) {
        if (!prompt->empty()) print_bytes(prompt->data(), static_cast<int32_t>(prompt->size()));
        if (question) print_bytes("? ", 2);
    }
    return edit_line(line, dest_size > 0 ? static_cast<size_t>(dest_size) : 0);
}

// The outline of the rectangle from (x1, y1) to (x2, y2), clipped to the page
// before it is walked, so far corners cost no more than near ones.
void draw_outline(DrawContext* ctx, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                  uint32_t colour) {
    ScreenMode* s = current_screen;
    const int64_t right = s->width - 1, bottom = s->height - 1;
    const int64_t left_x = std::max<int64_t>(x1, 0), right_x = std::min(x2, right);
    // Rows strictly between the top and bottom edges.
    const int64_t top_y = std::max<int64_t>(y1 + 1, 0), bottom_y = std::min(y2 - 1, bottom);
    auto plot = [&](int64_t x, int64_t y) {
        ctx->put_pixel(ctx, static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
    };
    screen_lock();
    for (int64_t y : {y1, y2}) {
        if (y < 0 || y > bottom || (y == y2 && y2 == y1)) continue;
        for (int64_t x = left_x; x <= right_x; ++x) plot(x, y);
    }
    for (int64_t x : {x1, x2}) {
        if (x < 0 || x > right || (x == x2 && x2 == x1)) continue;
        for (int64_t y = top_y; y <= bottom_y; ++y) plot(x, y);
    }
    const int64_t first = std::clamp<int64_t>(y1, 0, bottom), last = std::clamp<int64_t>(y2, 0, bottom);
    screen_unlock(static_cast<int32_t>(first), static_cast<int32_t>(last));
}

}  // namespace

uint32_t screen_read_cell(int32_t column, int32_t row, int32_t colour_flag) {
    ScreenMode* s = current_screen;
    if (!s || column < 1 || column > s->text_cols || row < 1 || row > s->text_rows ||
        !s->text_cells)
        return 0;
    DrawContext* ctx = get_draw_context();
    int32_t page = ctx->work_page;
    if (page < 0 || page >= s->page_count) return 0;
    const TextCell& c =
        s->text_cells[page][static_cast<size_t>(row - 1) * static_cast<size_t>(s->text_cols) +
                            static_cast<size_t>(column - 1)];
    if (colour_flag == 0) return c.ch;
    if (s->depth <= 4) return c.bg * 16 + c.fg;
    if (s->depth <= 8) return c.bg * 256 + c.fg;
    uint32_t v = colour_flag == 2 ? c.bg : c.fg;
    return s->depth == 16 ? screen_widen_565(v) : v;
}

void screen_read_line(char* buffer, int32_t size) {
    ScreenMode* s = current_screen;
    if (!s || !buffer || size <= 0) return;
    const char block = static_cast<char>(INPUT_BLOCK);
    int32_t stored = 0;
    for (;;) {
        print_in_place(&block, 1);
        int32_t key = wait_key();
        if (!current_screen) break;
        if (key > KEY_LAST_CHARACTER || key == KEY_BELL) continue;
        if (key == KEY_BACKSPACE) {
            if (stored == 0) continue;
            --stored;
            step_back();
            print_in_place("\xDB ", 2);
            continue;
        }
        if (key == KEY_ENTER) {
            if (stored < size - 1) {
                print_in_place(" ", 1);
                buffer[stored++] = static_cast<char>(KEY_ENTER);
                print_bytes("\r", 1);
            }
            break;
        }
        if (stored < size - 1) {
            char c = static_cast<char>(key);
            buffer[stored++] = c;
            print_bytes(&c, 1);
        }
    }
    buffer[stored] = 0;
}

int32_t screen_prompt_line(const std::string* prompt, std::string* dest, int32_t dest_size,
                           int32_t fill, int32_t question, int32_t line_break) {
    std::string line;
    if (!prompt_and_read(prompt, &line, dest_size, question))
        return set_error(RuntimeError::OutOfMemory);
    if (line_break) print_bytes("\r\n", 2);
    if (fill && dest_size > 0 && line.size() < static_cast<size_t>(dest_size))
        line.append(static_cast<size_t>(dest_size) - line.size(), ' ');
    if (dest) *dest = line;
    return set_error(RuntimeError::None);
}

int32_t screen_prompt_line_wide(const std::string* prompt, std::u16string* dest,
                                int32_t dest_size, int32_t fill, int32_t question,
                                int32_t line_break) {
    std::string line;
    int32_t r = screen_prompt_line(prompt, &line, dest_size, fill, question, line_break);
    if (r != 0) return r;
    if (dest) {
        dest->clear();
        for (char c : line) dest->push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
    return r;
}

int32_t page_copy(int32_t source, int32_t destination) {
    ScreenMode* s = current_screen;
    if (!s) return set_error(RuntimeError::IllegalCall);
    if (s->driver && s->driver->present_now) {
        // No driver here has a 2D mode in which pages are copied.
        s->driver->present_now();
        if (s->driver->poll_input) s->driver->poll_input();
        return set_error(RuntimeError::IllegalCall);
    }
    DrawContext* ctx = get_draw_context();
    prepare_target(ctx, nullptr);
    select_fill_for_color(ctx, PLAIN_PRIMITIVES_COLOUR);
    if (source < 0) source = ctx->work_page;
    if (destination < 0) destination = s->visible_page;
    if (source >= s->page_count || destination >= s->page_count)
        return set_error(RuntimeError::IllegalCall);
    if (source == destination) return set_error(RuntimeError::None);

    bool lock = destination == s->visible_page && s->lock_depth == 0;
    if (lock) screen_lock();
    int32_t x0 = ctx->view_x < 0 ? 0 : ctx->view_x;
    int32_t y0 = ctx->view_y < 0 ? 0 : ctx->view_y;
    int32_t x1 = ctx->view_x + ctx->view_w, y1 = ctx->view_y + ctx->view_h;
    if (x1 > s->width) x1 = s->width;
    if (y1 > s->height) y1 = s->height;
    if (x0 < x1) {
        const size_t bpp = static_cast<size_t>(s->bpp), pitch = static_cast<size_t>(s->pitch);
        size_t bytes = static_cast<size_t>(x1 - x0) * bpp;
        for (int32_t y = y0; y < y1; ++y) {
            size_t off = static_cast<size_t>(y) * pitch + static_cast<size_t>(x0) * bpp;
            std::memcpy(s->pages[destination] + off, s->pages[source] + off, bytes);
        }
    }
    if (s->text_cells)
        std::memcpy(s->text_cells[destination], s->text_cells[source],
                    static_cast<size_t>(s->text_cols) * static_cast<size_t>(s->text_rows) *
                        sizeof(TextCell));
    if (lock) {
        screen_mark_rows(ctx->view_y, ctx->view_y + ctx->view_h - 1);
        screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    }
    return set_error(RuntimeError::None);
}

int32_t page_select(int32_t work, int32_t visible) {
    ScreenMode* s = current_screen;
    if (!s) return -1;
    DrawContext* ctx = get_draw_context();
    int32_t result = s->visible_page * 256 + ctx->work_page;
    prepare_target(ctx, nullptr);
    select_fill_for_color(ctx, PLAIN_PRIMITIVES_COLOUR);
    if (work < 0 && visible < 0 && s->page_count > 0) work = visible = 0;
    if (work >= 0 && work < s->page_count && ctx->lines_capacity >= s->height) {
        uint8_t* page = s->pages[work];
        for (int32_t j = 0; j < s->height; ++j)
            ctx->lines[j] = page + static_cast<size_t>(j) * static_cast<size_t>(s->pitch);
        ctx->work_page = work;
    }
    if (visible >= 0 && visible < s->page_count && visible != s->visible_page) {
        screen_lock();
        s->visible_page = visible;
        s->visible_pixels = s->pages[visible];
        screen_mark_rows(0, s->height - 1);
        screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    }
    return result;
}

void set_view(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t fill_colour,
              uint32_t border_colour, uint32_t flags) {
    ScreenMode* s = current_screen;
    if (!s) return;
    DrawContext* ctx = get_draw_context();
    prepare_target(ctx, nullptr);
    select_fill_for_color(ctx, border_colour);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    auto whole_screen = [&] {
        ctx->view_x = ctx->view_y = 0;
        ctx->view_w = s->width;
        ctx->view_h = s->height;
    };
    // The test is on the bits: the OR of the four is that of the reset corner.
    if ((x1 | y1 | x2 | y2) == VIEW_RESET_CORNER) {
        ctx->flags &= ~CTX_VIEW;
        whole_screen();
        return;
    }
    if (x1 >= s->width || y1 >= s->height || x2 < 0 || y2 < 0) return;
    if (flags & VIEW_SCREEN_ABSOLUTE)
        ctx->flags |= CTX_VIEW | CTX_VIEW_SCREEN;
    else
        ctx->flags = (ctx->flags | CTX_VIEW) & ~CTX_VIEW_SCREEN;
    if (!(flags & VIEW_NO_BORDER)) {
        whole_screen();
        draw_outline(ctx, int64_t{x1} - 1, int64_t{y1} - 1, int64_t{x2} + 1, int64_t{y2} + 1,
                     screen_pack_color(border_colour) & s->color_mask);
    }
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    x1 = clamp(x1, s->width - 1);
    x2 = clamp(x2, s->width - 1);
    y1 = clamp(y1, s->height - 1);
    y2 = clamp(y2, s->height - 1);
    ctx->view_x = x1;
    ctx->view_y = y1;
    ctx->view_w = x2 - x1 + 1;
    ctx->view_h = y2 - y1 + 1;
    if (!(flags & VIEW_NO_FILL)) {
        uint32_t saved = ctx->bg_color;
        ctx->bg_color = screen_pack_color(fill_colour);
        screen_clear(CLEAR_VIEW);
        ctx->bg_color = saved;
    }
}
