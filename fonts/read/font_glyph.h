// The types every font reader shares: the formats and one rendered glyph.
#pragma once

#include <cstdint>
#include <vector>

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

