// Font sheets as the newer programs read them: the bitmap loaded through the
// runtime into a 32-bit image, and its font header decoded exactly as
// draw_string reads it (from the first byte of pixel row 0 in memory, so a
// width table longer than row 0 runs on through the row padding), with what
// makes a sheet undrawable and what deserves a warning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/image/image.h"

namespace sheet {

// The largest bitmap the programs load (pixels); a sheet that big is already
// 256 MiB in memory.
constexpr int64_t MAX_PIXELS = int64_t{1} << 26;
// The most a sheet read from standard input may take: the largest bitmap at
// 32 bits a pixel with room for its headers.
constexpr uint64_t MAX_FILE_BYTES = uint64_t{512} << 20;

struct SheetFile {
    // From the bitmap file's headers.
    int32_t file_width = 0;
    int32_t file_height = 0;  // as stored: negative for a top-down bitmap
    int32_t file_bits = 0;    // bits per pixel
    // The loaded image (32-bit, owned) and its size.
    Image image = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;  // bytes
    // The font header.
    int32_t version = 0;
    int32_t first = 0, last = 0;  // ordered: first <= last
    bool range_swapped = false;   // the file lists the larger code first
    std::vector<uint8_t> widths;  // one per code first..last (only those that fit the pixel data)
    int32_t glyph_height = 0;
    int64_t width_sum = 0;
    std::vector<int64_t> glyph_x;  // left column of each code's glyph
    // Whether draw_string draws it, and why not.
    bool usable = false;
    std::string unusable_reason;
    std::vector<std::string> warnings;

    int32_t code_count() const { return last - first + 1; }
    bool in_range(int32_t code) const { return code >= first && code <= last; }
    // 0 for a code outside the range or past the part of the table that fits.
    int32_t width_of(int32_t code) const {
        const size_t i = static_cast<size_t>(code - first);
        return in_range(code) && i < widths.size() ? widths[i] : 0;
    }
    // Pixel (0xAARRGGBB) at column x of glyph row y (0 = the first row under the header).
    uint32_t glyph_pixel(int64_t x, int32_t y) const;
};

// The glyph pixels' columns: max(width, width_sum) (the glyphs may run on
// into the row padding), at most what the rows hold.
int64_t glyph_columns(const SheetFile& s);

// How the glyph pixels (glyph rows, glyph_columns) use their alpha bytes,
// mask-coloured pixels left out.
struct AlphaUse {
    // Some pixel has alpha above 0. Without one (as many writers of 32-bit
    // bitmaps leave them) the sheet counts as opaque.
    bool any_alpha = false;
    // Some pixel has alpha strictly between 0 and 255: the sheet is anti-aliased.
    bool coverage = false;
};
AlphaUse alpha_use(const SheetFile& s);

// Sets the alpha byte of every glyph pixel to 255, so that the blending put
// modes draw it at full strength. Bytes that the font header takes (a width
// table that runs on into the glyph rows) stay as they are.
void make_opaque(SheetFile* s);

// Opens the screen that image operations need, without a window (the Null
// driver), unless a screen is open already. False when even that fails.
bool open_offscreen();

// Loads and decodes a sheet. False, with a reason for a message, when the file
// is not a bitmap the runtime reads or has no glyph rows; a bitmap that is read
// but not drawable is returned with usable false and unusable_reason set.
// Messages name the file as `shown` when given (a copy of standard input is
// read under a name of its own).
bool load(const std::string& path, SheetFile* out, std::string* reason,
          const std::string& shown = std::string());
void release(SheetFile* sheet);

}  // namespace sheet
