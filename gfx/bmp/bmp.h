// Bitmap files: reading a BMP or a raw image dump into an image, a buffer or the
// screen, and writing an image, a buffer or the screen as a BMP or a raw dump.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t RAW_DUMP_MARK = 0xFE;
constexpr uint8_t RAW_DUMP_LEGACY_MARK = 0xFD;
constexpr size_t FILE_NAME_MAX = 259;

// The Windows bitmap file: a 14-byte file header, then the info header.
constexpr uint16_t BMP_SIGNATURE = 0x4D42;  // "BM" as a little-endian u16
constexpr size_t BMP_FILE_HEADER_SIZE = 14;
constexpr size_t BMP_OFFSET_FILE_SIZE = 2;
constexpr size_t BMP_OFFSET_DATA = 10;        // u32 file position of the first pixel row
constexpr size_t BMP_OFFSET_INFO_SIZE = 14;   // u32 12, 40, 56, 108 or 124
// Info headers of 40 bytes and more.
constexpr size_t BMP_OFFSET_WIDTH = 18;       // i32
constexpr size_t BMP_OFFSET_HEIGHT = 22;      // i32, negative: rows stored top-down
constexpr size_t BMP_OFFSET_PLANES = 26;      // u16
constexpr size_t BMP_OFFSET_BITS = 28;        // u16 bits per pixel
constexpr size_t BMP_OFFSET_COMPRESSION = 30; // u32 0 none, 1 RLE8, 2 RLE4, 3 bit fields
constexpr size_t BMP_OFFSET_IMAGE_SIZE = 34;  // u32
constexpr size_t BMP_OFFSET_X_PER_METRE = 38; // i32
constexpr size_t BMP_OFFSET_Y_PER_METRE = 42; // i32
constexpr size_t BMP_OFFSET_COLOURS_USED = 46;
constexpr size_t BMP_OFFSET_COLOURS_IMPORTANT = 50;
constexpr size_t BMP_OFFSET_MASKS = 54;       // red, green, blue, alpha u32 in headers of 56 and more
// The 12-byte info header: u16 width, height, planes, bits.
constexpr size_t BMP_CORE_OFFSET_WIDTH = 18;
constexpr size_t BMP_CORE_OFFSET_HEIGHT = 20;
constexpr size_t BMP_CORE_OFFSET_PLANES = 22;
constexpr size_t BMP_CORE_OFFSET_BITS = 24;

// destination: an Image, a buffer that is not yet an image, or null for the
// screen's work page. palette: 256 entries of 6-bit channels, or null for the
// screen palette. Returns the result code (0, 1, 2 or 3).
int32_t image_load(const std::string& name, void* destination, uint32_t* palette);
// As image_load, but a buffer that is not yet an image gets a compact header.
int32_t image_load_compact(const std::string& name, void* destination, uint32_t* palette);

// What a BMP file's headers declare, read as image_load reads them.
struct BmpLayout {
    uint32_t width = 0, height = 0;  // height as a count of rows
    bool top_down = false;
    uint32_t bits = 0, compression = 0;
    uint64_t data_offset = 0;  // where the pixel data starts (an offset of 0 resolved)
    // The fewest bytes from data_offset that image_load reads in full: every
    // stored row, the last one without its padding (UINT64_MAX when that does
    // not fit 64 bits); for RLE data the end-of-bitmap mark.
    uint64_t data_bytes = 0;
    uint64_t file_bytes = 0;  // the file's length
};
// Reads the headers of a BMP file without loading its pixels. Returns the result
// code, also the error number: 0, 2 when the file cannot be opened, 3 when it is
// not a BMP that image_load takes.
int32_t bmp_read_layout(const std::string& name, BmpLayout* out);

// source: an Image, a buffer, or null for the screen's work page. size matters
// only for the raw dump. Returns the result code (0 to 4), also the error number.
int32_t image_save(const std::string& name, const void* source, uint32_t size,
                   const uint32_t* palette);

// Writes `height` rows of `width` 32-bit pixels, each row `pitch` bytes after
// the one above and held as an image's rows are, as a 32-bit BMP under the
// whole of `name`. Needs no screen and touches no runtime state (the error
// number included), so threads may write files at once. Returns the result
// code (0 to 4).
int32_t bmp_save_pixels(const std::string& name, int32_t width, int32_t height, const void* pixels,
                        size_t pitch);
