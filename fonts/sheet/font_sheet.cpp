// Writing a glyph set: laid out as a font sheet (header row, then the glyphs
// side by side on a common baseline) or as a glyph strip for fontsheet-make
// (the 96 glyphs of codes 32..127 in cells of one width, no header row), then
// saved as a 32-bit BMP.
//
// Placement. Each glyph gets a cell as wide as its rounded advance (or the
// --cell width, the advance then centred in it, rounding left). Ink that
// reaches left of the origin is moved right until it starts at the cell's left
// edge; ink that reaches past the cell's right edge is moved left until it ends
// there. Only when a glyph's ink is wider than its advance does its cell grow
// to the ink's width (and a strip's cells to the widest ink); a --cell too
// narrow for some glyph's ink is an error. Vertically all glyphs share one
// baseline: the glyph rows are the font's ascent plus descent, extended where a
// glyph of the range reaches higher or lower, so no ink is ever cut off.
#include <algorithm>
#include <bit>
#include <cstring>

#include "fonts/sheet/font_sheet.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "runtime/size_math.h"

namespace {

constexpr int32_t STRIP_FIRST = 32, STRIP_LAST = 127;

// The columns and rows of a glyph's box that hold ink.
struct Ink {
    bool any = false;
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // relative to origin and baseline, end exclusive
};

Ink ink_of(const Glyph& g) {
    Ink ink;
    int32_t min_x = g.width, max_x = -1, min_y = -1, max_y = -1;
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* row = g.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(g.width);
        int32_t left = 0, right = g.width - 1;
        while (left < g.width && !row[left]) ++left;
        if (left == g.width) continue;
        while (!row[right]) --right;  // stops at `left` at the latest
        min_x = std::min(min_x, left);
        max_x = std::max(max_x, right);
        if (min_y < 0) min_y = y;
        max_y = y;
    }
    if (max_x < 0) return ink;
    ink.any = true;
    ink.x0 = g.left + min_x;
    ink.x1 = g.left + max_x + 1;
    ink.y0 = g.top + min_y;
    ink.y1 = g.top + max_y + 1;
    return ink;
}

std::string code_name(int32_t code) {
    std::string s = "code " + std::to_string(code);
    if (code > 32 && code < 127) s += std::string(" '") + static_cast<char>(code) + "'";
    return s;
}

// A code for messages, with the glyph that stands in when the font lacks its
// character.
std::string glyph_name(const GlyphSet& set, int32_t code) {
    std::string s = code_name(code);
    if (std::find(set.missing.begin(), set.missing.end(), code) != set.missing.end())
        s += " (the font's default glyph" + (set.default_glyph.empty() ? std::string() : ", " + set.default_glyph) +
             ", stands in for it)";
    return s;
}

}  // namespace

bool font_layout(const GlyphSet& set, const SheetOptions& options, SheetPixels* out,
                 std::string* error) {
    const int32_t first = options.strip ? STRIP_FIRST : set.first;
    const int32_t last = options.strip ? STRIP_LAST : set.last;
    if (first < 0 || last >= FONT_CODES || first > last || first < set.first || last > set.last) {
        *error = options.strip ? "a glyph strip needs the codes 32 to 127" : "the code range is empty";
        return false;
    }
    if ((options.ink & 0xFFFFFF) == (MASK_COLOR_32 & 0xFFFFFF)) {
        *error = "the ink colour FF00FF is the mask colour";
        return false;
    }
    const int32_t count = last - first + 1;
    Ink ink[FONT_CODES];
    // Rows above and below the baseline.
    int32_t above = std::max(set.ascent, 0), below = std::max(set.descent, 0);
    int32_t widest_advance = 0, widest_ink = 0;
    bool monospace = true;
    for (int32_t c = first; c <= last; ++c) {
        const Glyph& g = set.glyphs[c];
        ink[c] = ink_of(g);
        widest_advance = std::max(widest_advance, g.advance);
        if (g.advance != set.glyphs[first].advance) monospace = false;
        if (!ink[c].any) continue;
        widest_ink = std::max(widest_ink, ink[c].x1 - ink[c].x0);
        above = std::max(above, -ink[c].y0);
        below = std::max(below, ink[c].y1);
    }
    const int64_t rows = static_cast<int64_t>(above) + below;
    if (rows > FONT_HEIGHT_MAX) {
        *error = "the glyphs reach over " + std::to_string(rows) + " rows; the most is " +
                 std::to_string(FONT_HEIGHT_MAX);
        return false;
    }
    const int32_t height = rows < 1 ? 1 : static_cast<int32_t>(rows);

    // Cell widths and where each glyph's origin lies in its cell.
    int32_t width[FONT_CODES] = {}, origin[FONT_CODES] = {};
    int32_t strip_cell = 0;
    if (options.strip) {
        strip_cell = options.cell > 0 ? options.cell
                                      : std::max(monospace ? set.glyphs[first].advance : widest_advance,
                                                 widest_ink);
        if (strip_cell < 1) {
            *error = "the glyphs have no width";
            return false;
        }
    }
    // A monospace outline font: every cell as wide as the widest advance, or
    // the widest ink where FreeType's bitmaps reach past it, each advance
    // placed in it as --cell places it.
    const int32_t one_width = set.monospace ? std::max(widest_advance, widest_ink) : 0;
    for (int32_t c = first; c <= last; ++c) {
        const Glyph& g = set.glyphs[c];
        const int32_t fixed = options.strip ? strip_cell : options.cell > 0 ? options.cell : one_width;
        // An advance below zero (a hostile font's hinting can make one) gives
        // a cell of no width, never a negative one.
        int32_t w = fixed > 0 ? fixed : std::max(g.advance, 0);
        int32_t o = fixed > 0 ? (fixed - g.advance) / 2 : 0;
        if (fixed > 0 && g.advance > fixed) o = 0;
        if (ink[c].any) {
            const int32_t ink_width = ink[c].x1 - ink[c].x0;
            if (ink_width > w) {
                if (options.cell > 0) {
                    *error = glyph_name(set, c) + " has ink " + std::to_string(ink_width) +
                             " pixels wide, more than the cell of " + std::to_string(options.cell);
                    return false;
                }
                w = ink_width;
            }
            // Ink left of the cell moves right; ink past its right edge moves left.
            if (o + ink[c].x0 < 0) o = -ink[c].x0;
            if (o + ink[c].x1 > w) o = w - ink[c].x1;
        }
        if (w > FONT_GLYPH_WIDTH_MAX) {
            *error = code_name(c) + " is " + std::to_string(w) + " pixels wide; a sheet holds at most " +
                     std::to_string(FONT_GLYPH_WIDTH_MAX);
            return false;
        }
        width[c] = w;
        origin[c] = o;
    }

    int64_t total = 0;
    int32_t min_width = FONT_GLYPH_WIDTH_MAX, max_width = 0;
    for (int32_t c = first; c <= last; ++c) {
        total += width[c];
        min_width = std::min(min_width, width[c]);
        max_width = std::max(max_width, width[c]);
    }
    // A sheet's row 0 holds the 3 + count header bytes, 4 to a pixel.
    const int32_t header_pixels = (3 + count + 3) / 4;
    const int32_t sheet_width = options.strip ? static_cast<int32_t>(total)
                                              : std::max(static_cast<int32_t>(total), header_pixels);
    const int32_t top = options.strip ? 0 : 1;
    *out = SheetPixels{.width = sheet_width, .height = height + top, .pixels = {}, .glyph_height = height,
                       .baseline = above, .first = first, .last = last, .min_width = min_width,
                       .max_width = max_width};
    size_t pixel_count;
    if (!checked_mul(static_cast<size_t>(out->width), static_cast<size_t>(out->height), &pixel_count)) {
        *error = "the sheet is too large";
        return false;
    }
    out->pixels.assign(pixel_count, MASK_COLOR_32);

    if (!options.strip) {
        uint8_t header[3 + FONT_CODES] = {0, static_cast<uint8_t>(first), static_cast<uint8_t>(last)};
        for (int32_t c = first; c <= last; ++c) header[3 + c - first] = static_cast<uint8_t>(width[c]);
        for (int32_t i = 0; i < 3 + count; ++i) {
            uint32_t& p = out->pixels[static_cast<size_t>(i / 4)];
            const uint32_t shift = 8u * static_cast<uint32_t>(i % 4);
            p = (p & ~(0xFFu << shift)) | static_cast<uint32_t>(header[i]) << shift;
        }
    }

    const uint32_t ink_rgb = options.ink & 0xFFFFFF;
    int32_t x = 0;
    for (int32_t c = first; c <= last; ++c) {
        const Glyph& g = set.glyphs[c];
        for (int32_t gy = 0; gy < g.height; ++gy) {
            const int32_t y = above + g.top + gy;
            for (int32_t gx = 0; gx < g.width; ++gx) {
                const uint8_t cov =
                    g.coverage[static_cast<size_t>(gy) * static_cast<size_t>(g.width) + static_cast<size_t>(gx)];
                if (!cov) continue;
                // Inside the cell and the rows by construction: every inked
                // pixel lies within the ink box placed above.
                const int32_t px = x + origin[c] + g.left + gx;
                out->pixels[static_cast<size_t>(y + top) * static_cast<size_t>(sheet_width) +
                            static_cast<size_t>(px)] = static_cast<uint32_t>(cov) << 24 | ink_rgb;
            }
        }
        x += width[c];
    }
    return true;
}

bool font_save_image(const SheetPixels& sheet, const std::string& path, std::string* error) {
    // A sheet's pixel values in memory are the file's bytes, least significant
    // first, as an image holds them.
    static_assert(std::endian::native == std::endian::little, "pixels are stored little-endian");
    const int32_t result =
        bmp_save_pixels(path, sheet.width, sheet.height, sheet.pixels.data(),
                        static_cast<size_t>(sheet.width) * 4);
    if (result == 0) return true;
    *error = result == 2 ? "cannot create the file" : result == 4 ? "out of memory" : "cannot write the file";
    return false;
}
