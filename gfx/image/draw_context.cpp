// The per-thread drawing context: target selection, primitive selection, point
// mapping and row conversion between depths.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/image/pixels.h"
#include "gfx/base/screen_surface.h"
#include "runtime/runtime.h"
#include "runtime/size_math.h"

namespace {

constexpr uint32_t DEFAULT_PALETTE_FOREGROUND = 15;  // white in the 16-colour palettes

void destroy_draw_context(void* record) {
    DrawContext* ctx = static_cast<DrawContext*>(record);
    std::free(ctx->lines);
    ctx->lines = nullptr;
    ctx->lines_capacity = 0;
}

// Makes room for `rows` row addresses; false when memory ran out (the old table stays).
bool ensure_lines(DrawContext* ctx, int32_t rows) {
    if (rows <= ctx->lines_capacity) return true;
    size_t bytes;
    if (!checked_mul(static_cast<size_t>(rows), sizeof(uint8_t*), &bytes)) return false;
    void* grown = std::realloc(ctx->lines, bytes);
    if (!grown) return false;
    ctx->lines = static_cast<uint8_t**>(grown);
    ctx->lines_capacity = rows;
    return true;
}

}  // namespace

void select_depth_primitives(int32_t bpp) {
    if (cpu_has_vector_unit()) {
        byte_copy = vector_byte_copy;
        byte_fill = vector_byte_fill;
        pixel_primitives = vector_primitives(bpp);
        if (screen_open()) screen_set_vectorised();
    } else {
        byte_copy = plain_byte_copy;
        byte_fill = plain_byte_fill;
        pixel_primitives = plain_primitives(bpp);
    }
}

DrawContext* get_draw_context() {
    DrawContext* ctx = static_cast<DrawContext*>(
        get_context(ContextSlot::Draw, sizeof(DrawContext), destroy_draw_context));
    if (!ctx) return nullptr;
    if (!screen_open() || ctx->screen_id == static_cast<uint32_t>(screen_id())) return ctx;

    std::free(ctx->lines);
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->screen_id = static_cast<uint32_t>(screen_id());
    ctx->saved_view[0] = 0;
    ctx->saved_view[1] = 0;
    ctx->saved_view[2] = screen_width();
    ctx->saved_view[3] = screen_height();
    ensure_lines(ctx, screen_height());
    const bool palette_depth = screen_depth() >= 5 && screen_depth() <= 8;
    ctx->fg_color = palette_depth ? DEFAULT_PALETTE_FOREGROUND : screen_color_mask();
    ctx->bg_color = screen_color_mask() & ARGB_ALPHA;
    ctx->flags = CTX_REBUILD;
    prepare_target(ctx, nullptr);
    ctx->put_pixel = pixel_primitives.put_pixel;
    ctx->fill_pixels = pixel_primitives.fill_pixels;
    ctx->get_pixel = pixel_primitives.get_pixel;
    return ctx;
}

void prepare_target(DrawContext* ctx, Image image) {
    if (!ctx) return;
    if (image) {
        if (image == ctx->target) return;
        if (!ctx->target && !(ctx->flags & CTX_IMAGE_TARGET)) {
            ctx->saved_view[0] = ctx->view_x;
            ctx->saved_view[1] = ctx->view_y;
            ctx->saved_view[2] = ctx->view_w;
            ctx->saved_view[3] = ctx->view_h;
        }
        ctx->view_x = ctx->view_y = 0;
        int32_t width, height, pitch;
        uint8_t* first;
        if (image->type == IMAGE_TYPE_FULL) {
            width = static_cast<int32_t>(image->width);
            height = static_cast<int32_t>(image->height);
            pitch = static_cast<int32_t>(image->pitch);
            ctx->target_bpp = static_cast<int32_t>(image->bpp);
            first = reinterpret_cast<uint8_t*>(image) + IMAGE_HEADER_SIZE;
            select_depth_primitives(ctx->target_bpp);
        } else {
            // Rows and primitives follow the image's own depth bits; only a
            // compact image without them takes the screen's depth. Laying out
            // a 1-byte image with 4-byte rows would run past its block.
            const CompactFields c = compact_header_read(image);
            const int32_t own = static_cast<int32_t>(c.bpp);
            const int32_t bpp = (own == 1 || own == 2 || own == 4) ? own
                                : screen_open() ? screen_bpp() : 4;
            width = static_cast<int32_t>(c.width);
            height = static_cast<int32_t>(c.height);
            pitch = width * bpp;
            ctx->target_bpp = bpp;
            first = reinterpret_cast<uint8_t*>(image) + COMPACT_HEADER_SIZE;
            select_depth_primitives(bpp);
        }
        ctx->target_pitch = pitch;
        ctx->flags |= CTX_IMAGE_TARGET;
        if (!ensure_lines(ctx, height)) {
            // No row table for this image: clip everything away and try again next time.
            ctx->view_w = ctx->view_h = 0;
            ctx->target = nullptr;
            return;
        }
        ctx->view_w = width;
        ctx->view_h = height;
        for (int32_t r = 0; r < height; ++r)
            ctx->lines[r] = first + static_cast<size_t>(r) * static_cast<size_t>(pitch);
        ctx->target = image;
        return;
    }

    if (!(ctx->flags & (CTX_REBUILD | CTX_IMAGE_TARGET))) {
        ctx->target = nullptr;
        return;
    }
    ctx->view_x = ctx->saved_view[0];
    ctx->view_y = ctx->saved_view[1];
    ctx->view_w = ctx->saved_view[2];
    ctx->view_h = ctx->saved_view[3];
    ctx->target = nullptr;
    if (!screen_open() || !screen_pages() || ctx->work_page < 0 ||
        ctx->work_page >= screen_page_count() || !ensure_lines(ctx, screen_height())) {
        // Nothing to draw on: an empty view keeps drawing out of stale rows.
        ctx->view_w = ctx->view_h = 0;
        ctx->flags &= ~CTX_IMAGE_TARGET;
        return;
    }
    const int32_t pitch = screen_pitch(), rows = screen_height();
    ctx->target_bpp = screen_bpp();
    ctx->target_pitch = pitch;
    uint8_t* page = screen_pages()[ctx->work_page];
    for (int32_t r = 0; r < rows; ++r)
        ctx->lines[r] = page + static_cast<size_t>(r) * static_cast<size_t>(pitch);
    select_depth_primitives(screen_bpp());
    ctx->flags &= ~(CTX_REBUILD | CTX_IMAGE_TARGET);
}

void select_fill_for_color(DrawContext* ctx, uint32_t colour) {
    if (!ctx) return;
    bool blend = screen_blends() &&
                 ctx->target_bpp == 4 && (colour >> 24) != 0xFF;
    ctx->put_pixel = blend ? pixel_primitives.alpha_put : pixel_primitives.put_pixel;
    ctx->fill_pixels = blend ? pixel_primitives.alpha_fill : pixel_primitives.fill_pixels;
    ctx->get_pixel = pixel_primitives.get_pixel;
}

namespace {

// Rounds half away from zero. Done in double, which holds every float and
// every float plus one half exactly, so 0.49999997 rounds to 0 and odd values
// above 2^23 stay themselves.
double round_half_away(float v) {
    const double d = v;
    return d > 0 ? std::trunc(d + 0.5) : std::trunc(d - 0.5);
}

// Stores the pixel coordinate v when it is an int32; otherwise (NaN, an
// infinity, or beyond the int32 range) stores the nearer end of that range
// (NaN counts as below it) and returns false.
bool store_coordinate(double v, int32_t* out) {
    constexpr double lowest = static_cast<double>(INT32_MIN);
    constexpr double highest = static_cast<double>(INT32_MAX);
    if (v >= lowest && v <= highest) {
        *out = static_cast<int32_t>(v);
        return true;
    }
    *out = v > highest ? INT32_MAX : INT32_MIN;
    return false;
}

}  // namespace

namespace {

// The pixel coordinate of v plus `origin` when both it and v are well inside
// the int32 range, as round_half_away and store_coordinate give it: v plus or
// minus one half, truncated toward zero by the conversion. False (nothing
// stored) for anything else, NaN included.
bool near_coordinate(float v, int32_t origin, int32_t* out) {
    constexpr float limit = 1073741824.0f;  // 2^30
    if (!(v > -limit && v < limit)) return false;
    const double d = v;
    const int64_t r = static_cast<int64_t>(d > 0 ? d + 0.5 : d - 0.5) + origin;
    if (r < INT32_MIN || r > INT32_MAX) return false;
    *out = static_cast<int32_t>(r);
    return true;
}

}  // namespace

bool map_point(DrawContext* ctx, float x, float y, int32_t* ix, int32_t* iy) {
    // Without window mapping: the common case, done in integers.
    if (!(ctx->flags & CTX_WINDOW)) {
        const bool relative = !(ctx->flags & CTX_VIEW_SCREEN);
        int32_t cx, cy;
        if (near_coordinate(x, relative ? ctx->view_x : 0, &cx) &&
            near_coordinate(y, relative ? ctx->view_y : 0, &cy)) {
            if (ix) *ix = cx;
            if (iy) *iy = cy;
            return true;
        }
    }
    const bool window = ctx->flags & CTX_WINDOW;
    if (window) {
        x = static_cast<float>(ctx->view_w - 1) * (x - ctx->window[0]) / ctx->window[2];
        y = static_cast<float>(ctx->view_h - 1) * (y - ctx->window[1]) / ctx->window[3];
    }
    double rx = round_half_away(x);
    double ry = round_half_away(y);
    if (window && !(ctx->flags & CTX_WINDOW_SCREEN)) ry = ctx->view_h - 1 - ry;
    if (!(ctx->flags & CTX_VIEW_SCREEN)) {
        rx += ctx->view_x;
        ry += ctx->view_y;
    }
    int32_t cx = 0, cy = 0;
    const bool inside_x = store_coordinate(rx, &cx);
    const bool inside_y = store_coordinate(ry, &cy);
    if (ix) *ix = cx;
    if (iy) *iy = cy;
    return inside_x && inside_y;
}

void step_point(DrawContext* ctx, int32_t mode, float* p, float* q) {
    int32_t m = mode & 7;
    bool p_relative = (m == 2 || m == 3 || m == 5);
    bool q_relative = (m == 1 || m == 3);
    if (p_relative) {
        p[0] += ctx->last_x;
        p[1] += ctx->last_y;
    }
    if (q && q_relative) {
        q[0] += p[0];
        q[1] += p[1];
    }
    const float* last = q ? q : p;
    ctx->last_x = last[0];
    ctx->last_y = last[1];
}

namespace {

void store_pixel(uint8_t* d, int32_t bytes, uint32_t v) {
    for (int32_t b = 0; b < bytes; ++b) d[b] = static_cast<uint8_t>(v >> (8 * b));
}

}  // namespace

void convert_pixel_row(const void* source, int32_t source_bits, void* destination,
                       int32_t destination_bits, int32_t count, bool rgb_order) {
    if (!source || !destination || count <= 0 || destination_bits <= 0) return;
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* d = static_cast<uint8_t*>(destination);
    int32_t out = (destination_bits + 7) / 8;
    if (out > 4) return;
    const uint32_t* palette = screen_open() ? screen_palette() : nullptr;

    if (source_bits >= 1 && source_bits <= 8) {
        uint32_t mask = screen_open() ? screen_color_mask() : 0xFFu;
        for (int32_t i = 0; i < count; ++i) {
            uint8_t index = s[i];
            uint32_t p = palette ? palette[index] : 0;
            uint32_t v;
            if (out == 1)
                v = index & mask;
            else if (out == 2)
                v = palette_to_565(p);
            else
                v = palette_to_argb(p);
            store_pixel(d + static_cast<size_t>(i) * static_cast<size_t>(out), out, v);
        }
        return;
    }
    if (source_bits != 24 && source_bits != 32) return;
    if (out == 1) return;
    int32_t in = source_bits / 8;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* px = s + static_cast<size_t>(i) * static_cast<size_t>(in);
        uint32_t r = rgb_order ? px[0] : px[2];
        uint32_t g = px[1];
        uint32_t b = rgb_order ? px[2] : px[0];
        uint32_t v;
        if (out == 2) {
            v = argb_to_565(argb(0, r, g, b));
        } else if (source_bits == 24) {
            v = argb(0xFF, r, g, b);
        } else {
            v = argb(px[3], r, g, b);
        }
        store_pixel(d + static_cast<size_t>(i) * static_cast<size_t>(out), out, v);
    }
}
