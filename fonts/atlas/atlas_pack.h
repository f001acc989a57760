// Packed atlas pages: glyphs of any Unicode characters, each cut to its ink
// box, packed into power-of-two pages with stb_rect_pack, with the metrics a
// BMFont descriptor carries. The result is the same bytes for the same input
// on every build (the packer's sort is replaced by a total order of our own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/atlas/atlas.h"
#include "fonts/bmfont/bmfont.h"
#include "fonts/read/font.h"

constexpr int32_t ATLAS_PAGE_MAX = 16384;  // --max-page and --page at most

struct AtlasGlyph {
    uint32_t ch = 0;
    Glyph glyph;  // advance; box (left, top relative to the baseline) and its coverage
};

struct AtlasOptions {
    int32_t padding = 0;   // pixels added inside each box on every side
    int32_t spacing = 1;   // pixels between boxes
    int32_t max_page = 4096;
    int32_t page_width = 0, page_height = 0;  // both > 0: fixed page size
    uint32_t ink = 0xFFFFFF;                  // 0x00RRGGBB of every page pixel
};

// What the font gives besides its glyphs, in whole pixels.
struct AtlasMetrics {
    std::string face;
    int32_t size = 0;
    int32_t line_height = 0;
    int32_t base = 0;  // the baseline, rows below the line top
    bool smooth = true;
    int32_t distance_range = 0;  // > 0 for signed distance fields
};

struct AtlasPage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

struct AtlasResult {
    BmfFont font;  // pages left empty: the caller names them
    std::vector<AtlasPage> pages;
};

// Page sizes tried, smallest first: powers of two with width = height or
// width = 2 x height, up to max_page x max_page.
std::vector<std::pair<int32_t, int32_t>> atlas_page_sizes(int32_t max_page);

// Tightens each glyph's box to its ink (coverage above 0); a glyph without ink
// keeps no box.
void atlas_trim(Glyph* glyph);

// Packs the glyphs (in the order given; chars are listed in that order) and
// draws the pages. False with *error naming a glyph that fits no page.
bool atlas_build(const std::vector<AtlasGlyph>& glyphs, const std::vector<BmfKerning>& kernings,
                 const AtlasMetrics& metrics, const AtlasOptions& options, AtlasResult* out,
                 std::string* error);

// Every pair of the characters whose kerning (through HarfBuzz: GPOS pair
// adjustments, else the kern table) rounds to a non-zero number of pixels,
// first character by first character. Nothing for fonts without outlines.
// Only characters whose glyphs the kern lookups cover are tried, at most
// ATLAS_KERNING_CHARS_MAX of them (16 million pairs, a few seconds); how many
// more were left out goes to *left_out.
constexpr size_t ATLAS_KERNING_CHARS_MAX = 4096;
struct FontFace;
bool atlas_kernings(FontFace* face, const std::vector<uint32_t>& chars, std::vector<BmfKerning>* out,
                    std::string* error, size_t* left_out);

// "U+0041" (or "U+1F600"), with the character itself when printable.
std::string atlas_char_name(uint32_t ch);

// ---------------------------------------------------------------------------
// Characters


// A character list as --chars takes it: items separated by commas, each a
// character or a range FROM-TO of them; a character is a decimal number, 0xHEX,
// U+HEX, or one character typed as itself (not a digit). Adds to *out (which
// is kept sorted and without repeats). False with *error for anything else.
bool atlas_parse_chars(const std::string& list, std::vector<uint32_t>* out, std::string* error);
// Every character of a UTF-8 text, but for control characters and a byte-order
// mark. False with *error at the first byte that is not UTF-8.
bool atlas_text_chars(const std::string& text, std::vector<uint32_t>* out, std::string* error);
// "U+0041-U+005A, U+00E9": characters as runs.
std::string atlas_char_runs(const std::vector<uint32_t>& chars);
