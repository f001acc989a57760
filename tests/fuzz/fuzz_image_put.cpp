// image_put in every mode (Copy, Transparent, Alpha, Blend, Tint) and depth,
// with random sizes, source rectangles, positions (huge, infinite and NaN
// included), full and compact images and the screen as targets, and images put
// onto themselves. The plain, SSE2 and AVX2
// handlers must give the same bytes, both the bytes of a per-pixel model, and
// nothing else of the target (row padding, other rows, dirty marks) changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../unit/image_test_support.h"
#include "fuzz_support.h"
#include "gfx/image.h"
#include "gfx/screen.h"
#include "runtime/runtime.h"

using namespace fuzzsupport;

namespace {

// Makes one put per input and compares it with a result worked out beforehand. The entry point
// draws the options, fills target and source with noise and saves both. From those copies it
// builds the expected target bytes, error and dirty rows. Each handler table is then set in the
// draw context in turn, with pixels, dirty marks and last position restored first, so all tables
// start from the same state and face the same expectation. Any difference traps.
constexpr int32_t SCREEN_W = 48, SCREEN_H = 20;
constexpr int32_t MAX_SIDE = 40;

bool open_screen(int32_t depth) { return open_null_screen(SCREEN_W, SCREEN_H, depth); }

uint32_t mask_of(int32_t bpp) {
    return bpp == 1 ? MASK_COLOR_8 : bpp == 2 ? MASK_COLOR_16 : MASK_COLOR_32;
}

// The rule of each mode for one pixel: the source value s over the target value
// d; `colour` is Tint's (image_put's alpha argument).
uint32_t model_rule(PutMode mode, int32_t bpp, uint32_t s, uint32_t d, uint32_t colour) {
    if (mode == PutMode::Copy) return s;
    if (mode == PutMode::Alpha) return (s << 24) | (d & 0x00FFFFFFu);
    // Blend and Tint; on 1 and 2 bytes they are Transparent.
    if (bpp == 4 && mode == PutMode::Blend) return imagetest::blend_model(s, d, s);
    if (bpp == 4 && mode == PutMode::Tint) return imagetest::blend_model(s, d, colour);
    if (bpp == 4) return (s & 0x00FFFFFFu) == 0x00FF00FFu ? d : (s & 0x00FFFFFFu);
    return s == mask_of(bpp) ? d : s;
}

// Pixels with runs of the mask colour (any alpha byte on 4 bytes).
void fill_pixels(const ImageGeometry& g, Noise& noise) {
    // The state flips for about one pixel in eight and carries over row ends. Handlers that take
    // several pixels at once thus meet groups that are fully masked, unmasked and mixed.
    bool masked = false;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            const uint32_t r = noise.next();
            if (r % 8 == 0) masked = !masked;
            uint32_t v = noise.next();
            if (masked) v = g.bpp == 4 ? (mask_of(4) & 0x00FFFFFFu) | (v << 24) : mask_of(g.bpp);
            write_px(g.pixels + static_cast<size_t>(y) * static_cast<size_t>(g.pitch) +
                         static_cast<size_t>(x) * static_cast<size_t>(g.bpp),
                     g.bpp, v);
        }
}

Image make_image(bool compact, int32_t w, int32_t h, int32_t depth) {
    return compact ? image_create_compact(w, h, 0, depth, 0) : image_create(w, h, 0, depth, 0);
}

// Counts whole rows with their padding, so the comparisons below also catch writes outside the
// visible pixels.
size_t bytes_of(const ImageGeometry& g) {
    return static_cast<size_t>(g.height) * static_cast<size_t>(g.pitch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t choice = in.take<uint8_t>();
    const PutMode modes[] = {PutMode::Copy, PutMode::Transparent, PutMode::Alpha, PutMode::Blend,
                             PutMode::Tint};
    const PutMode mode = modes[choice % 5];
    const int32_t depths[] = {8, 16, 32};
    const int32_t target_depth = mode == PutMode::Alpha ? 32 : depths[(choice / 5) % 3];
    const int32_t source_depth = mode == PutMode::Alpha ? 8 : target_depth;
    const int32_t target_kind = static_cast<int32_t>(in.below(3));  // full, compact, screen
    const bool compact_source = in.take<uint8_t>() & 1;
    const bool onto_itself = mode != PutMode::Alpha && target_kind != 2 && (in.take<uint8_t>() & 1);

    if (!open_screen(target_kind == 2 ? target_depth : 32)) __builtin_trap();
    ScreenMode* screen = current_screen;
    DrawContext* ctx = get_draw_context();

    const int32_t tw = 1 + static_cast<int32_t>(in.below(MAX_SIDE));
    const int32_t th = 1 + static_cast<int32_t>(in.below(MAX_SIDE / 2));
    Image target = nullptr;
    if (target_kind != 2) target = make_image(target_kind == 1, tw, th, target_depth);
    const int32_t sw = 1 + static_cast<int32_t>(in.below(MAX_SIDE));
    const int32_t sh = 1 + static_cast<int32_t>(in.below(MAX_SIDE / 2));
    Image source = onto_itself ? target : make_image(compact_source, sw, sh, source_depth);
    if ((target_kind != 2 && !target) || !source) __builtin_trap();

    // A view on the screen: corners anywhere near it, absolute or relative.
    if (target_kind == 2) {
        take_screen_view(in);
    }

    float x = in.position(), y = in.position();
    int32_t corners[4] = {PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT};
    const uint8_t rect_kind = in.take<uint8_t>();
    if (rect_kind % 3 == 1) {
        for (int32_t& c : corners) c = in.take<int8_t>();
    } else if (rect_kind % 3 == 2) {
        for (int32_t& c : corners) c = in.take<int32_t>();
    }
    const int32_t coordinate_flags = static_cast<int32_t>(in.below(5));  // 4 is refused
    const float last_x = in.position(), last_y = in.position();

    Noise noise(in.take<uint32_t>());
    const int32_t alpha = in.take<int32_t>();  // Tint's colour
    prepare_target(ctx, target);
    const int32_t view[4] = {ctx->view_x, ctx->view_y, ctx->view_w, ctx->view_h};
    const bool view_screen = ctx->flags & CTX_VIEW_SCREEN;
    ImageGeometry tg;
    if (target) {
        tg = image_geometry(target, 0);
    } else {
        tg = {screen->width, screen->height, screen->bpp, screen->pitch, screen->pages[0]};
    }
    fill_pixels(tg, noise);
    const ImageGeometry sg = image_geometry(source, 0);
    if (!onto_itself) fill_pixels(sg, noise);
    const std::vector<uint8_t> target_before(tg.pixels, tg.pixels + bytes_of(tg));
    const std::vector<uint8_t> source_before(sg.pixels, sg.pixels + bytes_of(sg));

    // The model: where the block lands, pixel by pixel.
    std::vector<uint8_t> want = target_before;
    int32_t want_error = 0;
    float px = x, py = y;
    if (coordinate_flags & 2) {
        px += last_x;
        py += last_y;
    }
    int64_t first_row = 0, rows = 0;
    if (coordinate_flags > 3) {
        want_error = 1;
    } else {
        int64_t bx = 0, by = 0, bw = sg.width, bh = sg.height;
        if (corners[0] != PUT_NO_RECT) {
            int32_t x1 = corners[0], y1 = corners[1], x2 = corners[2], y2 = corners[3];
            if (coordinate_flags & 1) {
                x2 = static_cast<int32_t>(static_cast<uint32_t>(x2) + static_cast<uint32_t>(x1));
                y2 = static_cast<int32_t>(static_cast<uint32_t>(y2) + static_cast<uint32_t>(y1));
            }
            if (x2 < x1) std::swap(x1, x2);
            if (y2 < y1) std::swap(y1, y2);
            auto clamp = [](int32_t v, int32_t last) { return std::clamp(v, 0, last); };
            bx = clamp(x1, sg.width - 1);
            by = clamp(y1, sg.height - 1);
            bw = clamp(x2, sg.width - 1) - bx + 1;
            bh = clamp(y2, sg.height - 1) - by + 1;
        }
        int64_t tx = 0, ty = 0;
        const bool on_grid = model_round(px, view_screen ? 0 : view[0], &tx) &&
                             model_round(py, view_screen ? 0 : view[1], &ty);
        const int64_t vl = view[0], vt = view[1], vr = vl + view[2], vb = vt + view[3];
        for (int64_t Y = vt; on_grid && Y < vb; ++Y) {
            for (int64_t X = vl; X < vr; ++X) {
                const int64_t u = X - tx, v = Y - ty;
                if (u < 0 || u >= bw || v < 0 || v >= bh) continue;
                const uint8_t* s = source_before.data() + (by + v) * sg.pitch + (bx + u) * sg.bpp;
                uint8_t* d = want.data() + Y * tg.pitch + X * tg.bpp;
                write_px(d, tg.bpp, model_rule(mode, tg.bpp, read_px(s, sg.bpp), read_px(d, tg.bpp),
                                               static_cast<uint32_t>(alpha)));
            }
        }
        if (on_grid) {
            first_row = std::max(ty, vt);
            const int64_t end_row = std::min(ty + bh, vb);
            const bool columns = std::max(tx, vl) < std::min(tx + bw, vr);
            rows = columns && end_row > first_row ? end_row - first_row : 0;
        }
    }

    // Each mode's dispatcher and tables (Alpha's handler is chosen by image_put
    // itself; its slot is not used).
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
    const int32_t slot = mode == PutMode::Alpha ? 1 : static_cast<int32_t>(mode);
    const Tables& tables = by_mode[slot];
    const PutHandler dispatcher = tables.dispatcher;
    const PutHandlerTable* plain = tables.plain;
    const PutHandlerTable* vector = tables.vector;
    // The AVX2 table where the mode has one and the processor runs it.
    const PutHandlerTable* wide = put_avx2_usable() ? tables.wide : nullptr;
    for (const PutHandlerTable* table : {plain, vector, wide}) {
        if (!table) continue;
        std::memcpy(tg.pixels, target_before.data(), target_before.size());
        if (!onto_itself) std::memcpy(sg.pixels, source_before.data(), source_before.size());
        if (target_kind == 2) std::memset(screen->dirty_lines, 0, static_cast<size_t>(screen->height));
        ctx->put_tables[slot] = table;
        ctx->last_x = last_x;
        ctx->last_y = last_y;
        set_error(9);
        image_put(target, x, y, source, corners[0], corners[1], corners[2], corners[3],
                  coordinate_flags, static_cast<int32_t>(mode), dispatcher, alpha, nullptr, nullptr);
        if (error_number() != want_error) __builtin_trap();
        if (std::memcmp(tg.pixels, want.data(), want.size()) != 0) __builtin_trap();
        if (!onto_itself && std::memcmp(sg.pixels, source_before.data(), source_before.size()) != 0)
            __builtin_trap();
        if (coordinate_flags <= 3 && (!same_float(ctx->last_x, px) || !same_float(ctx->last_y, py)))
            __builtin_trap();
        if (target_kind == 2)
            for (int64_t r = 0; r < screen->height; ++r)
                if ((screen->dirty_lines[r] != 0) != (r >= first_row && r < first_row + rows))
                    __builtin_trap();
        if (screen->lock_depth != 0) __builtin_trap();
    }
    ctx->put_tables[slot] = nullptr;

    if (!onto_itself) image_destroy(source);
    if (target) image_destroy(target);
    return 0;
}
