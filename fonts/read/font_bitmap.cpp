// What the bitmap font readers (BDF, PSF) share.
#include "fonts/read/font_internal.h"

Glyph bitmap_glyph(const uint8_t* rows, size_t row_bytes, int32_t width, int32_t height,
                   int32_t left, int32_t top, int32_t advance) {
    Glyph g;
    g.advance = advance;
    g.left = left;
    g.top = top;
    g.width = width;
    g.height = height;
    g.coverage.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * row_bytes;
        for (int32_t x = 0; x < width; ++x)
            if (row[x >> 3] & (0x80 >> (x & 7)))
                g.coverage[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 255;
    }
    return g;
}

bool check_bitmap_size(bool size_given, int32_t size, int32_t height, std::string* error) {
    if (!size_given || size == height) return true;
    *error = "this is a bitmap font of height " + std::to_string(height) + "; --size " +
             std::to_string(size) + " does not apply (leave it out or give --size " +
             std::to_string(height) + ")";
    return false;
}
