// Drawing text with a bitmap-font atlas: a BMFont descriptor in any of its
// four forms (text, XML, binary, JSON) with its PNG pages, as fontsheet-atlas
// and other generators write them, drawn as UTF-8 onto an image or the screen
// with the font's kerning and line height, in the put mode the caller picks
// (Transparent for one-bit atlases; Blend or Tint for anti-aliased ones).
//
// Descriptors and pages are untrusted input: sizes are bounded, every page
// must exist and be read, every char's box must lie inside its page and name a
// page that exists. Needs an open screen (the Null driver is enough), as
// every image operation does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/bmfont/bmfont.h"
#include "gfx/image/image.h"

// All pages of one atlas together hold at most this many pixels.
constexpr int64_t ATLAS_PIXELS_MAX = int64_t{1} << 26;

struct AtlasFont {
    BmfFont font;
    std::vector<Image> pages;  // 32-bit images; pixels with alpha 0 hold the mask colour
    // Lookups, sorted by character (and by pair).
    std::vector<uint32_t> ids;       // chars' ids in order
    std::vector<uint32_t> id_index;  // index into font.chars for ids[i]
    std::vector<uint64_t> pairs;     // first << 32 | second, sorted
    std::vector<int32_t> pair_amount;
};

// Reads a descriptor file and its pages, named relative to the descriptor's
// folder (or to page_folder when one is given). File names are UTF-8. False
// with *error naming what is wrong; *out is then empty.
bool atlas_load(const std::string& path, AtlasFont* out, std::string* error, const std::string& page_folder = "");
// The same from a descriptor already read and its pages as RGBA rows: checks
// every char against the pages and builds the lookups.
bool atlas_open(const BmfFont& font, const std::vector<std::vector<uint8_t>>& pages_rgba,
                const std::vector<std::pair<int32_t, int32_t>>& page_sizes, AtlasFont* out, std::string* error);
void atlas_release(AtlasFont* atlas);

// The char of a character (nullptr when the atlas has none) and the
// kerning between two characters (0 when none).
const BmfChar* atlas_char(const AtlasFont& atlas, uint32_t ch);
int32_t atlas_kerning(const AtlasFont& atlas, uint32_t first, uint32_t second);

// Width in pixels of the widest line of the UTF-8 text (lines end at '\n'):
// the pen's travel with advances and kerning. Bytes that are not UTF-8 count
// as U+FFFD.
int64_t atlas_text_width(const AtlasFont& atlas, const std::string& text);

// Draws UTF-8 text with its top-left corner (the top of the first line) at
// x, y of the target (nullptr: the screen). Each char's box goes to the pen
// position plus its offsets; the pen then moves by its advance, and by the
// kerning of each pair; '\n' starts a new line lineHeight below. Characters
// the atlas lacks draw nothing and do not move the pen. mode and handler are
// as image_put takes them; `alpha` is handed to image_put (Tint's colour).
// Returns 0, or the runtime's error code of a put that failed.
int32_t atlas_draw_text(Image target, int32_t x, int32_t y, const AtlasFont& atlas, const std::string& text,
                        int32_t mode, PutHandler handler, int32_t alpha);

// The next character of UTF-8 text at *pos: false (and *pos one byte on) for
// a byte that does not start a well-formed character (overlong forms,
// surrogates and values past U+10FFFF are not).
bool utf8_next(const std::string& text, size_t* pos, uint32_t* ch);
void utf8_append(std::string* out, uint32_t ch);

// A PNG (8-bit grey, grey+alpha, RGB, RGBA or palette; not interlaced) into
// RGBA rows, at most `max_pixels` pixels. False with *error otherwise.
bool atlas_png_decode(const uint8_t* data, size_t size, int64_t max_pixels, std::vector<uint8_t>* rgba,
                      int32_t* width, int32_t* height, std::string* error);
