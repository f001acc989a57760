// Font input: readers that turn a font file (TrueType/OpenType outlines, BDF,
// PSF1/PSF2, any of them gzip-compressed) into an in-memory glyph set, and the
// writer that lays a glyph set out as a font sheet or a glyph strip and saves it
// as a 32-bit BMP. Formats are told apart by content, never by file name.
//
// Everything here except font_save_image is free of runtime state, so several
// threads may read and lay out fonts at once; font_save_image serialises its
// use of the runtime's image and bitmap operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/font_face.h"

enum class Codepage : int32_t { Cp437 = 0, Latin1 = 1 };

constexpr int32_t FONT_CODES = 256;
constexpr int32_t FONT_SIZE_MAX = 255;           // --size for outline fonts
constexpr int32_t FONT_GLYPH_WIDTH_MAX = 255;    // a width byte of the sheet header
constexpr int32_t FONT_HEIGHT_MAX = 512;         // glyph rows of any sheet
constexpr size_t FONT_FILE_MAX = 64u << 20;      // bytes of a font file, after gzip
constexpr uint32_t FONT_NO_CHAR = 0xFFFFFFFFu;   // a code with no Unicode character

// What the caller wants from a font: the code range and code page here, the
// size, face, axes and rendering in `render` (see fonts/font_face.h).
struct FontRequest {
    int32_t first = 32, last = 127;  // code range, 0 <= first <= last <= 255
    Codepage codepage = Codepage::Cp437;
    FaceRequest render;
};

struct GlyphSet {
    FontFormat format = FontFormat::Unknown;
    bool bitmap = false;       // coverage is only 0 or 255, from a bitmap font
    int32_t ascent = 0;        // rows above the baseline, nominal
    int32_t descent = 0;       // rows below the baseline, nominal
    int32_t first = 0, last = -1;
    Glyph glyphs[FONT_CODES];  // entries first..last are filled
    std::vector<int32_t> missing;          // codes that got the default glyph
    std::string default_glyph;             // what stands in for them, e.g. "glyph 0 (.notdef)"
    // Outline fonts whose glyphs of the range all have one advance in font
    // units: the layout gives every cell one width (see font_layout).
    bool monospace = false;
};

// The Unicode character a code stands for in a code page (FONT_NO_CHAR: none).
uint32_t codepage_char(Codepage codepage, int32_t code);

FontFormat font_detect(const uint8_t* data, size_t size);
const char* font_format_name(FontFormat format);

// Reads a font held in memory (already decompressed). On failure returns false
// and sets *error to a sentence that names what is wrong.
bool font_read_memory(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                      std::string* error);
// The bytes of a font file (at most FONT_FILE_MAX), gunzipped when it starts
// with the gzip signature.
bool font_file_bytes(const std::string& path, std::vector<uint8_t>* out, std::string* error);
// Reads a font file, gunzipping it when it starts with the gzip signature.
bool font_read_file(const std::string& path, const FontRequest& request, GlyphSet* out,
                    std::string* error);

// The readers behind font_read_memory, one per engine: FreeType for every
// format it reads (fonts/font_face.h), the project's own BDF and PSF readers.
bool font_read_freetype(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                        std::string* error);
bool font_read_bdf(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                   std::string* error);
bool font_read_psf(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                   std::string* error);

// gzip (RFC 1952, one or more members) into *out, at most `limit` bytes.
bool font_gunzip(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out,
                 std::string* error);
bool font_is_gzip(const uint8_t* data, size_t size);

// ---------------------------------------------------------------------------
// Writing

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
// Builds the image with image_create and writes it with image_save (32-bit BMP).
// Needs an open screen (the Null driver is enough).
bool font_save_image(const SheetPixels& sheet, const std::string& path, std::string* error);
