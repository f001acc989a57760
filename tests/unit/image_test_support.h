// Pixel access for tests that look into full-header images directly.
#pragma once

#include <cstdint>
#include <cstring>

#include "gfx/image/image.h"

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

}  // namespace imagetest
