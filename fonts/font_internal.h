// Helpers the font readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fonts/font.h"

// A glyph from rows of bits, most significant bit leftmost, each row
// `row_bytes` long (the caller has checked that height * row_bytes bytes exist).
Glyph bitmap_glyph(const uint8_t* rows, size_t row_bytes, int32_t width, int32_t height,
                   int32_t left, int32_t top, int32_t advance);

// Bitmap fonts have one size: a --size other than theirs is refused.
bool check_bitmap_size(const FontRequest& request, int32_t height, std::string* error);
