// The built-in fonts and palettes: the 8 x 8, 8 x 14 and 8 x 16 fonts of code
// page 437 and the 2-, 16-, 64- and 256-colour palettes, packed into the
// program and unpacked once, the first time a screen opens.
#pragma once

#include <cstddef>
#include <cstdint>

struct BuiltinFont {
    int32_t width;
    int32_t height;
    const uint8_t* glyphs;  // 256 glyphs in code order, (width + 7) / 8 bytes a row, bit 0 leftmost
};

struct BuiltinPalette {
    int32_t count;
    const uint8_t* rgb;  // red, green, blue per colour
};

constexpr size_t BUILTIN_DATA_SIZE = 10742;
constexpr int32_t LZW_END_CODE = 4095;

constexpr int32_t BUILTIN_FONT_COUNT = 3;
constexpr int32_t BUILTIN_PALETTE_COUNT = 4;
extern BuiltinFont builtin_fonts[BUILTIN_FONT_COUNT];           // 8x8, 8x14, 8x16
extern BuiltinPalette builtin_palettes[BUILTIN_PALETTE_COUNT];  // 2, 16, 64, 256 colours

// Bytes of one glyph row of a built-in font.
constexpr int32_t builtin_font_row_bytes(const BuiltinFont& font) { return (font.width + 7) / 8; }
// Colour `index` of a built-in palette as a palette entry 0x00BBGGRR.
uint32_t builtin_palette_entry(const BuiltinPalette& palette, int32_t index);

// The packed block compiled into the program.
extern const uint8_t builtin_packed[];
extern const size_t builtin_packed_size;

// Unpacks fixed-12-bit-code LZW into out (capacity bytes). 0 on success (the end
// code read within the block), -1 otherwise; *written gets the bytes produced.
int32_t lzw_unpack(const uint8_t* block, size_t block_size, uint8_t* out, size_t capacity,
                   size_t* written);
// Unpacks the built-in data the first time it is called in the process.
void unpack_builtin_data();
// Number of times the unpacking has actually run (for tests: at most 1).
int32_t builtin_unpack_count();
