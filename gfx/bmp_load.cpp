// Reading a Windows bitmap or a raw image dump into an image, a caller's buffer
// or the screen's work page. Every size that the file steers is checked before
// it is used, every row is checked against the file's length before it is read,
// and no loop runs longer than the file or the destination allows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "gfx/bmp.h"
#include "gfx/image.h"
#include "gfx/pixel_format.h"
#include "gfx/screen.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"
#include "runtime/size_math.h"

namespace {

constexpr int32_t RESULT_OK = 0;
constexpr int32_t RESULT_ILLEGAL = static_cast<int32_t>(RuntimeError::IllegalCall);
constexpr int32_t RESULT_IO = static_cast<int32_t>(RuntimeError::FileIo);
constexpr int32_t RESULT_NO_MEMORY = static_cast<int32_t>(RuntimeError::OutOfMemory);

constexpr size_t STREAM_BUFFER = 64 * 1024;
// Rows longer than this, of which only a part is needed, are read in part and
// the rest is skipped with a seek.
constexpr size_t WHOLE_ROW_LIMIT = 256 * 1024;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool seek_to(FILE* f, uint64_t position) {
#ifdef _WIN32
    if (position > static_cast<uint64_t>(INT64_MAX)) return false;
    return _fseeki64(f, static_cast<int64_t>(position), SEEK_SET) == 0;
#else
    if (position > static_cast<uint64_t>(INT64_MAX)) return false;
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool seek_forward(FILE* f, uint64_t bytes) {
    if (bytes == 0) return true;
#ifdef _WIN32
    if (bytes > static_cast<uint64_t>(INT64_MAX)) return false;
    return _fseeki64(f, static_cast<int64_t>(bytes), SEEK_CUR) == 0;
#else
    if (bytes > static_cast<uint64_t>(INT64_MAX)) return false;
    return fseeko(f, static_cast<off_t>(bytes), SEEK_CUR) == 0;
#endif
}

// Length of the file in bytes; the stream is left at its start.
bool file_length(FILE* f, uint64_t* length) {
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    int64_t end = _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    int64_t end = ftello(f);
#endif
    if (end < 0) return false;
    *length = static_cast<uint64_t>(end);
    std::rewind(f);
    return true;
}

bool read_exact(FILE* f, void* buffer, size_t bytes) {
    return std::fread(buffer, 1, bytes, f) == bytes;
}

// ---------------------------------------------------------------------------
// Destination

struct Destination {
    uint8_t* first_row;
    size_t pitch;
    int32_t bpp;    // 1, 2 or 4
    uint32_t w, h;  // pixels per row and rows that will be written
};

// The work page that the calling thread draws on, or null.
uint8_t* work_page(const DrawContext* ctx) {
    const ScreenMode* s = current_screen;
    if (!s || !s->pages || !ctx) return nullptr;
    if (ctx->work_page < 0 || ctx->work_page >= s->page_count) return nullptr;
    return s->pages[ctx->work_page];
}

void mark_all_dirty(const uint8_t* first_row) {
    ScreenMode* s = current_screen;
    if (!s || !first_row || first_row != s->visible_pixels || !s->dirty_lines) return;
    size_t lines = static_cast<size_t>(s->height) * static_cast<size_t>(s->line_repeat);
    std::memset(s->dirty_lines, 1, lines);
}

// ---------------------------------------------------------------------------
// Raw dump

// Reads up to `bytes` into `out`; a file that ends early is accepted, any other
// read failure is result 3.
int32_t read_raw_block(FILE* f, uint8_t* out, size_t bytes) {
    if (bytes == 0) return RESULT_OK;
    size_t got = std::fread(out, 1, bytes, f);
    if (got < bytes && std::ferror(f)) return RESULT_IO;
    return RESULT_OK;
}

int32_t load_raw(FILE* f, uint32_t size, void* destination, uint32_t* palette, DrawContext* ctx) {
    if (destination) {
        // An image, of either header form, never receives more than its own
        // header and rows.
        size_t limit = size;
        size_t own;
        if (image_block_bytes(destination, &own) && own < limit) limit = own;
        return read_raw_block(f, static_cast<uint8_t*>(destination), limit);
    }

    ScreenMode* s = current_screen;
    uint8_t* page = work_page(ctx);
    if (!s || !page) return RESULT_ILLEGAL;
    screen_lock();
    size_t page_bytes = static_cast<size_t>(s->pitch) * static_cast<size_t>(s->height);
    size_t bytes = size < page_bytes ? size : page_bytes;
    int32_t result = read_raw_block(f, page, bytes);
    mark_all_dirty(page);
    if (result == RESULT_OK && !std::feof(f) && s->depth <= 8) {
        int32_t count = 1 << s->depth;
        bool screen_palette_changed = false;
        for (int32_t i = 0; i < count; ++i) {
            uint8_t entry[3];
            if (!read_exact(f, entry, 3)) break;  // the file ended: keep what came
            uint32_t v = palette_entry(entry[0], entry[1], entry[2]);
            if (palette) {
                palette[i] = v;
            } else {
                s->palette[i] = palette_6_to_8(v);
                screen_palette_changed = true;
            }
        }
        if (screen_palette_changed) apply_palette();
    }
    screen_unlock(1, 0);
    return result;
}

// ---------------------------------------------------------------------------
// BMP headers

struct BmpHeader {
    uint32_t data_offset;
    uint32_t info_size;
    uint32_t width;
    uint32_t height;  // absolute value
    bool top_down;
    uint32_t bits;
    uint32_t compression;
    uint32_t masks[4] = {};  // red, green, blue, alpha; valid when has_masks
    bool has_masks;
};

bool valid_info_size(uint32_t size) {
    return size == 12 || size == 40 || size == 56 || size == 108 || size == 124;
}

// Reads and checks the file and info headers. Result 0 or 3.
int32_t read_bmp_header(FILE* f, BmpHeader* h) {
    uint8_t head[18];
    if (!read_exact(f, head, sizeof head)) return RESULT_IO;
    if (le16(head) != 0x4D42) return RESULT_IO;
    h->data_offset = le32(head + 10);
    h->info_size = le32(head + 14);
    if (!valid_info_size(h->info_size)) return RESULT_IO;
    uint32_t planes;
    int64_t height;
    h->has_masks = false;
    if (h->info_size == 12) {
        uint8_t core[8];
        if (!read_exact(f, core, sizeof core)) return RESULT_IO;
        h->width = le16(core);
        height = le16(core + 2);
        planes = le16(core + 4);
        h->bits = le16(core + 6);
        h->compression = 0;
    } else {
        uint8_t info[20];
        if (!read_exact(f, info, sizeof info)) return RESULT_IO;
        int32_t width = static_cast<int32_t>(le32(info));
        if (width <= 0) return RESULT_IO;
        h->width = static_cast<uint32_t>(width);
        height = static_cast<int32_t>(le32(info + 4));
        planes = le16(info + 8);
        h->bits = le16(info + 10);
        h->compression = le32(info + 12);
        if (h->info_size > 55) {
            uint8_t more[32];
            if (!read_exact(f, more, sizeof more)) return RESULT_IO;
            for (int i = 0; i < 4; ++i) h->masks[i] = le32(more + 16 + 4 * i);
            h->has_masks = true;
        }
    }
    if (planes > 1 || h->width == 0 || height == 0 || h->compression > 3) return RESULT_IO;
    h->top_down = height < 0;
    if (h->top_down && h->compression != 0 && h->compression != 3) return RESULT_IO;
    h->height = static_cast<uint32_t>(height < 0 ? -height : height);
    return RESULT_OK;
}

// ---------------------------------------------------------------------------
// Pixel conversion

struct Channel {
    uint32_t mask;
    int shift;  // lowest set bit
    int width;  // bit positions from the lowest to the highest set bit
};

Channel make_channel(uint32_t mask) {
    Channel c{mask, 0, 0};
    if (!mask) return c;
    c.shift = __builtin_ctz(mask);
    c.width = 32 - __builtin_clz(mask) - c.shift;
    return c;
}

// The channel widened or narrowed to k bits.
inline uint32_t scale_channel(uint32_t pixel, const Channel& ch, int k) {
    if (!ch.mask) return 0;
    uint32_t c = (pixel >> ch.shift) & (ch.mask >> ch.shift);
    if (ch.width > k) return c >> (ch.width - k);
    return widen_channel(c, ch.width, k);
}

struct Converter;
using RowFn = void (*)(const Converter& cv, const uint8_t* source, uint8_t* target, uint32_t count);

struct Converter {
    RowFn row;
    uint32_t lookup[256];  // palette index -> destination pixel
    Channel red, green, blue, alpha;
    bool keep_alpha;         // alpha from the alpha mask (25 to 32 bits), else 0xFF
    uint32_t source_bytes;   // 2, 3 or 4 for direct colour
    std::unique_ptr<uint32_t[]> wide;  // every 16-bit source value, converted
};

uint32_t fetch(const uint8_t* p, uint32_t bytes) {
    if (bytes == 2) return le16(p);
    if (bytes == 3) return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    return le32(p);
}

uint32_t to_argb(const Converter& cv, uint32_t v) {
    uint32_t a = cv.keep_alpha ? scale_channel(v, cv.alpha, 8) : 0xFF;
    return argb(a, scale_channel(v, cv.red, 8), scale_channel(v, cv.green, 8),
                scale_channel(v, cv.blue, 8));
}

uint32_t to_565(const Converter& cv, uint32_t v) {
    return scale_channel(v, cv.red, 5) << 11 | scale_channel(v, cv.green, 6) << 5 |
           scale_channel(v, cv.blue, 5);
}

inline void store16(uint8_t* p, uint32_t v) {
    uint16_t x = static_cast<uint16_t>(v);
    std::memcpy(p, &x, 2);
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void index_to_1(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(cv.lookup[s[i]]);
}
void index_to_2(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) store16(t + 2 * i, cv.lookup[s[i]]);
}
void index_to_4(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) store32(t + 4 * i, cv.lookup[s[i]]);
}

void generic_to_4(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, s += cv.source_bytes)
        store32(t + 4 * i, to_argb(cv, fetch(s, cv.source_bytes)));
}
void generic_to_2(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, s += cv.source_bytes)
        store16(t + 2 * i, to_565(cv, fetch(s, cv.source_bytes)));
}
void wide_to_4(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    const uint32_t* table = cv.wide.get();
    for (uint32_t i = 0; i < n; ++i) store32(t + 4 * i, table[le16(s + 2 * i)]);
}
void wide_to_2(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    const uint32_t* table = cv.wide.get();
    for (uint32_t i = 0; i < n; ++i) store16(t + 2 * i, table[le16(s + 2 * i)]);
}
// Default masks, 8-bit channels: the stored value is the pixel.
void copy32(const Converter&, const uint8_t* s, uint8_t* t, uint32_t n) {
    std::memcpy(t, s, static_cast<size_t>(n) * 4);
}
void copy32_no_alpha(const Converter&, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) store32(t + 4 * i, le32(s + 4 * i) & 0x00FFFFFF);
}
void bgr_to_4(const Converter&, const uint8_t* s, uint8_t* t, uint32_t n) {
    uint32_t i = 0;
    // Four pixels from three loads.
    for (; i + 4 <= n; i += 4, s += 12, t += 16) {
        uint32_t a = le32(s), b = le32(s + 4), c = le32(s + 8);
        store32(t, a | 0xFF000000);
        store32(t + 4, (a >> 24 | b << 8) | 0xFF000000);
        store32(t + 8, (b >> 16 | c << 16) | 0xFF000000);
        store32(t + 12, (c >> 8) | 0xFF000000);
    }
    for (; i < n; ++i, s += 3, t += 4)
        store32(t, s[0] | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
                       0xFF000000);
}

// Palette converter: indices coloured by the screen palette as it now stands.
void build_index_converter(Converter* cv, int32_t bpp) {
    const ScreenMode* s = current_screen;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t p = s->palette[i];
        if (bpp == 1)
            cv->lookup[i] = i & s->color_mask;
        else if (bpp == 2)
            cv->lookup[i] = palette_to_565(p);
        else
            cv->lookup[i] = palette_to_argb(p);
    }
    cv->row = bpp == 1 ? index_to_1 : bpp == 2 ? index_to_2 : index_to_4;
}

// Direct-colour converter, chosen once per file. Result 0, or 4 when the
// 16-bit table cannot be allocated.
int32_t build_direct_converter(Converter* cv, const uint32_t masks[4], uint32_t bits, int32_t bpp,
                               uint64_t pixels) {
    cv->red = make_channel(masks[0]);
    cv->green = make_channel(masks[1]);
    cv->blue = make_channel(masks[2]);
    cv->alpha = make_channel(masks[3]);
    cv->source_bytes = (bits + 7) / 8;
    cv->keep_alpha = bits > 24;
    bool rgb8 = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    if (bpp == 4 && rgb8 && cv->source_bytes == 4 && masks[3] == 0xFF000000) {
        cv->row = copy32;
    } else if (bpp == 4 && rgb8 && cv->source_bytes == 4 && masks[3] == 0) {
        cv->row = copy32_no_alpha;
    } else if (bpp == 4 && rgb8 && cv->source_bytes == 3) {
        cv->row = bgr_to_4;
    } else if (cv->source_bytes == 2 && pixels >= 65536) {
        // Enough pixels to pay for converting every possible source value once.
        cv->wide.reset(new (std::nothrow) uint32_t[65536]);
        if (!cv->wide) return RESULT_NO_MEMORY;
        for (uint32_t v = 0; v < 65536; ++v) cv->wide[v] = bpp == 4 ? to_argb(*cv, v) : to_565(*cv, v);
        cv->row = bpp == 4 ? wide_to_4 : wide_to_2;
    } else {
        cv->row = bpp == 4 ? generic_to_4 : generic_to_2;
    }
    return RESULT_OK;
}

// Packed indices of 1, 2 or 4 bits, most significant first, to one byte each.
template <uint32_t BITS>
void unpack_bits(const uint8_t* packed, uint8_t* out, uint32_t count) {
    constexpr uint32_t per_byte = 8 / BITS;
    constexpr uint32_t mask = (1u << BITS) - 1;
    uint32_t i = 0;
    for (; i + per_byte <= count; i += per_byte) {
        uint32_t byte = *packed++;
        for (uint32_t j = 0; j < per_byte; ++j)
            out[i + j] = static_cast<uint8_t>((byte >> (8 - BITS * (j + 1))) & mask);
    }
    for (uint32_t j = 0; i < count; ++i, ++j)
        out[i] = static_cast<uint8_t>((*packed >> (8 - BITS * (j + 1))) & mask);
}

void unpack_indices(const uint8_t* packed, uint32_t bits, uint8_t* out, uint32_t count) {
    if (bits == 1)
        unpack_bits<1>(packed, out, count);
    else if (bits == 2)
        unpack_bits<2>(packed, out, count);
    else
        unpack_bits<4>(packed, out, count);
}

// ---------------------------------------------------------------------------
// Run-length data

// Buffered byte source over the stream, bounded by the file's length.
struct ByteReader {
    FILE* f;
    uint8_t buffer[16384];
    size_t at = 0, filled = 0;

    bool next(uint8_t* out) {
        if (at == filled) {
            filled = std::fread(buffer, 1, sizeof buffer, f);
            at = 0;
            if (filled == 0) return false;
        }
        *out = buffer[at++];
        return true;
    }
};

struct RleTarget {
    const Destination* dst;
    const Converter* cv;
    uint32_t height;  // the bitmap's rows
};

// Writes the pixels x .. x + count - 1 of stored row y that fall inside the destination.
// index_of(i) gives the palette index of the run's i-th pixel.
template <typename IndexOf>
void rle_put(const RleTarget& t, uint64_t x, uint64_t y, uint32_t count, IndexOf index_of) {
    if (y >= t.height) return;
    uint64_t row = t.height - 1 - y;
    if (row >= t.dst->h || x >= t.dst->w) return;
    uint64_t end = x + count < t.dst->w ? x + count : t.dst->w;
    uint8_t* p = t.dst->first_row + static_cast<size_t>(row) * t.dst->pitch +
                 static_cast<size_t>(x) * static_cast<size_t>(t.dst->bpp);
    for (uint64_t i = 0; i < end - x; ++i, p += t.dst->bpp) {
        uint32_t v = t.cv->lookup[index_of(static_cast<uint32_t>(i))];
        if (t.dst->bpp == 1)
            *p = static_cast<uint8_t>(v);
        else if (t.dst->bpp == 2)
            store16(p, v);
        else
            store32(p, v);
    }
}

// Decodes RLE8 (bits 8) or RLE4 (bits 4) of a bottom-up bitmap. Pixels the data
// never sets keep their colour; runs and moves that leave the bitmap are clipped.
int32_t decode_rle(FILE* f, uint32_t bits, const RleTarget& t) {
    auto reader = std::make_unique<ByteReader>();
    reader->f = f;
    uint64_t x = 0, y = 0;
    for (;;) {
        if (y >= t.height) return RESULT_OK;  // every row is done
        uint8_t count, value;
        if (!reader->next(&count) || !reader->next(&value)) return RESULT_IO;
        if (count > 0) {
            uint8_t hi = value >> 4, lo = value & 15;
            if (bits == 8)
                rle_put(t, x, y, count, [value](uint32_t) { return value; });
            else
                rle_put(t, x, y, count, [hi, lo](uint32_t i) { return (i & 1) ? lo : hi; });
            x += count;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            return RESULT_OK;
        } else if (value == 2) {  // move right and up
            uint8_t dx, dy;
            if (!reader->next(&dx) || !reader->next(&dy)) return RESULT_IO;
            x += dx;
            y += dy;
        } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
            uint8_t pixels[256];
            uint32_t n = value;
            uint32_t bytes = bits == 8 ? n : (n + 1) / 2;
            uint8_t packed[128];
            uint8_t* in = bits == 8 ? pixels : packed;
            for (uint32_t i = 0; i < bytes; ++i)
                if (!reader->next(&in[i])) return RESULT_IO;
            if (bytes & 1) {
                uint8_t pad;
                if (!reader->next(&pad)) return RESULT_IO;
            }
            if (bits == 4)
                for (uint32_t i = 0; i < n; ++i)
                    pixels[i] = (i & 1) ? (packed[i / 2] & 15) : (packed[i / 2] >> 4);
            rle_put(t, x, y, n, [&pixels](uint32_t i) { return pixels[i]; });
            x += n;
        }
    }
}

// ---------------------------------------------------------------------------
// BMP path

int32_t choose_destination(void* destination, const BmpHeader& bmp, bool compact,
                           DrawContext* ctx, Destination* d) {
    const ScreenMode* s = current_screen;
    if (!destination) {
        uint8_t* page = work_page(ctx);
        if (!page) return RESULT_ILLEGAL;
        d->first_row = page;
        d->pitch = static_cast<size_t>(s->pitch);
        d->bpp = s->bpp;
        d->w = std::min(bmp.width, static_cast<uint32_t>(s->width));
        d->h = std::min(bmp.height, static_cast<uint32_t>(s->height));
        return RESULT_OK;
    }
    uint8_t* at = static_cast<uint8_t*>(destination);
    Image image = static_cast<Image>(destination);
    if (image->type == IMAGE_TYPE_FULL) {
        uint32_t bpp = image->bpp;
        uint64_t row_bytes = static_cast<uint64_t>(image->width) * bpp;
        // A row that does not fit its pitch would be written past the image.
        if ((bpp != 1 && bpp != 2 && bpp != 4) || row_bytes > image->pitch) return RESULT_ILLEGAL;
        d->first_row = at + IMAGE_HEADER_SIZE;
        d->pitch = image->pitch;
        d->bpp = static_cast<int32_t>(bpp);
        d->w = bmp.width < image->width ? bmp.width : image->width;
        d->h = bmp.height < image->height ? bmp.height : image->height;
        return RESULT_OK;
    }
    const CompactFields c = compact_header_read(at);
    if (c.bpp == 1 || c.bpp == 2 || c.bpp == 4) {
        d->first_row = at + COMPACT_HEADER_SIZE;
        d->pitch = static_cast<size_t>(c.width) * c.bpp;
        d->bpp = static_cast<int32_t>(c.bpp);
        d->w = std::min(bmp.width, c.width);
        d->h = std::min(bmp.height, c.height);
        return RESULT_OK;
    }

    // A buffer that is not yet an image: it becomes one of the screen's depth.
    uint32_t bpp = static_cast<uint32_t>(s->bpp);
    d->bpp = s->bpp;
    if (compact) {
        // The header holds 13 bits of width and 16 of height; the rows written
        // are exactly those the header describes.
        compact_header_write(at, bmp.width & COMPACT_WIDTH_MAX, bpp, bmp.height & COMPACT_HEIGHT_MAX);
        d->w = bmp.width & COMPACT_WIDTH_MAX;
        d->h = bmp.height & COMPACT_HEIGHT_MAX;
        d->first_row = at + COMPACT_HEADER_SIZE;
        d->pitch = static_cast<size_t>(d->w) * bpp;
        return RESULT_OK;
    }
    ImageLayout layout;
    if (!image_layout(bmp.width, bpp, bmp.height, &layout))
        return RESULT_IO;  // no buffer can hold this bitmap
    const size_t row_bytes = layout.pitch;
    image->type = IMAGE_TYPE_FULL;
    image->bpp = bpp;
    image->width = bmp.width;
    image->height = bmp.height;
    image->pitch = static_cast<uint32_t>(row_bytes);
    d->first_row = at + IMAGE_HEADER_SIZE;
    d->pitch = row_bytes;
    d->w = bmp.width;
    d->h = bmp.height;
    return RESULT_OK;
}

int32_t load_bmp(FILE* f, void* destination, uint32_t* palette, bool compact, DrawContext* ctx) {
    if (!current_screen) return RESULT_ILLEGAL;
    uint64_t file_len;
    if (!file_length(f, &file_len)) return RESULT_IO;

    BmpHeader bmp;
    int32_t result = read_bmp_header(f, &bmp);
    if (result != RESULT_OK) return result;
    // Bit counts: 1, 2, 4 and 8 are indexed; 9 to 32 direct colour with the
    // converter of the next standard depth up. 0, 3, 5, 6 and 7 are refused.
    const uint32_t bits = bmp.bits;
    if (bits == 0 || bits == 3 || bits == 5 || bits == 6 || bits == 7) return RESULT_IO;
    const bool rle = bmp.compression == 1 || bmp.compression == 2;
    if (rle && !((bmp.compression == 1 && bits == 8) || (bmp.compression == 2 && bits == 4)))
        return RESULT_IO;

    const uint32_t entry_size = bmp.info_size == 12 ? 3 : 4;
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    const uint64_t table_at = 14 + static_cast<uint64_t>(bmp.info_size);
    uint64_t data_offset = bmp.data_offset;
    if (data_offset == 0) data_offset = table_at + static_cast<uint64_t>(colours) * entry_size;

    // The colour table: entries the file does not hold are black.
    uint32_t table[256] = {};
    if (colours) {
        uint8_t raw[256 * 4] = {};
        if (!seek_to(f, table_at)) return RESULT_IO;
        size_t got = std::fread(raw, 1, static_cast<size_t>(colours) * entry_size, f);
        uint32_t complete = static_cast<uint32_t>(got / entry_size);
        for (uint32_t i = 0; i < complete; ++i) {
            const uint8_t* e = raw + i * entry_size;
            uint32_t v = palette_entry(e[2], e[1], e[0]);  // stored blue, green, red
            table[i] = palette ? palette_8_to_6(v) : v;
        }
    }

    // Channel masks for direct colour.
    uint32_t masks[4] = {};
    if (bits > 8) {
        if (bmp.compression == 3 && bmp.has_masks) {
            std::memcpy(masks, bmp.masks, sizeof masks);
        } else if (bmp.compression == 3) {
            uint8_t raw[12];
            if (!seek_to(f, table_at) || !read_exact(f, raw, sizeof raw)) return RESULT_IO;
            masks[0] = le32(raw);
            masks[1] = le32(raw + 4);
            masks[2] = le32(raw + 8);
            masks[3] = 0;
        } else if (bits <= 16) {
            masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F, masks[3] = 0;
        } else {
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000;
        }
    }

    Destination dst;
    result = choose_destination(destination, bmp, compact, ctx, &dst);
    if (result != RESULT_OK) return result;
    prepare_target(ctx, static_cast<Image>(destination));
    select_fill_for_color(ctx, 0xFF000000);
    if (bits > 32) return RESULT_IO;
    if (bits > 8 && dst.bpp == 1) return RESULT_ILLEGAL;

    // Row geometry. Indexed rows of fewer than 8 bits hold packed bytes; the
    // padding of the last row need not be in the file.
    const uint64_t pixel_bytes = (bits + 7) / 8;
    uint64_t stride, required, needed;
    if (bits < 8) {
        uint64_t data = (static_cast<uint64_t>(bmp.width) * bits + 7) / 8;
        required = data;
        stride = (data + 3) & ~uint64_t{3};
        needed = (static_cast<uint64_t>(dst.w) * bits + 7) / 8;
    } else {
        stride = (bmp.width * pixel_bytes + 3) & ~uint64_t{3};
        required = stride;
        needed = dst.w * pixel_bytes;
    }
    // One block read per row: the whole row, or only the part that is needed
    // when the rest is long.
    const uint64_t read_bytes = stride <= WHOLE_ROW_LIMIT || stride - needed <= 4096 ? stride : needed;

    Converter cv{};
    if (bits > 8) {
        result = build_direct_converter(&cv, masks, bits, dst.bpp,
                                        static_cast<uint64_t>(dst.w) * dst.h);
        if (result != RESULT_OK) return result;
    }

    std::unique_ptr<uint8_t[]> row;
    std::unique_ptr<uint8_t[]> indices;
    const bool direct_read = cv.row == copy32 && needed == read_bytes;
    if (!rle && dst.h > 0 && !direct_read) {
        if (read_bytes > SIZE_MAX) return RESULT_NO_MEMORY;
        row.reset(new (std::nothrow) uint8_t[static_cast<size_t>(read_bytes ? read_bytes : 1)]);
        if (!row) return RESULT_NO_MEMORY;
    }
    if (bits < 8 && dst.w > 0) {
        indices.reset(new (std::nothrow) uint8_t[dst.w]);
        if (!indices) return RESULT_NO_MEMORY;
    }

    screen_lock();
    ScreenMode* s = current_screen;
    for (uint32_t i = 0; i < colours; ++i) {
        if (palette)
            palette[i] = table[i];
        else
            s->palette[i] = table[i];
    }
    if (!palette) apply_palette();
    if (bits <= 8) build_index_converter(&cv, dst.bpp);

    if (data_offset > file_len || !seek_to(f, data_offset)) {
        result = RESULT_IO;
    } else if (rle) {
        RleTarget t{&dst, &cv, bmp.height};
        result = decode_rle(f, bits, t);
    } else {
        // Stored rows that the file holds in full.
        uint64_t room = file_len - data_offset;
        uint64_t present = room < required ? 0 : (room - required) / stride + 1;
        if (present > bmp.height) present = bmp.height;
        // Stored rows k0 .. k1 - 1 land in the destination.
        uint64_t k0 = bmp.top_down ? 0 : bmp.height - dst.h;
        uint64_t k1 = bmp.top_down ? dst.h : bmp.height;
        uint64_t last = present < k1 ? present : k1;
        if (k0 < last && !seek_forward(f, k0 * stride)) last = k0;
        for (uint64_t k = k0; k < last; ++k) {
            uint64_t r = bmp.top_down ? k : bmp.height - 1 - k;
            uint8_t* out = dst.first_row + static_cast<size_t>(r) * dst.pitch;
            uint8_t* in = direct_read ? out : row.get();
            // The file's last row may lack its padding.
            uint64_t avail = room - k * stride;
            uint64_t n = read_bytes < avail ? read_bytes : avail;
            if (!read_exact(f, in, static_cast<size_t>(n)) ||
                (k + 1 < last && !seek_forward(f, stride - n))) {
                present = 0;
                break;
            }
            if (bits < 8) {
                unpack_indices(in, bits, indices.get(), dst.w);
                cv.row(cv, indices.get(), out, dst.w);
            } else if (!direct_read) {
                cv.row(cv, in, out, dst.w);
            }
        }
        if (present < bmp.height) result = RESULT_IO;
    }

    mark_all_dirty(dst.first_row);
    screen_unlock(1, 0);
    return result;
}

int32_t load(const std::string& name, void* destination, uint32_t* palette, bool compact) {
    if (!destination && !current_screen) return set_error(RuntimeError::IllegalCall);
    set_error(RuntimeError::None);
    std::string path = platform_native_path(name.substr(0, FILE_NAME_MAX));
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return set_error(RuntimeError::FileNotFound);
    std::setvbuf(file.get(), nullptr, _IOFBF, STREAM_BUFFER);

    DrawContext* ctx = get_draw_context();
    prepare_target(ctx, nullptr);
    select_fill_for_color(ctx, 0xFF000000);

    int first = std::fgetc(file.get());
    if (first == RAW_DUMP_MARK || first == RAW_DUMP_LEGACY_MARK) {
        uint8_t head[6];
        uint32_t size;
        if (first == RAW_DUMP_MARK) {
            if (!read_exact(file.get(), head, 4)) return set_error(RuntimeError::FileIo);
            size = le32(head);
        } else {
            if (!read_exact(file.get(), head, 6)) return set_error(RuntimeError::FileIo);
            size = le16(head + 4);
        }
        int32_t result = load_raw(file.get(), size, destination, palette, ctx);
        file.reset();
        return set_error(result);
    }
    if (first != 'B') return set_error(RuntimeError::FileIo);

    // The BMP path leaves the error number at 0 whatever it returns.
    std::rewind(file.get());
    return load_bmp(file.get(), destination, palette, compact, ctx);
}

}  // namespace

int32_t image_load(const std::string& name, void* destination, uint32_t* palette) {
    return load(name, destination, palette, false);
}

int32_t image_load_compact(const std::string& name, void* destination, uint32_t* palette) {
    return load(name, destination, palette, true);
}
