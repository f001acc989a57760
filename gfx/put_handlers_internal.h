// What the plain and vectorised block handlers of image copy share: the order
// in which a block is walked, and the Transparent, Blend and Tint rules for
// one pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/image.h"
#include "gfx/unaligned.h"

// The handler a mode dispatcher (put_copy, put_transparent) would call for the
// context's current target, choosing the mode's table as the dispatcher does;
// any other handler is returned as it is. Null: nothing to call. A caller that
// puts many blocks onto one target resolves once and calls the result.
PutHandler put_resolve(DrawContext* ctx, PutHandler handler);

// One glyph of a string: `width` pixels of each row from `source` on, onto
// each target row at byte offset `target_offset`.
struct GlyphSpan {
    const uint8_t* source;
    size_t target_offset;
    int32_t width;
};

// Draws `job.rows` rows of the spans, row by row: row r of every span, then row
// r + 1. The spans lie side by side without sharing a target pixel, and no
// source byte is a target byte; the bytes are those of the handler the form
// belongs to called once per span with `job.colour`. Row by row the target is
// written in address order; span by span each target row would be read right
// after a write one pitch above it, which stalls the reads on pitches of a
// multiple of 4 KiB.
// `target` is the first target row; the job is built once per string, so that
// the loop that gathers the spans keeps one address live instead of five values.
struct GlyphRowsJob {
    int32_t rows;
    int32_t source_pitch;
    uint8_t* target;
    int32_t target_pitch;
    uint32_t colour;
};
using GlyphRowsFn = void (*)(const GlyphSpan* spans, size_t count, const GlyphRowsJob& job);

// The row-by-row form of a block handler, or null where it has none.
GlyphRowsFn put_glyph_rows(PutHandler handler);

// Colour bytes of a 4-byte pixel; the Transparent rule tests and keeps only these.
constexpr uint32_t COLOUR_BYTES_32 = 0x00FFFFFFu;

// Source and target blocks may lie in one image (an image put onto itself).
// The result is then as if the whole source block had been read before any
// target byte was written. With equal pitches this holds when the pixels are
// visited in falling address order whenever the target starts above the source
// and the blocks overlap (rows bottom-up, each row from its end), and in rising
// order otherwise: a pixel is then never read after a target write covered it.
struct BlockWalk {
    const uint8_t* source;  // first row visited
    uint8_t* target;
    ptrdiff_t source_step, target_step;
    bool backward;   // rows bottom-up and each row from its end
    bool disjoint;   // the blocks share no byte
};

inline BlockWalk block_walk(const uint8_t* source, uint8_t* target, int32_t height,
                            int32_t source_pitch, int32_t target_pitch, size_t source_row_bytes,
                            size_t target_row_bytes) {
    const ptrdiff_t last = height - 1;
    const uintptr_t s = reinterpret_cast<uintptr_t>(source);
    const uintptr_t t = reinterpret_cast<uintptr_t>(target);
    const uintptr_t s_end = s + static_cast<uintptr_t>(last * source_pitch) + source_row_bytes;
    const uintptr_t t_end = t + static_cast<uintptr_t>(last * target_pitch) + target_row_bytes;
    const bool disjoint = s_end <= t || t_end <= s;
    if (disjoint || t <= s) return {source, target, source_pitch, target_pitch, false, disjoint};
    return {source + last * source_pitch, target + last * target_pitch, -ptrdiff_t{source_pitch},
            -ptrdiff_t{target_pitch}, true, false};
}

// The Transparent rule for one pixel of Bpp bytes: a mask-coloured source pixel
// leaves the target as it is; any other is written, a 4-byte one with its alpha
// byte cleared.
template <int Bpp>
inline void transparent_pixel(const uint8_t* s, uint8_t* t) {
    if constexpr (Bpp == 1) {
        if (*s != MASK_COLOR_8) *t = *s;
    } else if constexpr (Bpp == 2) {
        const uint16_t v = load_unaligned<uint16_t>(s);
        if (v != MASK_COLOR_16) store_unaligned(t, v);
    } else {
        const uint32_t v = load_unaligned<uint32_t>(s) & COLOUR_BYTES_32;
        if (v != (MASK_COLOR_32 & COLOUR_BYTES_32)) store_unaligned(t, v);
    }
}

// `count` pixels of one row, from its start or from its end.
template <int Bpp>
inline void transparent_span(const uint8_t* s, uint8_t* t, size_t count, bool backward) {
    if (backward) {
        for (size_t i = count; i-- > 0;) transparent_pixel<Bpp>(s + i * Bpp, t + i * Bpp);
    } else {
        for (size_t i = 0; i < count; ++i) transparent_pixel<Bpp>(s + i * Bpp, t + i * Bpp);
    }
}

// Blend and Tint on 4-byte pixels: the source pixel's alpha a weighs `ink`
// (the source pixel's own colour for Blend, the handler's colour argument for
// Tint) against the target pixel d. Each colour channel becomes
// (ink * a + d * (255 - a) + 127) / 255 and the alpha byte
// a + (d's alpha * (255 - a) + 127) / 255, in exact integer arithmetic: a = 0
// leaves d as it is, a = 255 writes the ink, an opaque target stays opaque.
inline uint32_t blend_value(uint32_t ink, uint32_t a, uint32_t d) {
    const uint32_t keep = 255 - a;
    uint32_t out = (a + ((d >> 24) * keep + 127) / 255) << 24;
    for (uint32_t shift = 0; shift < 24; shift += 8) {
        const uint32_t i = (ink >> shift) & 0xFFu, t = (d >> shift) & 0xFFu;
        out |= ((i * a + t * keep + 127) / 255) << shift;
    }
    return out;
}

// One pixel of Blend (Tinted false) or Tint (Tinted true, `colour` 0x00RRGGBB
// the ink): a mask-coloured source pixel leaves the target as it is, as in
// Transparent.
template <bool Tinted>
inline void blend_pixel(const uint8_t* s, uint8_t* t, uint32_t colour) {
    const uint32_t v = load_unaligned<uint32_t>(s);
    if ((v & COLOUR_BYTES_32) == (MASK_COLOR_32 & COLOUR_BYTES_32)) return;
    store_unaligned(t, blend_value(Tinted ? colour : v, v >> 24, load_unaligned<uint32_t>(t)));
}

// `count` 4-byte pixels of one row, from its start or from its end.
template <bool Tinted>
inline void blend_span(const uint8_t* s, uint8_t* t, size_t count, bool backward,
                       uint32_t colour) {
    if (backward) {
        for (size_t i = count; i-- > 0;) blend_pixel<Tinted>(s + i * 4, t + i * 4, colour);
    } else {
        for (size_t i = 0; i < count; ++i) blend_pixel<Tinted>(s + i * 4, t + i * 4, colour);
    }
}
