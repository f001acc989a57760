// What every font reader and the face API share: the formats (told from the
// content), the limits on fonts and one rendered glyph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t FONT_SIZE_MAX = 255;           // --size for outline fonts
constexpr int32_t FONT_GLYPH_WIDTH_MAX = 255;    // a width byte of the sheet header
constexpr int32_t FONT_HEIGHT_MAX = 512;         // glyph rows of any sheet
constexpr size_t FONT_FILE_MAX = 64u << 20;      // bytes of a font file, after gzip

// Told by content; the FreeType formats are named after the face is opened.
enum class FontFormat : int32_t {
    Unknown = 0, TrueType, Bdf, Psf1, Psf2,
    OpenTypeCff,   // OpenType with CFF or CFF2 outlines (or a bare CFF file)
    SfntBitmap,    // OpenType/TrueType with bitmap strikes only (.otb)
    Pcf, Type1, Woff,
};

// One glyph: an ink box placed relative to the pen origin on the baseline.
struct Glyph {
    int32_t advance = 0;   // pen advance in pixels, rounded
    int32_t left = 0;      // column of the box's left edge, relative to the origin
    int32_t top = 0;       // row of the box's top edge, relative to the baseline (up is negative)
    int32_t width = 0, height = 0;
    std::vector<uint8_t> coverage;  // width * height bytes, 0 (none) to 255 (full ink)
};

// The format of a font held in memory, told from its content (FreeType's
// formats are told apart once the face is opened), and its name.
FontFormat font_detect(const uint8_t* data, size_t size);
const char* font_format_name(FontFormat format);
