// Writing an image, a caller's buffer or the screen's work page as a Windows
// bitmap (names ending in .bmp) or as the runtime's raw dump (any other name).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "gfx/bmp/bmp.h"
#include "gfx/bmp/bmp_file.h"
#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/base/unaligned.h"
#include "gfx/base/screen_surface.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "runtime/size_math.h"

using namespace bmpfile;

namespace {

constexpr uint32_t BMP_HEADER_SIZE = 54;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t COLOUR_TABLE_BYTES = 256 * 4;
constexpr int32_t PIXELS_PER_METRE = 2834;
// Rows are gathered into pieces of about this size for each write: large
// enough that the calls cost little, small enough to stay in the cache.
constexpr size_t PIECE_BYTES = 1024 * 1024;

bool write_all(FILE* f, const void* data, size_t bytes) {
    if (bytes == 0) return true;
    const PlatformSpan span{const_cast<void*>(data), bytes};
    return platform_write_spans(f, &span, 1);
}

// The text after the last dot of the name is "bmp" in any letter case.
bool has_bmp_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    static constexpr char ext[] = "bmp";
    for (size_t i = 0; i < 3; ++i) {
        unsigned char c = static_cast<unsigned char>(name[dot + 1 + i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(ext[i])) return false;
    }
    return true;
}

// 2^depth entries of red, green, blue in 6 bits each.
int32_t write_dump_palette(FILE* f, const uint32_t* palette) {
    uint8_t entries[256 * 3];
    size_t count = static_cast<size_t>(1) << screen_depth();
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = palette ? palette[i] : palette_8_to_6(screen_palette()[i]);
        entries[i * 3] = static_cast<uint8_t>(v);
        entries[i * 3 + 1] = static_cast<uint8_t>(v >> 8);
        entries[i * 3 + 2] = static_cast<uint8_t>(v >> 16);
    }
    return write_all(f, entries, count * 3) ? RESULT_OK : RESULT_IO;
}

int32_t save_raw(FILE* f, const void* source, uint32_t size, const uint32_t* palette,
                 DrawContext* ctx) {
    if ((size == 0 && source) || (!source && !screen_open())) return RESULT_ILLEGAL;
    if (source) {
        // A full-header image gives no more than its own header and rows. (A
        // first u32 other than 7 may be any buffer, so nothing is assumed.)
        const ImageHeader* image = static_cast<const ImageHeader*>(source);
        size_t own;
        if (image->type == IMAGE_TYPE_FULL && (!image_block_bytes(source, &own) || size > own))
            return RESULT_ILLEGAL;
    }
    uint8_t* page = source ? nullptr : work_page(ctx);
    if (!source && !page) return RESULT_ILLEGAL;

    uint8_t head[5] = {RAW_DUMP_MARK};
    put32(head + 1, size);
    if (source) {
        const PlatformSpan spans[2] = {{head, sizeof head}, {const_cast<void*>(source), size}};
        return platform_write_spans(f, spans, 2) ? RESULT_OK : RESULT_IO;
    }
    if (!write_all(f, head, sizeof head)) return RESULT_IO;

    screen_lock();
    size_t page_bytes = static_cast<size_t>(screen_pitch()) * static_cast<size_t>(screen_height());
    // A size of 0 writes no pixels: the dump then carries only the palette.
    int32_t result = write_all(f, page, size < page_bytes ? size : page_bytes) ? RESULT_OK : RESULT_IO;
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    if (result == RESULT_OK && screen_depth() <= 8) result = write_dump_palette(f, palette);
    return result;
}

struct Source {
    int64_t width, height;
    int32_t bpp;
    size_t pitch;
    const uint8_t* pixels;
};

int32_t find_source(const void* source, const uint32_t* palette, DrawContext* ctx, Source* out) {
    bool needs_screen;
    if (!source) {
        if (!screen_open()) return RESULT_ILLEGAL;
        out->width = screen_width();
        out->height = screen_height();
        out->bpp = screen_bpp();
        out->pitch = static_cast<size_t>(screen_pitch());
        out->pixels = work_page(ctx);
        needs_screen = true;
    } else {
        const ImageHeader* image = static_cast<const ImageHeader*>(source);
        const uint8_t* at = static_cast<const uint8_t*>(source);
        if (image->type == IMAGE_TYPE_FULL) {
            out->width = static_cast<int32_t>(image->width);
            out->height = static_cast<int32_t>(image->height);
            out->bpp = static_cast<int32_t>(image->bpp);
            out->pitch = image->pitch;
            out->pixels = at + IMAGE_HEADER_SIZE;
            // The rows must fit their pitch, else they would be read past the image.
            if (out->width > 0 && out->bpp > 0 &&
                static_cast<uint64_t>(out->width) * static_cast<uint32_t>(out->bpp) > out->pitch)
                return RESULT_ILLEGAL;
            needs_screen = false;
        } else {
            const CompactFields c = compact_header_read(at);
            needs_screen = c.bpp == 0;
            if (needs_screen && !screen_open()) return RESULT_ILLEGAL;
            out->width = c.width;
            out->height = c.height;
            out->bpp = needs_screen ? screen_bpp() : static_cast<int32_t>(c.bpp);
            out->pitch = static_cast<size_t>(out->width) * static_cast<uint32_t>(out->bpp);
            out->pixels = at + COMPACT_HEADER_SIZE;
        }
    }
    if (out->bpp == 1 && !palette && !screen_open()) return RESULT_ILLEGAL;
    if (out->width <= 0 || out->height <= 0 || !out->pixels) return RESULT_ILLEGAL;
    return RESULT_OK;
}

// One stored row: the pixels as they are for 32 bits, 24 bits from 5-6-5, or
// 8 bits (the indices and the source's own padding, then zeros).
void convert_row(const Source& src, uint32_t bits, int64_t y, uint8_t* out, size_t length) {
    const uint8_t* line = src.pixels + static_cast<size_t>(y) * src.pitch;
    if (bits == 32) {
        std::memcpy(out, line, length);
    } else if (bits == 24) {
        uint8_t* p = out;
        for (int64_t x = 0; x < src.width; ++x, p += 3) {
            const uint32_t v = load_unaligned<uint16_t>(line + 2 * x);
            p[0] = static_cast<uint8_t>(blue_of_565(v));
            p[1] = static_cast<uint8_t>(green_of_565(v));
            p[2] = static_cast<uint8_t>(red_of_565(v));
        }
        std::memset(p, 0, length - static_cast<size_t>(p - out));
    } else {
        const size_t n = std::min(src.pitch, length);
        std::memcpy(out, line, n);
        std::memset(out + n, 0, length - n);
    }
}

// The header (and colour table), then the rows bottom row first, gathered
// into a piece of about PIECE_BYTES and written one piece a call. A piece that
// stays in the cache makes the extra copy cheap, and one contiguous write per
// piece costs the system less than a gathered write of many short rows.
int32_t write_header_and_rows(FILE* f, const Source& src, uint32_t bits, const uint8_t* header,
                              size_t header_bytes, size_t length) {
    const size_t per_piece =
        std::min(std::max<size_t>(1, PIECE_BYTES / length), static_cast<size_t>(src.height));  // no more than the rows
    if (length > (SIZE_MAX - header_bytes) / per_piece) return RESULT_NO_MEMORY;
    const size_t capacity = header_bytes + per_piece * length;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[capacity]);
    if (!piece) return RESULT_NO_MEMORY;
    std::memcpy(piece.get(), header, header_bytes);
    size_t fill = header_bytes;
    for (int64_t y = src.height - 1; y >= 0; --y) {
        convert_row(src, bits, y, piece.get() + fill, length);
        fill += length;
        if (fill + length > capacity || y == 0) {
            if (!write_all(f, piece.get(), fill)) return RESULT_IO;
            fill = 0;
        }
    }
    return RESULT_OK;
}

// The file header, info header, colour table (8-bit pictures) and rows of
// `src`, whose depth is 1, 2 or 4 bytes.
int32_t write_bmp(FILE* f, const Source& src, const uint32_t* palette) {
    uint32_t bits;
    uint64_t row_length;
    const uint64_t w = static_cast<uint64_t>(src.width);
    switch (src.bpp) {
    case 4: bits = 32, row_length = w * 4; break;
    case 2: bits = 24, row_length = (w * 3 + 3) & ~uint64_t{3}; break;
    case 1: bits = 8, row_length = (w + 3) & ~uint64_t{3}; break;
    default: return RESULT_ILLEGAL;
    }
    const uint32_t data_offset = BMP_HEADER_SIZE + (bits == 8 ? COLOUR_TABLE_BYTES : 0);
    // The header's 32-bit sizes must hold the picture.
    const uint64_t image_size = row_length * static_cast<uint64_t>(src.height);
    if (image_size > UINT32_MAX - data_offset) return RESULT_ILLEGAL;

    uint8_t header[BMP_HEADER_SIZE + COLOUR_TABLE_BYTES] = {};
    put16(header, BMP_SIGNATURE);
    put32(header + BMP_OFFSET_FILE_SIZE, data_offset + static_cast<uint32_t>(image_size));
    put32(header + BMP_OFFSET_DATA, data_offset);
    put32(header + BMP_OFFSET_INFO_SIZE, INFO_HEADER_SIZE);
    put32(header + BMP_OFFSET_WIDTH, static_cast<uint32_t>(src.width));
    put32(header + BMP_OFFSET_HEIGHT, static_cast<uint32_t>(src.height));
    put16(header + BMP_OFFSET_PLANES, 1);
    put16(header + BMP_OFFSET_BITS, bits);
    put32(header + BMP_OFFSET_IMAGE_SIZE, static_cast<uint32_t>(image_size));
    put32(header + BMP_OFFSET_X_PER_METRE, PIXELS_PER_METRE);
    put32(header + BMP_OFFSET_Y_PER_METRE, PIXELS_PER_METRE);
    if (bits == 8) {
        put32(header + BMP_OFFSET_COLOURS_USED, 256);
        put32(header + BMP_OFFSET_COLOURS_IMPORTANT, 256);
        // The colour table follows the header.
        uint8_t* table = header + BMP_HEADER_SIZE;
        const uint32_t* entries = palette ? palette : screen_palette();
        for (size_t i = 0; i < 256; ++i) {
            uint32_t v = palette ? palette_6_to_8(entries[i]) : entries[i];
            table[i * 4] = static_cast<uint8_t>(v >> 16);
            table[i * 4 + 1] = static_cast<uint8_t>(v >> 8);
            table[i * 4 + 2] = static_cast<uint8_t>(v);
            table[i * 4 + 3] = 0;
        }
    }
    return write_header_and_rows(f, src, bits, header, data_offset, static_cast<size_t>(row_length));
}

int32_t save_bmp(FILE* f, const void* source, const uint32_t* palette, DrawContext* ctx) {
    Source src;
    const int32_t result = find_source(source, palette, ctx, &src);
    return result != RESULT_OK ? result : write_bmp(f, src, palette);
}

}  // namespace

int32_t bmp_save_pixels(const std::string& name, int32_t width, int32_t height, const void* pixels,
                        size_t pitch) {
    if (width <= 0 || height <= 0 || !pixels || pitch / 4 < static_cast<size_t>(width)) return RESULT_ILLEGAL;
    FileHandle file(open_whole_name(name, "wb"));
    if (!file) return static_cast<int32_t>(RuntimeError::FileNotFound);
    const Source src{width, height, 4, pitch, static_cast<const uint8_t*>(pixels)};
    int32_t result = write_bmp(file.get(), src, nullptr);
    if (std::fclose(file.release()) != 0 && result == RESULT_OK) result = RESULT_IO;
    return result;
}

int32_t image_save(const std::string& name, const void* source, uint32_t size,
                   const uint32_t* palette) {
    set_error(RuntimeError::None);
    DrawContext* ctx = get_draw_context();
    FileHandle file(open_file(name, "wb"));
    if (!file) return set_error(RuntimeError::FileNotFound);
    prepare_target(ctx, nullptr);
    select_fill_for_color(ctx, PLAIN_PRIMITIVES_COLOUR);

    int32_t result = has_bmp_extension(name) ? save_bmp(file.get(), source, palette, ctx)
                                             : save_raw(file.get(), source, size, palette, ctx);
    // Data still in the stream's buffer counts as written only once it is out.
    if (std::fclose(file.release()) != 0 && result == RESULT_OK) result = RESULT_IO;
    return set_error(result);
}
