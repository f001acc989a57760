// Image copy: image_put clips a source block against the target's view and
// hands it to a block handler; the mode dispatchers pick the handler table for
// the processor and the target depth.
#include <algorithm>
#include <cstdint>

#include "gfx/image/image.h"
#include "gfx/image/put_handlers.h"
#include "gfx/base/screen_surface.h"
#include "runtime/runtime.h"

namespace {

// The table of a mode slot, chosen on its first use: the vectorised one when
// the screen has the vector unit (its AVX2 form where there is one and the
// processor has it), the plain one otherwise.
const PutHandlerTable* mode_table(DrawContext* ctx, int32_t slot, const PutHandlerTable& plain,
                                  const PutHandlerTable& vector,
                                  const PutHandlerTable* wide = nullptr) {
    const PutHandlerTable* table = ctx->put_tables[slot];
    if (!table) {
        const bool vectorised = screen_vectorised();
        table = !vectorised ? &plain : wide && put_avx2_usable() ? wide : &vector;
        ctx->put_tables[slot] = table;
    }
    return table;
}

PutHandler table_entry(const DrawContext* ctx, const PutHandlerTable* table) {
    const int32_t bpp = ctx->target_bpp;
    if (bpp < 1 || bpp > 4) return nullptr;
    return table->by_bpp[bpp - 1];
}

// Calls the mode's entry for the current target depth.
void dispatch(int32_t slot, const PutHandlerTable& plain, const PutHandlerTable& vector,
              const PutHandlerTable* wide, const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
              int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
              void* param) {
    DrawContext* ctx = get_draw_context();
    if (!ctx) return;
    PutHandler handler = table_entry(ctx, mode_table(ctx, slot, plain, vector, wide));
    if (handler)
        handler(source, target, width, height, source_pitch, target_pitch, colour, blender,
                param);
}

}  // namespace

PutHandler put_resolve(DrawContext* ctx, PutHandler handler) {
    if (handler == put_copy)
        return table_entry(ctx, mode_table(ctx, static_cast<int32_t>(PutMode::Copy), put_copy_plain,
                                           put_copy_vector));
    if (handler == put_transparent)
        return table_entry(ctx, mode_table(ctx, static_cast<int32_t>(PutMode::Transparent),
                                           put_transparent_plain, put_transparent_vector,
                                           &put_transparent_avx2));
    if (handler == put_blend)
        return table_entry(ctx, mode_table(ctx, static_cast<int32_t>(PutMode::Blend),
                                           put_blend_plain, put_blend_vector, &put_blend_avx2));
    if (handler == put_tint)
        return table_entry(ctx, mode_table(ctx, static_cast<int32_t>(PutMode::Tint),
                                           put_tint_plain, put_tint_vector, &put_tint_avx2));
    return handler;
}

void put_copy(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
              int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
              void* param) {
    dispatch(static_cast<int32_t>(PutMode::Copy), put_copy_plain, put_copy_vector, nullptr, source,
             target, width, height, source_pitch, target_pitch, colour, blender, param);
}

void put_transparent(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                     int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
                     void* param) {
    dispatch(static_cast<int32_t>(PutMode::Transparent), put_transparent_plain,
             put_transparent_vector, &put_transparent_avx2, source, target, width, height, source_pitch, target_pitch,
             colour, blender, param);
}

void put_blend(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
               int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
               void* param) {
    dispatch(static_cast<int32_t>(PutMode::Blend), put_blend_plain, put_blend_vector,
             &put_blend_avx2, source, target, width, height, source_pitch, target_pitch, colour,
             blender, param);
}

void put_tint(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
              int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
              void* param) {
    dispatch(static_cast<int32_t>(PutMode::Tint), put_tint_plain, put_tint_vector, &put_tint_avx2,
             source, target, width, height, source_pitch, target_pitch, colour, blender, param);
}

void order_corners(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    if (*x2 < *x1) std::swap(*x1, *x2);
    if (*y2 < *y1) std::swap(*y1, *y2);
}

void image_put(Image target, float x, float y, Image source, int32_t x1, int32_t y1, int32_t x2,
               int32_t y2, int32_t coordinate_flags, int32_t mode, PutHandler handler,
               int32_t alpha, Blender blender, void* param) {
    if (!screen_open() || !source) {
        set_error(RuntimeError::IllegalCall);
        return;
    }
    DrawContext* ctx = get_draw_context();
    if (!ctx) {
        set_error(RuntimeError::OutOfMemory);
        return;
    }
    // What prepare_target, select_fill_for_color and step_point do here, done
    // in place: an image that already is the target needs nothing, the
    // opaque colour always takes the plain primitives, and the point is
    // absolute (mode 4) or relative to the last one (mode 5).
    if (!target || target != ctx->target) prepare_target(ctx, target);
    ctx->put_pixel = pixel_primitives.put_pixel;
    ctx->fill_pixels = pixel_primitives.fill_pixels;
    ctx->get_pixel = pixel_primitives.get_pixel;
    if (static_cast<uint32_t>(coordinate_flags) > 3) {
        set_error(RuntimeError::IllegalCall);
        return;
    }

    float p[2] = {x, y};
    if (coordinate_flags & 2) {
        p[0] += ctx->last_x;
        p[1] += ctx->last_y;
    }
    ctx->last_x = p[0];
    ctx->last_y = p[1];
    if (coordinate_flags & 1) {
        x2 = static_cast<int32_t>(static_cast<uint32_t>(x2) + static_cast<uint32_t>(x1));
        y2 = static_cast<int32_t>(static_cast<uint32_t>(y2) + static_cast<uint32_t>(y1));
    }
    int32_t tx = 0, ty = 0;
    // A position with no int32 pixel coordinate lies far outside every target.
    const bool on_grid = map_point(ctx, p[0], p[1], &tx, &ty);

    ImageGeometry src = image_geometry(source, ctx->target_bpp);
    if (src.bpp != ctx->target_bpp) {
        if (src.bpp == 1 && ctx->target_bpp == 4 && mode == static_cast<int32_t>(PutMode::Alpha))
            handler = put_alpha_mask;
        else {
            set_error(RuntimeError::IllegalCall);
            return;
        }
    }
    // Without a handler there is nothing that could draw.
    if (!handler) {
        set_error(RuntimeError::IllegalCall);
        return;
    }

    int64_t sx = 0, sy = 0, w = src.width, h = src.height;
    if (x1 != PUT_NO_RECT) {
        order_corners(&x1, &y1, &x2, &y2);
        auto clamp = [](int32_t v, int32_t last) {
            return static_cast<int64_t>(std::min(std::max(v, 0), std::max(last, 0)));
        };
        int64_t cx1 = clamp(x1, src.width - 1), cx2 = clamp(x2, src.width - 1);
        int64_t cy1 = clamp(y1, src.height - 1), cy2 = clamp(y2, src.height - 1);
        sx = cx1;
        sy = cy1;
        w = cx2 - cx1 + 1;
        h = cy2 - cy1 + 1;
    }
    if (w <= 0 || h <= 0 || src.width <= 0 || src.height <= 0 || !on_grid) {
        set_error(RuntimeError::None);
        return;
    }

    int64_t left = tx, top = ty;
    const int64_t vx = ctx->view_x, vy = ctx->view_y;
    const int64_t vr = vx + ctx->view_w, vb = vy + ctx->view_h;
    if (left + w <= vx || left >= vr || top + h <= vy || top >= vb) {
        set_error(RuntimeError::None);
        return;
    }
    if (top < vy) {
        sy += vy - top;
        h -= vy - top;
        top = vy;
    }
    if (top + h > vb) h = vb - top;
    if (left < vx) {
        sx += vx - left;
        w -= vx - left;
        left = vx;
    }
    if (left + w > vr) w = vr - left;

    const int32_t bpp = ctx->target_bpp;
    const uint8_t* block = src.pixels + sy * src.pitch + sx * src.bpp;
    uint8_t* dest = ctx->lines[top] + left * bpp;

    // A dispatcher resolved here saves it looking up the context a second time.
    handler = put_resolve(ctx, handler);
    screen_lock();
    if (handler)
        handler(block, dest, static_cast<int32_t>(w), static_cast<int32_t>(h), src.pitch,
                ctx->target_pitch, static_cast<uint32_t>(alpha), blender, param);
    if (ctx->lines[0] == screen_visible_pixels())
        screen_mark_rows(static_cast<int32_t>(top), static_cast<int32_t>(top + h - 1));
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    set_error(RuntimeError::None);
}
