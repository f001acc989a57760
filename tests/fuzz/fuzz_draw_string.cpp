// draw_string with random font sheets (header, widths, size, depth), random
// strings and positions (huge, infinite and NaN included), onto images and onto
// the screen with a view, and with the built-in font. Every result is checked
// against a per-pixel model: the error number, every byte of the target, the
// dirty marks; the plain and vectorised handlers must agree byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../unit/image_test_support.h"
#include "fuzz_support.h"
#include "gfx/image.h"
#include "gfx/screen.h"
#include "runtime/runtime.h"

using namespace fuzzsupport;

namespace {

constexpr int32_t SCREEN_W = 64, SCREEN_H = 24;

bool open_screen(int32_t depth) { return open_null_screen(SCREEN_W, SCREEN_H, depth); }

// Models one transparent pixel. At 4 bytes the top byte is ignored in the comparison and cleared
// in the result: 0x80123456 is written as 0x00123456, while 0x80FF00FF leaves the old pixel whole,
// its top byte included.
uint32_t transparent(int32_t bpp, uint32_t s, uint32_t d) {
    if (bpp == 4) return (s & 0x00FFFFFFu) == 0x00FF00FFu ? d : (s & 0x00FFFFFFu);
    const uint32_t mask = bpp == 1 ? MASK_COLOR_8 : MASK_COLOR_16;
    return s == mask ? d : s;
}

size_t bytes_of(const ImageGeometry& g) {
    return static_cast<size_t>(g.height) * static_cast<size_t>(g.pitch);
}

uint8_t* pixel(const ImageGeometry& g, int64_t x, int64_t y) {
    return g.pixels + y * g.pitch + x * g.bpp;
}

// What draw_string must do: the error number, the bytes, the rows marked.
struct Model {
    int32_t error = 0;
    // Starts as a copy of the target, so pixels outside the text and row padding are also checked
    // for staying unchanged.
    std::vector<uint8_t> bytes;
    // Target rows expected to be marked dirty; a count of 0 means none.
    int64_t first_row = 0, rows = 0;
};

// One glyph pixel s over d in the mode: Copy, Transparent, or Blend and Tint
// (Transparent on 1 and 2 bytes); `colour` is the colour draw_string hands on.
uint32_t glyph_rule(PutMode mode, int32_t bpp, uint32_t s, uint32_t d, uint32_t colour) {
    if (mode == PutMode::Copy) return s;
    if (bpp == 4 && mode == PutMode::Blend) return imagetest::blend_model(s, d, s);
    if (bpp == 4 && mode == PutMode::Tint) return imagetest::blend_model(s, d, colour);
    return transparent(bpp, s, d);
}

void model_sheet(Model* m, const ImageGeometry& t, const int64_t view[4], const ImageGeometry& f,
                 int32_t screen_bpp, const std::string& text, int64_t px, int64_t py, PutMode mode,
                 uint32_t colour) {
    const int64_t vl = view[0], vt = view[1], vr = vl + view[2], vb = vt + view[3];
    int64_t top = py, glyph_rows = f.height - 1;
    if (top + glyph_rows <= vt || top >= vb) return;
    const uint8_t* header = f.pixels;
    if (f.bpp != t.bpp || f.pitch < 4 || glyph_rows < 1 || header[0] != 0) {
        m->error = 1;
        return;
    }
    int32_t first = header[1], last = header[2];
    if (first > last) std::swap(first, last);
    if (3 + (last - first + 1) > static_cast<int64_t>(bytes_of(f))) {
        m->error = 1;
        return;
    }
    int64_t start[256] = {}, width[256] = {}, sum = 0;
    bool inside[256] = {};
    for (int32_t c = first; c <= last; ++c) {
        inside[c] = true;
        start[c] = sum;
        width[c] = header[3 + (c - first)];
        sum += width[c];
    }
    if (f.pitch / screen_bpp < sum || sum * f.bpp > f.pitch) {
        m->error = 1;
        return;
    }
    const int64_t skipped = top < vt ? vt - top : 0;
    glyph_rows -= skipped;
    top += skipped;
    const int64_t rows = std::min(glyph_rows, vb - top);
    m->first_row = top;
    m->rows = rows;
    int64_t pen = px;
    for (char byte : text) {
        const uint8_t c = static_cast<uint8_t>(byte);
        if (!inside[c]) {
            pen += rows;
            continue;
        }
        for (int64_t col = 0; col < width[c]; ++col) {
            const int64_t x = pen + col;
            if (x < vl || x >= vr) continue;
            for (int64_t r = 0; r < rows; ++r) {
                const uint32_t s = read_px(pixel(f, start[c] + col, 1 + skipped + r), f.bpp);
                uint8_t* d = m->bytes.data() + (top + r) * t.pitch + x * t.bpp;
                write_px(d, t.bpp, glyph_rule(mode, t.bpp, s, read_px(d, t.bpp), colour));
            }
        }
        pen += width[c];
    }
}

void model_builtin(Model* m, const ImageGeometry& t, const int64_t view[4], const BuiltinFont& font,
                   const std::string& text, int64_t px, int64_t py, uint32_t colour) {
    const int64_t vl = view[0], vt = view[1], vr = vl + view[2], vb = vt + view[3];
    const int64_t fw = font.width, fh = font.height, n = static_cast<int64_t>(text.size());
    // Unlike with a sheet, text wholly beside the view returns before any row is recorded, so no
    // marks are expected.
    if (px + n * fw <= vl || px >= vr || py + fh <= vt || py >= vb) return;
    m->first_row = std::max(py, vt);
    m->rows = std::min(py + fh, vb) - m->first_row;
    const int64_t row_bytes = (fw + 7) / 8;
    for (int64_t i = 0; i < n; ++i) {
        // The cast keeps codes from 128 up from becoming negative offsets into the glyph table.
        const uint8_t* bits = font.glyphs + static_cast<uint8_t>(text[static_cast<size_t>(i)]) * fh * row_bytes;
        for (int64_t r = 0; r < fh; ++r)
            for (int64_t col = 0; col < fw; ++col) {
                const int64_t x = px + i * fw + col, y = py + r;
                if (x < vl || x >= vr || y < vt || y >= vb) continue;
                // The lowest bit is the leftmost pixel, and each row starts on a new byte: column
                // 9 is bit 1 of the second byte.
                if ((bits[r * row_bytes + col / 8] >> (col % 8)) & 1)
                    write_px(m->bytes.data() + y * t.pitch + x * t.bpp, t.bpp, colour);
            }
    }
}

void fill_sheet(const ImageGeometry& g, Input& in, Noise& noise) {
    bool masked = false;
    for (int32_t y = 1; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            // The state flips about one time in six, giving runs of masked and plain pixels of
            // varying length. At 4 bytes a masked pixel still gets a random top byte, which the
            // handlers must ignore.
            if (noise.next() % 6 == 0) masked = !masked;
            uint32_t v = noise.next();
            if (masked)
                v = g.bpp == 4 ? (MASK_COLOR_32 & 0x00FFFFFFu) | (v << 24)
                               : g.bpp == 2 ? MASK_COLOR_16 : MASK_COLOR_8;
            write_px(pixel(g, x, y), g.bpp, v);
        }
    // The header: mostly version 0 and small widths, sometimes anything.
    uint8_t* h = g.pixels;
    const size_t room = bytes_of(g);
    const uint8_t kind = in.take<uint8_t>();
    const uint8_t first = in.take<uint8_t>(), span = in.take<uint8_t>();
    // The last code can wrap past 255: first 250 with span 10 gives 4, which the model reads as
    // the range 4 to 250.
    const uint8_t header[3] = {static_cast<uint8_t>(kind % 16 == 0 ? kind : 0), first,
                               static_cast<uint8_t>((kind & 0x10) ? first + span % 24 : span)};
    // The smallest sheets hold fewer than three bytes, so the copy is cut to the room there is.
    std::memcpy(h, header, std::min<size_t>(3, room));
    for (size_t i = 3; i < room && i < 3 + 256; ++i)
        h[i] = (kind & 0x20) ? static_cast<uint8_t>(noise.next()) : static_cast<uint8_t>(noise.next() % 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const int32_t depths[] = {8, 16, 32};
    const int32_t screen_depth = depths[in.below(3)];
    const int32_t target_kind = static_cast<int32_t>(in.below(3));  // full, compact, screen
    const int32_t target_depth = target_kind == 2 ? screen_depth : depths[in.below(3)];
    const uint8_t font_kind = in.take<uint8_t>();
    const bool builtin = font_kind % 8 == 0;
    const bool compact_sheet = font_kind & 0x10;
    const int32_t sheet_depth = (font_kind & 0xE0) == 0xE0 ? depths[in.below(3)] : target_depth;
    const bool copy = font_kind & 0x08;

    if (!open_screen(screen_depth)) __builtin_trap();
    ScreenMode* screen = current_screen;
    DrawContext* ctx = get_draw_context();

    Image target = nullptr;
    if (target_kind != 2) {
        const int32_t tw = 1 + static_cast<int32_t>(in.below(80));
        const int32_t th = 1 + static_cast<int32_t>(in.below(30));
        target = target_kind == 1 ? image_create_compact(tw, th, 0, target_depth, 0)
                                  : image_create(tw, th, 0, target_depth, 0);
        if (!target) __builtin_trap();
    } else {
        take_screen_view(in);
    }

    Noise noise(in.take<uint32_t>());
    Image sheet = nullptr;
    if (!builtin) {
        const int32_t sw = 1 + static_cast<int32_t>(in.below(250));
        const int32_t sh = 1 + static_cast<int32_t>(in.below(20));
        sheet = compact_sheet ? image_create_compact(sw, sh, 0, sheet_depth, 0)
                              : image_create(sw, sh, 0, sheet_depth, 0);
        if (!sheet) __builtin_trap();
        fill_sheet(image_geometry(sheet, 0), in, noise);
    }

    const float x = in.position(), y = in.position();
    const float last_x = in.position(), last_y = in.position();
    const uint32_t modes[] = {4, 5, 0, 2, 6, 7};
    const uint32_t flags = modes[in.below(6)] | ((in.take<uint8_t>() & 1) ? DRAW_FG_COLOR : 0);
    const uint32_t colour = in.take<uint32_t>();
    const uint8_t text_kind = in.take<uint8_t>();
    std::string text;
    const size_t length = in.below(64);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = in.take<uint8_t>();
        text.push_back(static_cast<char>((text_kind & 1) ? b : 32 + b % 96));
    }
    // Last, so that inputs made before Blend and Tint existed keep their meaning.
    const uint8_t blending = in.take<uint8_t>() % 3;
    const PutMode mode = blending == 1 ? PutMode::Blend
                         : blending == 2 ? PutMode::Tint
                         : copy          ? PutMode::Copy
                                         : PutMode::Transparent;

    prepare_target(ctx, target);
    const int64_t view[4] = {ctx->view_x, ctx->view_y, ctx->view_w, ctx->view_h};
    const bool view_screen = ctx->flags & CTX_VIEW_SCREEN;
    ImageGeometry tg = target ? image_geometry(target, 0)
                              : ImageGeometry{screen->width, screen->height, screen->bpp,
                                              screen->pitch, screen->pages[0]};
    for (size_t i = 0; i < bytes_of(tg); ++i) tg.pixels[i] = static_cast<uint8_t>(noise.next());
    const std::vector<uint8_t> before(tg.pixels, tg.pixels + bytes_of(tg));

    // The model.
    Model m;
    m.bytes = before;
    float px = x, py = y;
    const uint32_t step = flags & 7;
    if (step == 2 || step == 3 || step == 5) {
        px += last_x;
        py += last_y;
    }
    int64_t ix = 0, iy = 0;
    const bool on_grid = model_round(px, view_screen ? 0 : view[0], &ix) &&
                         model_round(py, view_screen ? 0 : view[1], &iy);
    if (on_grid && !text.empty()) {
        if (builtin) {
            uint32_t c = colour;
            if (flags & DRAW_FG_COLOR)
                c = ctx->fg_color;
            else if (tg.bpp == 2)
                c = ((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F);
            model_builtin(&m, tg, view, *screen->font, text, ix, iy, c);
        } else {
            // The colour the handler gets: the foreground colour with flags bit 31,
            // else the argument packed for the target's depth.
            uint32_t c = colour;
            if (flags & DRAW_FG_COLOR)
                c = ctx->fg_color;
            else if (tg.bpp == 2)
                c = ((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F);
            else if (tg.bpp == 1)
                c &= 0xFF;
            model_sheet(&m, tg, view, image_geometry(sheet, 0), screen->bpp, text, ix, iy, mode, c);
        }
    }

    struct Tables {
        PutHandler dispatcher;
        const PutHandlerTable *plain, *vector, *wide;
    };
    const Tables by_mode[] = {
        {put_transparent, &put_transparent_plain, &put_transparent_vector, &put_transparent_avx2},
        {put_copy, &put_copy_plain, &put_copy_vector, nullptr},
        {put_blend, &put_blend_plain, &put_blend_vector, &put_blend_avx2},
        {put_tint, &put_tint_plain, &put_tint_vector, &put_tint_avx2},
    };
    const int32_t slot = static_cast<int32_t>(mode);
    const Tables& tables = by_mode[slot];
    const PutHandlerTable* wide = put_avx2_usable() ? tables.wide : nullptr;
    for (const PutHandlerTable* table : {tables.plain, tables.vector, wide}) {
        if (!table) continue;
        std::memcpy(tg.pixels, before.data(), before.size());
        std::memset(screen->dirty_lines, 0, static_cast<size_t>(screen->height));
        ctx->put_tables[slot] = table;
        ctx->last_x = last_x;
        ctx->last_y = last_y;
        set_error(9);
        const int32_t result = draw_string(target, x, y, flags, &text, colour, sheet, slot,
                                           tables.dispatcher, nullptr, nullptr);
        if (result != m.error || error_number() != m.error) __builtin_trap();
        if (std::memcmp(tg.pixels, m.bytes.data(), m.bytes.size()) != 0) __builtin_trap();
        if (!text.empty() && (!same_float(ctx->last_x, px) || !same_float(ctx->last_y, py)))
            __builtin_trap();
        const bool shown = !target && m.error == 0;
        for (int64_t r = 0; r < screen->height; ++r) {
            const bool marked = shown && r >= m.first_row && r < m.first_row + m.rows;
            if ((screen->dirty_lines[r] != 0) != marked) __builtin_trap();
        }
        if (screen->lock_depth != 0) __builtin_trap();
    }
    ctx->put_tables[slot] = nullptr;

    if (sheet) image_destroy(sheet);
    if (target) image_destroy(target);
    return 0;
}
