// Text on the graphics screen: printing through the shared line discipline,
// scrolling, clearing, colours and the text cursor.
#include "gfx/screen/screen_text.h"

#include <cstring>
#include <string>

#include "gfx/builtin/builtin.h"
#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/screen/screen_mode.h"
#include "runtime/console.h"
#include "runtime/strings.h"
#include "runtime/text_flow.h"

namespace {

// A run of exactly this one code draws no glyph but a line along the cell's
// bottom row (the cursor's mark).
constexpr uint8_t UNDERLINE_CODE = 255;
// What a cleared or scrolled-in cell holds.
constexpr uint16_t BLANK_CELL = ' ';
constexpr uint32_t OPAQUE_BLACK = 0xFF000000u;

// The user data of the screen's TextFlow: the context and the pixel rows drawn.
struct PrintState {
    DrawContext* ctx;
    int32_t first_row;  // inclusive; first_row > last_row while nothing was drawn
    int32_t last_row;
};

void join_rows(PrintState* st, int32_t first, int32_t last) {
    if (first < st->first_row) st->first_row = first;
    if (last > st->last_row) st->last_row = last;
}

TextCell* cell_at(ScreenMode* s, int32_t page, int32_t col, int32_t row) {
    if (!s->text_cells || page < 0 || page >= s->page_count) return nullptr;
    return &s->text_cells[page][static_cast<size_t>(row) * static_cast<size_t>(s->text_cols) +
                                static_cast<size_t>(col)];
}

int32_t screen_put_run(TextFlow* flow, const uint8_t* bytes, int32_t count) {
    PrintState* st = static_cast<PrintState*>(flow->user);
    DrawContext* ctx = st->ctx;
    ScreenMode* s = current_screen;
    const BuiltinFont* font = s->font;
    int32_t fw = font->width, fh = font->height;
    int32_t row_bytes = builtin_font_row_bytes(*font);
    int32_t row = flow->cursor_row;
    // Cells outside the grid (a cursor placed beyond it) draw nothing.
    bool row_ok = row >= 0 && row < s->text_rows && (row + 1) * fh <= s->height;
    uint32_t fg = ctx->fg_color, bg = ctx->bg_color;
    int32_t y0 = row * fh;
    for (int32_t i = 0; i < count; ++i) {
        int32_t col = flow->cursor_col + i;
        if (!row_ok || col < 0 || col >= s->text_cols || (col + 1) * fw > s->width) continue;
        int32_t x0 = col * fw;
        uint8_t code = bytes[i];
        if (count == 1 && code == UNDERLINE_CODE) {
            for (int32_t x = 0; x < fw; ++x) ctx->put_pixel(ctx, x0 + x, y0 + fh - 1, fg);
        } else {
            const uint8_t* glyph =
                font->glyphs + static_cast<size_t>(code) * static_cast<size_t>(row_bytes * fh);
            for (int32_t gy = 0; gy < fh; ++gy) {
                const uint8_t* bits = glyph + static_cast<size_t>(gy * row_bytes);
                for (int32_t gx = 0; gx < row_bytes * 8 && gx < fw; ++gx) {
                    bool on = (bits[gx >> 3] >> (gx & 7)) & 1;
                    ctx->put_pixel(ctx, x0 + gx, y0 + gy, on ? fg : bg);
                }
            }
        }
        if (TextCell* c = cell_at(s, ctx->work_page, col, row)) *c = TextCell{code, 0, fg, bg};
    }
    if (row_ok) join_rows(st, y0, y0 + fh - 1);
    return 1;
}

void screen_scroll_region(TextFlow* flow, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, int32_t rows) {
    PrintState* st = static_cast<PrintState*>(flow->user);
    DrawContext* ctx = st->ctx;
    ScreenMode* s = current_screen;
    int32_t fw = s->font->width, fh = s->font->height;
    if (rows < 0) rows = 0;
    flow->cursor_row = bottom;

    // Keep to the page and the grid whatever region the caller handed us.
    int32_t cell_bottom = bottom < s->text_rows ? bottom : s->text_rows - 1;
    int32_t cell_right = right < s->text_cols ? right : s->text_cols - 1;
    if (top < 0 || top > cell_bottom || left < 0 || left > cell_right) return;

    int32_t area_top = top * fh;
    int32_t area_end = (cell_bottom + 1) * fh;  // exclusive
    if (area_end > s->height) area_end = s->height;
    int32_t area_h = area_end - area_top;
    size_t pixels = static_cast<size_t>(cell_right - left + 1) * static_cast<size_t>(fw);
    if (pixels > static_cast<size_t>(s->width)) pixels = static_cast<size_t>(s->width);
    int64_t shift = static_cast<int64_t>(rows) * fh;
    if (shift > 0 && area_h > 0) {
        int32_t keep = shift < area_h ? area_h - static_cast<int32_t>(shift) : 0;
        for (int32_t r = 0; r < keep; ++r)
            pixel_primitives.row_copy(ctx->lines[area_top + r],
                                      ctx->lines[area_top + r + static_cast<int32_t>(shift)], pixels);
        for (int32_t r = keep; r < area_h; ++r)
            ctx->fill_pixels(ctx->lines[area_top + r], ctx->bg_color, pixels);
        join_rows(st, area_top, area_end - 1);
    }

    TextCell* cells = cell_at(s, ctx->work_page, 0, 0);
    if (!cells || rows == 0) return;
    int32_t region_rows = cell_bottom - top + 1;
    int32_t width = cell_right - left + 1;
    int32_t blank_from = top;
    if (region_rows > rows) {
        for (int32_t r = top; r + rows <= cell_bottom; ++r)
            std::memmove(cells + static_cast<size_t>(r) * static_cast<size_t>(s->text_cols),
                         cells + static_cast<size_t>(r + rows) * static_cast<size_t>(s->text_cols),
                         static_cast<size_t>(width) * sizeof(TextCell));
        blank_from = cell_bottom - rows + 1;
    }
    fill_text_cells(left, blank_from, cell_right + 1, cell_bottom + 1, ctx->work_page, BLANK_CELL,
                    ctx->fg_color, ctx->bg_color);
}

void blank_rows(DrawContext* ctx, int32_t first, int32_t end) {
    ScreenMode* s = current_screen;
    fill_text_cells(0, first, s->text_cols, end, ctx->work_page, BLANK_CELL, ctx->fg_color,
                    ctx->bg_color);
}

void centre_last_point(DrawContext* ctx) {
    ctx->last_x = static_cast<float>(ctx->view_x + ctx->view_w / 2);
    ctx->last_y = static_cast<float>(ctx->view_y + ctx->view_h / 2);
}

}  // namespace

void screen_print(const char* bytes, int32_t length, int32_t flags) {
    ScreenMode* s = current_screen;
    if (!s) return;
    if (length < 0) length = 0;
    if (length == 0 && !(flags & WRITE_EVEN_EMPTY)) return;
    DrawContext* ctx = get_draw_context();
    prepare_target(ctx, nullptr);
    // Text is drawn opaque, never blended, even on a screen with alpha.
    select_fill_for_color(ctx, OPAQUE_BLACK);
    screen_lock();

    PrintState st{ctx, INT32_MAX, INT32_MIN};
    TextFlow flow{};
    flow.user = &st;
    flow.scroll_region = screen_scroll_region;
    flow.put_run = screen_put_run;
    flow.left = 0;
    flow.right = s->text_cols - 1;
    flow.top = view_print_top_row();
    flow.bottom = view_print_bottom_row();
    flow.cursor_col = s->cursor_col;
    flow.cursor_row = s->cursor_row;

    if (s->flags & SCREEN_WRAP_PENDING) {
        s->flags &= ~SCREEN_WRAP_PENDING;
        flow.cursor_col = 0;
        ++flow.cursor_row;
        if (flow.cursor_row > flow.bottom)
            screen_scroll_region(&flow, flow.left, flow.top, flow.right, flow.bottom,
                                 flow.cursor_row - flow.bottom);
    }
    flow_text(&flow, reinterpret_cast<const uint8_t*>(bytes), length, true);

    if (flow.cursor_col == flow.left && flow.cursor_row == flow.bottom + 1 && flow.bottom >= 0) {
        s->flags |= SCREEN_WRAP_PENDING;
        flow.cursor_col = flow.right;
        flow.cursor_row = flow.bottom;
    } else if (flow.bottom != -1 && flow.cursor_row > flow.bottom) {
        screen_scroll_region(&flow, flow.left, flow.top, flow.right, flow.bottom,
                             flow.cursor_row - flow.bottom);
    }
    if (flow.cursor_col >= 0) s->cursor_col = flow.cursor_col;
    if (flow.cursor_row >= 0) s->cursor_row = flow.cursor_row;

    if (screen_work_page_shown(ctx) && st.first_row <= st.last_row)
        screen_mark_rows(st.first_row, st.last_row);
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
}

void screen_print_wide(const uint16_t* chars, int32_t length, int32_t flags) {
    if (length < 0) length = 0;
    std::string text;
    if (length > 0 && chars) text = wide_to_bytes(chars, length, static_cast<size_t>(length) + 1);
    screen_print(text.data(), static_cast<int32_t>(text.size()), flags);
}

void screen_clear(int32_t mode) {
    ScreenMode* s = current_screen;
    if (!s) return;
    DrawContext* ctx = get_draw_context();
    prepare_target(ctx, nullptr);
    select_fill_for_color(ctx, ctx->bg_color);
    screen_lock();

    int32_t top = view_print_top_row();
    int32_t bottom = view_print_bottom_row();
    if (mode == CLEAR_DEFAULT) {
        if (ctx->flags & CTX_VIEW)
            mode = CLEAR_VIEW;
        else
            mode = (top == 0 && bottom == s->text_rows - 1) ? CLEAR_ALL : CLEAR_TEXT;
    } else if (mode != CLEAR_ALL && mode != CLEAR_TEXT) {
        mode = CLEAR_VIEW;
    }
    bool shown = screen_work_page_shown(ctx);
    bool have_page = ctx->lines_capacity >= s->height && ctx->view_w >= 0;

    if (mode == CLEAR_ALL) {
        if (have_page)
            ctx->fill_pixels(ctx->lines[0], ctx->bg_color,
                             static_cast<size_t>(s->width) * static_cast<size_t>(s->height));
        if (shown) screen_mark_rows(0, s->height - 1);
        centre_last_point(ctx);
        blank_rows(ctx, 0, s->text_rows);
        screen_locate(top + 1, 1, 0);
    } else if (mode == CLEAR_VIEW) {
        int32_t x0 = ctx->view_x < 0 ? 0 : ctx->view_x;
        int32_t y0 = ctx->view_y < 0 ? 0 : ctx->view_y;
        int32_t x1 = ctx->view_x + ctx->view_w, y1 = ctx->view_y + ctx->view_h;
        if (x1 > s->width) x1 = s->width;
        if (y1 > s->height) y1 = s->height;
        if (have_page && x0 < x1)
            for (int32_t y = y0; y < y1; ++y)
                ctx->fill_pixels(ctx->lines[y] + static_cast<size_t>(x0) * static_cast<size_t>(s->bpp),
                                 ctx->bg_color, static_cast<size_t>(x1 - x0));
        if (shown) screen_mark_rows(ctx->view_y, ctx->view_y + ctx->view_h - 1);
        centre_last_point(ctx);
    } else {
        int32_t fh = s->font->height;
        int32_t y0 = top * fh;
        int32_t y1 = (bottom + 1) * fh;
        if (y0 < 0) y0 = 0;
        if (y1 > s->height) y1 = s->height;
        if (have_page)
            for (int32_t y = y0; y < y1; ++y)
                ctx->fill_pixels(ctx->lines[y], ctx->bg_color, static_cast<size_t>(s->width));
        if (shown) screen_mark_rows(y0, y1 - 1);
        blank_rows(ctx, top, bottom + 1);
        screen_locate(top + 1, 1, 0);
    }
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
}

uint32_t screen_widen_565(uint32_t pixel) { return rgb565_to_argb(pixel); }

uint32_t screen_pack_color(uint32_t colour) {
    const ScreenMode* s = current_screen;
    if (!s) return colour;
    if (s->depth > 8) {
        if (s->bpp == 2)
            return argb_to_565(colour);
        return colour;
    }
    return colour & 0xFF;
}

uint32_t screen_color(uint32_t foreground, uint32_t background, int32_t flags) {
    ScreenMode* s = current_screen;
    if (!s) return 0;
    DrawContext* ctx = get_draw_context();
    uint32_t result;
    if (s->depth > 8)
        result = s->bpp == 2 ? screen_widen_565(ctx->fg_color) : ctx->fg_color;
    else
        result = ctx->bg_color * 65536u + ctx->fg_color;
    if (!(flags & COLOR_KEEP_FOREGROUND)) ctx->fg_color = screen_pack_color(foreground);
    if (!(flags & COLOR_KEEP_BACKGROUND)) ctx->bg_color = screen_pack_color(background);
    return result;
}

int32_t screen_locate(int32_t row, int32_t column, int32_t) {
    ScreenMode* s = current_screen;
    if (!s) return 0;
    s->flags &= ~SCREEN_WRAP_PENDING;
    if (column > 0) s->cursor_col = column - 1;
    if (row > 0) s->cursor_row = row - 1;
    console_set_column(s->cursor_col);
    return cursor_position_code(s->cursor_row, s->cursor_col);
}

int32_t screen_cursor_column() { return current_screen ? current_screen->cursor_col + 1 : 0; }
int32_t screen_cursor_row() { return current_screen ? current_screen->cursor_row + 1 : 0; }

void screen_cursor_both(int32_t* column, int32_t* row) {
    if (column) *column = screen_cursor_column();
    if (row) *row = screen_cursor_row();
}

void screen_grid_size(int32_t* columns, int32_t* rows) {
    const ScreenMode* s = current_screen;
    if (columns) *columns = s ? s->text_cols : 0;
    if (rows) *rows = s ? s->text_rows : 0;
}
