// Pixel access for tests that look into full-header images directly.
#pragma once

#include <cstdint>
#include <cstring>

#include "gfx/image.h"

namespace imagetest {

inline uint8_t* row_of(Image im, int32_t y) {
    return reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE + static_cast<size_t>(y) * im->pitch;
}

inline uint8_t* pixel_address(Image im, int32_t x, int32_t y) {
    return row_of(im, y) + static_cast<size_t>(x) * im->bpp;
}

// The pixel's value in the image's own depth (1, 2 or 4 bytes).
inline uint32_t read_pixel(Image im, int32_t x, int32_t y) {
    uint32_t v = 0;
    std::memcpy(&v, pixel_address(im, x, y), im->bpp);
    return v;
}

inline void write_pixel(Image im, int32_t x, int32_t y, uint32_t v) {
    std::memcpy(pixel_address(im, x, y), &v, im->bpp);
}

// The model of Blend and Tint on one 4-byte pixel, written apart from the
// handlers: `ink` (the source's own colour for Blend, the colour argument for
// Tint) weighed by the source's alpha a against the target d; each channel the
// rounded quotient (ink * a + d * (255 - a) + 127) / 255 found by counting,
// the alpha byte a + (d's alpha * (255 - a) + 127) / 255. A mask-coloured
// source leaves d.
inline uint32_t blend_quotient(uint32_t ink, uint32_t a, uint32_t t) {
    const uint32_t sum = ink * a + t * (255 - a) + 127;
    uint32_t q = 0;
    while ((q + 1) * 255 <= sum) ++q;
    return q;
}

inline uint32_t blend_model(uint32_t source, uint32_t d, uint32_t ink) {
    if ((source & 0x00FFFFFFu) == 0xFF00FF) return d;
    const uint32_t a = source >> 24;
    uint32_t out = (a + blend_quotient(0, a, d >> 24)) << 24;
    for (uint32_t shift : {0u, 8u, 16u})
        out |= blend_quotient((ink >> shift) & 255, a, (d >> shift) & 255) << shift;
    return out;
}

}  // namespace imagetest
