// Writing a glyph set: the layout of a font sheet (header row, glyphs on one
// baseline) or a glyph strip for fontsheet-make, and the sheet saved as a
// 32-bit BMP.
//
// Both steps are free of runtime state (no screen, no error number), so
// several threads may lay out and write fonts at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/read/font.h"

struct SheetOptions {
    uint32_t ink = 0xFFFFFF;  // 0x00RRGGBB
    int32_t cell = 0;         // > 0: every glyph in a cell of this width
    bool strip = false;       // a glyph strip of codes 32..127 for fontsheet-make
};

// A laid-out sheet or strip: 32-bit pixels 0xAARRGGBB, row 0 at the top.
struct SheetPixels {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // For the report.
    int32_t glyph_height = 0;
    int32_t baseline = 0;       // glyph rows above the baseline (row 0 of the glyph rows is the top)
    int32_t first = 0, last = 0;
    int32_t min_width = 0, max_width = 0;
};

// Lays out the glyphs: header row (sheets only) and glyph rows on a common
// baseline; false with *error when a glyph cannot be placed.
bool font_layout(const GlyphSet& glyphs, const SheetOptions& options, SheetPixels* out,
                 std::string* error);
// Writes the sheet as a 32-bit BMP (bmp_save_pixels).
bool font_save_image(const SheetPixels& sheet, const std::string& path, std::string* error);
