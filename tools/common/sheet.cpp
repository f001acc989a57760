#include "tools/common/sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gfx/base/screen_surface.h"
#include "gfx/bmp/bmp.h"
#include "gfx/screen/screen.h"
#include "runtime/platform/platform.h"
#include "tools/common/cli.h"

namespace sheet {
namespace {

constexpr int32_t SHEET_DEPTH = 32;
constexpr int64_t PIXEL_BYTES = 4;

uint32_t get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The size and depth fields of a BMP file's headers. False with a reason when
// the file cannot be opened or does not start like a BMP the reader takes.
bool read_bitmap_header(const std::string& path, const std::string& name, SheetFile* out,
                        std::string* reason) {
    std::FILE* f = platform_fopen(path, "rb");
    if (!f) {
        *reason = "cannot open '" + name + "': " + platform_errno_text();
        return false;
    }
    uint8_t h[30] = {};
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    if (got < 26 || h[0] != 'B' || h[1] != 'M') {
        *reason = "'" + name + "' is not a BMP file";
        return false;
    }
    const uint32_t info_size = get32(h + 14);
    if (info_size == 12) {
        out->file_width = static_cast<int32_t>(get16(h + 18));
        out->file_height = static_cast<int32_t>(get16(h + 20));
        out->file_bits = static_cast<int32_t>(get16(h + 24));
    } else if ((info_size == 40 || info_size == 56 || info_size == 108 || info_size == 124) &&
               got >= 30) {
        out->file_width = static_cast<int32_t>(get32(h + 18));
        out->file_height = static_cast<int32_t>(get32(h + 22));
        out->file_bits = static_cast<int32_t>(get16(h + 28));
    } else {
        *reason = "'" + name + "' has a BMP header the reader does not take";
        return false;
    }
    const int64_t w = out->file_width;
    const int64_t rows = out->file_height < 0 ? -static_cast<int64_t>(out->file_height)
                                              : out->file_height;
    if (w <= 0 || rows <= 0) {
        *reason = "'" + name + "' has no pixels (" + std::to_string(w) + " x " +
                  std::to_string(out->file_height) + ")";
        return false;
    }
    // The limit is on the loaded image's bytes: its rows are padded to 16 bytes,
    // so a bitmap 1 pixel wide takes 16 bytes a row.
    const int64_t row_bytes = (w * PIXEL_BYTES + 15) / 16 * 16;
    if (w > MAX_PIXELS || rows > MAX_PIXELS || row_bytes * rows > MAX_PIXELS * PIXEL_BYTES) {
        uint64_t bytes = 0;
        const bool counted = !__builtin_mul_overflow(static_cast<uint64_t>(row_bytes),
                                                     static_cast<uint64_t>(rows), &bytes);
        *reason = "'" + name + "' is too large (" + std::to_string(w) + " x " +
                  std::to_string(rows) + " pixels take " +
                  (counted ? std::to_string(bytes) : std::string("more than 2^64")) +
                  " bytes in memory; at most " + std::to_string(MAX_PIXELS * PIXEL_BYTES) + ")";
        return false;
    }
    // A file that ends before the pixels its header declares is refused before
    // any image is made for it.
    BmpLayout layout;
    if (bmp_read_layout(path, &layout) != 0) {
        *reason = "'" + name + "' has a BMP header the reader does not take";
        return false;
    }
    const uint64_t room = layout.file_bytes > layout.data_offset ? layout.file_bytes - layout.data_offset : 0;
    if (room < layout.data_bytes) {
        *reason = "'" + name + "' is shorter than its header declares (" + std::to_string(w) + " x " +
                  std::to_string(rows) + " pixels of " + std::to_string(layout.bits) +
                  " bits need " + std::to_string(layout.data_bytes) + " bytes from byte " +
                  std::to_string(layout.data_offset) + ", the file has " +
                  std::to_string(layout.file_bytes) + " bytes)";
        return false;
    }
    out->width = static_cast<int32_t>(w);
    out->height = static_cast<int32_t>(rows);
    return true;
}

// Decodes the font header from pixel row 0 of the loaded image, as draw_string does.
void decode_header(SheetFile* s) {
    const uint8_t* bytes = s->image ? reinterpret_cast<const uint8_t*>(s->image) + IMAGE_HEADER_SIZE
                                    : nullptr;
    const int64_t data_bytes = static_cast<int64_t>(s->height) * s->pitch;
    s->version = bytes[0];
    s->first = bytes[1];
    s->last = bytes[2];
    s->range_swapped = s->first > s->last;
    if (s->range_swapped) std::swap(s->first, s->last);
    s->glyph_height = s->height - 1;

    const int64_t count = s->code_count();
    const int64_t table_end = static_cast<int64_t>(FONT_HEADER_FIXED) + count;
    const int64_t fits = std::min(count, data_bytes - static_cast<int64_t>(FONT_HEADER_FIXED));
    s->widths.assign(bytes + FONT_HEADER_FIXED, bytes + FONT_HEADER_FIXED + fits);
    s->width_sum = 0;
    s->glyph_x.clear();
    for (uint8_t w : s->widths) {
        s->glyph_x.push_back(s->width_sum);
        s->width_sum += w;
    }

    if (s->version != 0)
        s->warnings.push_back("version " + std::to_string(s->version) +
                              ": only version 0 sheets are drawn");
    if (table_end > PIXEL_BYTES * s->width)
        s->warnings.push_back("the header (" + std::to_string(table_end) +
                              " bytes) runs past row 0 (" +
                              std::to_string(PIXEL_BYTES * s->width) + " bytes)");
    std::vector<int32_t> zero;
    for (size_t i = 0; i < s->widths.size(); ++i)
        if (s->widths[i] == 0) zero.push_back(s->first + static_cast<int32_t>(i));
    if (!zero.empty()) s->warnings.push_back("zero width: " + cli::code_list(zero));
    if (s->width_sum > s->width)
        s->warnings.push_back("glyphs past the right edge: the widths sum to " +
                              std::to_string(s->width_sum) + ", the bitmap is " +
                              std::to_string(s->width) + " wide");

    s->usable = false;
    if (s->version != 0)
        s->unusable_reason = "version " + std::to_string(s->version) + " is not 0";
    else if (table_end > data_bytes)
        s->unusable_reason = "the width table runs past the pixel data";
    else if (s->width_sum * PIXEL_BYTES > s->pitch)
        s->unusable_reason = "the glyphs run past the bitmap's rows (widths sum to " +
                             std::to_string(s->width_sum) + ", at most " +
                             std::to_string(s->pitch / PIXEL_BYTES) + ")";
    else
        s->usable = true;
}

}  // namespace

uint32_t SheetFile::glyph_pixel(int64_t x, int32_t y) const {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(image) + IMAGE_HEADER_SIZE +
                         static_cast<int64_t>(y + 1) * pitch;
    return get32(row + x * PIXEL_BYTES);
}

bool open_offscreen() {
    return screen_open() || screen_res(1, 1, SHEET_DEPTH, 1, SCREEN_REQUEST_NULL, 0) == 0;
}

bool load(const std::string& path, SheetFile* out, std::string* reason, const std::string& shown) {
    const std::string& name = shown.empty() ? path : shown;
    release(out);
    *out = SheetFile{};
    if (!read_bitmap_header(path, name, out, reason)) return false;
    out->image = image_create(out->width, out->height, 0, SHEET_DEPTH, IMAGE_NO_COLOR);
    if (!out->image) {
        *reason = "out of memory for a " + std::to_string(out->width) + " x " +
                  std::to_string(out->height) + " bitmap";
        return false;
    }
    out->pitch = static_cast<int32_t>(out->image->pitch);
    const int32_t result = image_load(path, out->image, nullptr);
    if (result != 0) {
        *reason = result == 2 ? "cannot open '" + name + "'"
                              : "cannot read '" + name + "' as a bitmap (unsupported or damaged)";
        release(out);
        return false;
    }
    if (out->height < 2) {
        *reason = "'" + name + "' is not a font sheet: it has no glyph rows below the header row";
        release(out);
        return false;
    }
    decode_header(out);
    return true;
}

int64_t glyph_columns(const SheetFile& s) {
    return std::min<int64_t>(std::max<int64_t>(s.width, s.width_sum), s.pitch / PIXEL_BYTES);
}

AlphaUse alpha_use(const SheetFile& s) {
    AlphaUse use;
    const int64_t columns = glyph_columns(s);
    for (int32_t y = 0; y < s.glyph_height; ++y)
        for (int64_t x = 0; x < columns; ++x) {
            const uint32_t p = s.glyph_pixel(x, y);
            if ((p & 0xFFFFFF) == (MASK_COLOR_32 & 0xFFFFFF)) continue;
            const uint32_t a = p >> 24;
            use.any_alpha |= a != 0;
            if (a != 0 && a != 255) {
                use.coverage = true;
                return use;
            }
        }
    return use;
}

void make_opaque(SheetFile* s) {
    uint8_t* data = reinterpret_cast<uint8_t*>(s->image) + IMAGE_HEADER_SIZE;
    const int64_t header_end = static_cast<int64_t>(FONT_HEADER_FIXED) + s->code_count();
    const int64_t columns = glyph_columns(*s);
    for (int64_t y = 1; y < s->height; ++y)
        for (int64_t x = 0; x < columns; ++x) {
            const int64_t at = y * s->pitch + x * PIXEL_BYTES + 3;
            if (at >= header_end) data[at] = 0xFF;
        }
}

void release(SheetFile* sheet) {
    image_destroy(sheet->image);
    sheet->image = nullptr;
}

}  // namespace sheet
