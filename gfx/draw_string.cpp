// String drawing: with a font sheet, each byte's glyph is a rectangle of the
// sheet handed to a put handler; without one, the screen's built-in font is
// drawn pixel by pixel in one colour.
#include <algorithm>
#include <cstring>

#include "gfx/image.h"
#include "gfx/pixel_format.h"
#include "gfx/put_handlers_internal.h"
#include "gfx/screen.h"
#include "runtime/runtime.h"

namespace {

struct GlyphEntry {
    int32_t width;
    const uint8_t* rows;  // first visible row of the glyph; null: code outside the range
};

// Rows of the target drawn over, for the dirty marks.
struct DrawnRows {
    int64_t first = 0;
    int64_t count = 0;
};

int32_t draw_with_sheet(DrawContext* ctx, const std::string& text, int32_t px, int32_t py,
                        uint32_t colour, Image font, PutHandler handler, Blender blender,
                        void* param, DrawnRows* drawn) {
    const ImageGeometry g = image_geometry(font, ctx->target_bpp);
    const int64_t vx = ctx->view_x, vy = ctx->view_y;
    const int64_t vr = vx + ctx->view_w, vb = vy + ctx->view_h;
    int64_t top = py;
    int64_t glyph_rows = static_cast<int64_t>(g.height) - 1;

    // A line wholly above or below the view draws nothing, whatever the sheet holds.
    if (top + glyph_rows <= vy || top >= vb) return 0;

    if (g.bpp != ctx->target_bpp || g.pitch < 4 || glyph_rows < 1 || !handler)
        return static_cast<int32_t>(RuntimeError::IllegalCall);
    const uint8_t* header = g.pixels;
    if (header[0] != 0) return static_cast<int32_t>(RuntimeError::IllegalCall);

    int32_t first = header[1], last = header[2];
    if (first > last) std::swap(first, last);
    // The width table may run on past row 0, but never past the pixel data.
    const int64_t data_bytes = static_cast<int64_t>(g.height) * g.pitch;
    if (static_cast<int64_t>(FONT_HEADER_FIXED) + (last - first + 1) > data_bytes)
        return static_cast<int32_t>(RuntimeError::IllegalCall);

    int64_t skipped = 0;
    if (top < vy) {
        skipped = vy - top;
        glyph_rows -= skipped;
        top = vy;
    }
    const int64_t rows = std::min(glyph_rows, vb - top);

    GlyphEntry table[256];
    std::memset(table, 0, sizeof table);
    const uint8_t* running = g.pixels + (1 + skipped) * g.pitch;
    int64_t sum = 0;
    for (int32_t c = first; c <= last; ++c) {
        int32_t w = header[FONT_HEADER_FIXED + static_cast<size_t>(c - first)];
        table[c] = GlyphEntry{w, running + sum * g.bpp};
        sum += w;
    }
    // Every glyph must lie inside the sheet's rows.
    if (g.pitch / current_screen->bpp < sum || sum * g.bpp > g.pitch)
        return static_cast<int32_t>(RuntimeError::IllegalCall);

    drawn->first = top;
    drawn->count = rows;
    // A dispatcher is resolved once, at the first glyph drawn, into the handler
    // it would pick for every glyph of the string.
    PutHandler resolved = nullptr;
    const int32_t bpp = ctx->target_bpp;
    uint8_t* row = ctx->lines[top];
    // Where the handler has a row-by-row form and the sheet is apart from the
    // rows drawn on, the glyphs are gathered and drawn row by row in batches.
    const uintptr_t sheet_start = reinterpret_cast<uintptr_t>(g.pixels);
    const uintptr_t sheet_end = sheet_start + static_cast<uintptr_t>(data_bytes);
    const uintptr_t rows_start = reinterpret_cast<uintptr_t>(row);
    const uintptr_t rows_end = rows_start + static_cast<uintptr_t>((rows - 1) * ctx->target_pitch) +
                               static_cast<uintptr_t>(vr * bpp);
    const bool sheet_apart = sheet_end <= rows_start || rows_end <= sheet_start;
    GlyphRowsFn by_rows = nullptr;
    constexpr size_t BATCH = 64;
    GlyphSpan batch[BATCH];
    size_t pending = 0;
    const GlyphRowsJob job{static_cast<int32_t>(rows), g.pitch, row, ctx->target_pitch, colour};
    auto flush = [&] {
        if (pending > 0) by_rows(batch, pending, job);
        pending = 0;
    };
    int64_t x = px;
    for (char byte : text) {
        const uint8_t c = static_cast<uint8_t>(byte);
        if (x >= vr) break;
        const GlyphEntry& e = table[c];
        if (!e.rows) {
            x += rows;
            continue;
        }
        const int64_t w = e.width;
        if (x + w < vx) {
            x += w;
            continue;
        }
        const uint8_t* source = e.rows;
        int64_t land = x, shown = w;
        if (x < vx) {
            source += (vx - x) * bpp;
            shown -= vx - x;
            land = vx;
        }
        shown = std::min(shown, vr - land);
        if (shown >= 1) {
            if (!resolved) {
                resolved = put_resolve(ctx, handler);
                if (!resolved) break;
                if (sheet_apart) by_rows = put_glyph_rows(resolved);
            }
            if (by_rows) {
                batch[pending++] = GlyphSpan{source, static_cast<size_t>(land * bpp),
                                             static_cast<int32_t>(shown)};
                if (pending == BATCH) flush();
            } else {
                resolved(source, row + land * bpp, static_cast<int32_t>(shown),
                         static_cast<int32_t>(rows), g.pitch, ctx->target_pitch, colour, blender,
                         param);
            }
        }
        x += w;
    }
    flush();
    return 0;
}

void draw_builtin(DrawContext* ctx, const std::string& text, int32_t px, int32_t py,
                  uint32_t colour, DrawnRows* drawn) {
    const BuiltinFont* font = current_screen->font;
    if (!font || !font->glyphs || font->width <= 0 || font->height <= 0) return;
    const int64_t fw = font->width, fh = font->height;
    const int64_t row_bytes = (fw + 7) / 8;
    const int64_t vx = ctx->view_x, vy = ctx->view_y;
    const int64_t vr = vx + ctx->view_w, vb = vy + ctx->view_h;
    int64_t n = static_cast<int64_t>(text.size());
    int64_t x0 = px, top = py;

    if (x0 + n * fw <= vx || x0 >= vr || top + fh <= vy || top >= vb) return;

    int64_t skipped = 0;
    if (top < vy) {
        skipped = vy - top;
        top = vy;
    }
    const int64_t rows = std::min(fh - skipped, vb - top);
    drawn->first = top;
    drawn->count = rows;

    int64_t k = 0;
    if (x0 < vx) {
        k = (vx - x0) / fw;
        x0 += k * fw;
    }
    const int64_t right_end = x0 + (n - k) * fw;
    if (right_end > vr) n -= (right_end - vr) / fw;

    for (int64_t i = k; i < n; ++i) {
        const int64_t x = x0 + (i - k) * fw;
        if (x >= vr) break;
        if (x + fw <= vx) continue;
        const uint8_t code = static_cast<uint8_t>(text[static_cast<size_t>(i)]);
        const uint8_t* bits = font->glyphs + (code * fh + skipped) * row_bytes;
        for (int64_t r = 0; r < rows; ++r, bits += row_bytes) {
            for (int64_t col = 0; col < fw; ++col) {
                if (!((bits[col / 8] >> (col % 8)) & 1)) continue;
                const int64_t at = x + col;
                if (at >= vx && at < vr)
                    ctx->put_pixel(ctx, static_cast<int32_t>(at), static_cast<int32_t>(top + r),
                                   colour);
            }
        }
    }
}

}  // namespace

int32_t draw_string(Image target, float x, float y, uint32_t flags, const std::string* text,
                    uint32_t colour, Image font, int32_t mode, PutHandler handler,
                    Blender blender, void* param) {
    set_error(RuntimeError::None);
    DrawContext* ctx = get_draw_context();
    if (!text) return set_error(RuntimeError::IllegalCall);
    if (!current_screen || text->empty()) return 0;
    if (!ctx) return set_error(RuntimeError::OutOfMemory);

    prepare_target(ctx, target);
    if (mode != static_cast<int32_t>(PutMode::Alpha)) {
        if (flags & DRAW_FG_COLOR)
            colour = ctx->fg_color;
        else if (ctx->target_bpp == 2)
            colour = argb_to_565(colour);
        else if (ctx->target_bpp == 1)
            colour = static_cast<uint8_t>(colour);
    }
    select_fill_for_color(ctx, colour);

    float p[2] = {x, y};
    step_point(ctx, static_cast<int32_t>(flags & 7), p, nullptr);
    int32_t px = 0, py = 0;
    // A position with no int32 pixel coordinate lies far outside the view, like
    // a line wholly above or below it: nothing is drawn and the sheet is not read.
    if (!map_point(ctx, p[0], p[1], &px, &py)) return 0;

    screen_lock();
    DrawnRows drawn;
    int32_t result = 0;
    if (font)
        result = draw_with_sheet(ctx, *text, px, py, colour, font, handler, blender, param, &drawn);
    else
        draw_builtin(ctx, *text, px, py, colour, &drawn);
    if (result == 0 && drawn.count > 0 && ctx->lines[0] == current_screen->visible_pixels)
        screen_mark_rows(static_cast<int32_t>(drawn.first),
                         static_cast<int32_t>(drawn.first + drawn.count - 1));
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return result ? set_error(result) : 0;
}
