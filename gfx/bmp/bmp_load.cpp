// Reading a Windows bitmap or a raw image dump into an image, a caller's buffer
// or the screen's work page. Every size that the file steers is checked before
// it is used, every row is checked against the file's length before it is read,
// and no loop runs longer than the file or the destination allows.
//
// Rows are read many at a time: straight into the destination where the stored
// bytes are the pixels, otherwise into a bounce buffer that is converted from
// while it is still in the cache.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "gfx/bmp/bmp.h"
#include "gfx/bmp/bmp_convert.h"
#include "gfx/bmp/bmp_file.h"
#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/base/screen_surface.h"
#include "gfx/base/unaligned.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "runtime/size_math.h"

using namespace bmpfile;

namespace {

// Rows are read in pieces of about this many bytes, small enough to stay in
// the cache while they are converted.
constexpr size_t PIECE_BYTES = 256 * 1024;
// Rows longer than this, of which only a part is needed, are read in part and
// the rest is skipped with a seek.
constexpr uint64_t WHOLE_ROW_LIMIT = 256 * 1024;
// Rows read straight into the destination per call.
constexpr size_t SPANS_PER_READ = 1024;
// The bounce buffer lies at the same offset within a page as the file position
// it is read from, so the system's copy runs with both sides aligned alike.
constexpr size_t PAGE = 4096;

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

void mark_all_dirty(const uint8_t* first_row) {
    if (!screen_open() || !first_row || first_row != screen_visible_pixels()) return;
    screen_mark_visible_page();
}

// ---------------------------------------------------------------------------
// Raw dump

// Reads up to `bytes` into `out`; a file that ends early is accepted (and
// noted in *ended), any other read failure is result 3.
int32_t read_raw_block(FILE* f, uint8_t* out, size_t bytes, bool* ended) {
    *ended = false;
    if (bytes == 0) return RESULT_OK;
    const PlatformSpan span{out, bytes};
    const int64_t got = platform_read_spans(f, &span, 1);
    if (got < 0) return RESULT_IO;
    *ended = static_cast<uint64_t>(got) < bytes;
    return RESULT_OK;
}

int32_t load_raw(FILE* f, uint32_t size, void* destination, uint32_t* palette, DrawContext* ctx) {
    if (destination) {
        // An image, of either header form, never receives more than its own
        // header and rows.
        size_t limit = size;
        size_t own;
        if (image_block_bytes(destination, &own) && own < limit) limit = own;
        bool ended;
        return read_raw_block(f, static_cast<uint8_t*>(destination), limit, &ended);
    }

    uint8_t* page = work_page(ctx);
    if (!screen_open() || !page) return RESULT_ILLEGAL;
    screen_lock();
    size_t page_bytes = static_cast<size_t>(screen_pitch()) * static_cast<size_t>(screen_height());
    size_t bytes = size < page_bytes ? size : page_bytes;
    bool ended;
    int32_t result = read_raw_block(f, page, bytes, &ended);
    mark_all_dirty(page);
    // The palette follows only when the pixels did not already run into the
    // end of the file.
    if (result == RESULT_OK && !ended && screen_depth() <= 8) {
        int32_t count = 1 << screen_depth();
        bool screen_palette_changed = false;
        for (int32_t i = 0; i < count; ++i) {
            uint8_t entry[3];
            if (!read_exact(f, entry, 3)) break;  // the file ended: keep what came
            uint32_t v = palette_entry(entry[0], entry[1], entry[2]);
            if (palette) {
                palette[i] = v;
            } else {
                screen_palette()[i] = palette_6_to_8(v);
                screen_palette_changed = true;
            }
        }
        if (screen_palette_changed) apply_palette();
    }
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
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

constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_RLE8 = 1;
constexpr uint32_t COMPRESSION_RLE4 = 2;
constexpr uint32_t COMPRESSION_BITFIELDS = 3;
constexpr uint32_t CORE_INFO_SIZE = 12;
constexpr uint32_t MASKS_IN_INFO = 56;  // info headers from this size hold four masks

bool valid_info_size(uint32_t size) {
    return size == 12 || size == 40 || size == 56 || size == 108 || size == 124;
}

// Reads and checks the file and info headers. Result 0 or 3.
int32_t read_bmp_header(FILE* f, BmpHeader* h) {
    uint8_t head[BMP_OFFSET_INFO_SIZE + 4];
    if (!read_exact(f, head, sizeof head)) return RESULT_IO;
    if (le16(head) != BMP_SIGNATURE) return RESULT_IO;
    h->data_offset = le32(head + BMP_OFFSET_DATA);
    h->info_size = le32(head + BMP_OFFSET_INFO_SIZE);
    if (!valid_info_size(h->info_size)) return RESULT_IO;
    uint32_t planes;
    int64_t height;
    h->has_masks = false;
    constexpr size_t INFO = BMP_OFFSET_WIDTH;  // where the fields after the size start
    if (h->info_size == CORE_INFO_SIZE) {
        uint8_t core[8];
        if (!read_exact(f, core, sizeof core)) return RESULT_IO;
        h->width = le16(core + (BMP_CORE_OFFSET_WIDTH - INFO));
        height = le16(core + (BMP_CORE_OFFSET_HEIGHT - INFO));
        planes = le16(core + (BMP_CORE_OFFSET_PLANES - INFO));
        h->bits = le16(core + (BMP_CORE_OFFSET_BITS - INFO));
        h->compression = COMPRESSION_NONE;
    } else {
        uint8_t info[BMP_OFFSET_IMAGE_SIZE + 4 - INFO];
        if (!read_exact(f, info, sizeof info)) return RESULT_IO;
        int32_t width = static_cast<int32_t>(le32(info + (BMP_OFFSET_WIDTH - INFO)));
        if (width <= 0) return RESULT_IO;
        h->width = static_cast<uint32_t>(width);
        height = static_cast<int32_t>(le32(info + (BMP_OFFSET_HEIGHT - INFO)));
        planes = le16(info + (BMP_OFFSET_PLANES - INFO));
        h->bits = le16(info + (BMP_OFFSET_BITS - INFO));
        h->compression = le32(info + (BMP_OFFSET_COMPRESSION - INFO));
        if (h->info_size >= MASKS_IN_INFO) {
            constexpr size_t FROM = BMP_OFFSET_IMAGE_SIZE + 4;
            uint8_t more[BMP_OFFSET_MASKS + 16 - FROM];
            if (!read_exact(f, more, sizeof more)) return RESULT_IO;
            for (size_t i = 0; i < 4; ++i) h->masks[i] = le32(more + (BMP_OFFSET_MASKS - FROM) + 4 * i);
            h->has_masks = true;
        }
    }
    if (planes > 1 || h->width == 0 || height == 0 || h->compression > COMPRESSION_BITFIELDS)
        return RESULT_IO;
    h->top_down = height < 0;
    if (h->top_down && h->compression != COMPRESSION_NONE && h->compression != COMPRESSION_BITFIELDS)
        return RESULT_IO;
    h->height = static_cast<uint32_t>(height < 0 ? -height : height);
    return RESULT_OK;
}

// The colour table of a bitmap of 8 bits or fewer: 2^bits entries, those the
// file does not hold black; 6-bit channels when the caller gave a palette.
int32_t read_colour_table(FILE* f, const BmpHeader& bmp, bool six_bit, uint32_t table[256]) {
    std::fill(table, table + 256, 0u);
    if (bmp.bits > 8) return RESULT_OK;
    const uint32_t entry_size = bmp.info_size == CORE_INFO_SIZE ? 3 : 4;
    const uint32_t colours = 1u << bmp.bits;
    uint8_t raw[256 * 4] = {};
    if (!platform_file_seek(f, BMP_FILE_HEADER_SIZE + static_cast<uint64_t>(bmp.info_size)))
        return RESULT_IO;
    const size_t got = std::fread(raw, 1, static_cast<size_t>(colours) * entry_size, f);
    const uint32_t complete = static_cast<uint32_t>(got / entry_size);
    for (uint32_t i = 0; i < complete; ++i) {
        const uint8_t* e = raw + i * entry_size;
        const uint32_t v = palette_entry(e[2], e[1], e[0]);  // stored blue, green, red
        table[i] = six_bit ? palette_8_to_6(v) : v;
    }
    return RESULT_OK;
}

// Channel masks for direct colour: from the file with bit fields, else the
// defaults of the depth.
int32_t read_masks(FILE* f, const BmpHeader& bmp, uint32_t masks[4]) {
    std::fill(masks, masks + 4, 0u);
    if (bmp.bits <= 8) return RESULT_OK;
    if (bmp.compression == COMPRESSION_BITFIELDS && bmp.has_masks) {
        std::copy(bmp.masks, bmp.masks + 4, masks);
    } else if (bmp.compression == COMPRESSION_BITFIELDS) {
        uint8_t raw[12];
        if (!platform_file_seek(f, BMP_FILE_HEADER_SIZE + static_cast<uint64_t>(bmp.info_size)) ||
            !read_exact(f, raw, sizeof raw))
            return RESULT_IO;
        masks[0] = le32(raw), masks[1] = le32(raw + 4), masks[2] = le32(raw + 8);
    } else if (bmp.bits <= 16) {
        masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0xFF000000;
    }
    return RESULT_OK;
}

// ---------------------------------------------------------------------------
// Pixel conversion

// One channel's mask, and how its value reaches k bits: c = (pixel >> shift) &
// bits; narrowed c >> (width - k), widened (c << (k - width)) | (c >> (2 * width
// - k)), the second term 0 where that is negative. Both fit one branch-free
// form: ((c << up) | (c >> down)) >> narrow.
struct Channel {
    uint32_t shift, bits;
    uint32_t up, down, narrow;
};

Channel make_channel(uint32_t mask, int k) {
    Channel c{0, 0, 0, 31, 0};
    if (!mask) return c;  // bits 0: always 0
    const int shift = __builtin_ctz(mask);
    const int width = 32 - __builtin_clz(mask) - shift;
    c.shift = static_cast<uint32_t>(shift);
    c.bits = mask >> shift;
    if (width > k) {
        c.narrow = static_cast<uint32_t>(width - k);  // the OR below only touches bits it drops
    } else {
        c.up = static_cast<uint32_t>(k - width);
        if (2 * width >= k) c.down = static_cast<uint32_t>(2 * width - k);
        // else: c < 2^width <= 2^3, so c >> 31 is 0
    }
    return c;
}

inline uint32_t scale_channel(uint32_t pixel, const Channel& ch) {
    const uint32_t c = (pixel >> ch.shift) & ch.bits;
    return ((c << ch.up) | (c >> ch.down)) >> ch.narrow;
}

struct Converter;
using RowFn = void (*)(const Converter& cv, const uint8_t* source, uint8_t* target, uint32_t count);

struct Converter {
    RowFn row;
    uint32_t lookup[256];  // palette index -> destination pixel
    Channel red, green, blue, alpha;
    uint32_t fixed_alpha;  // ORed in: 0xFF000000 for sources of 9 to 24 bits, else 0
    bmpconv::RowFn fast;   // the vectorised converter the row function hands on to
    bmpconv::RowFn packed4;  // 4-bit packed indices straight to the destination, or null
    std::unique_ptr<uint32_t[]> wide;  // every 16-bit source value, converted
};

template <uint32_t BYTES>
inline uint32_t fetch(const uint8_t* p) {
    if constexpr (BYTES == 2) return le16(p);
    else if constexpr (BYTES == 3)
        return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    else return le32(p);
}

inline uint32_t to_argb(const Converter& cv, uint32_t v) {
    return cv.fixed_alpha | argb(scale_channel(v, cv.alpha), scale_channel(v, cv.red),
                                 scale_channel(v, cv.green), scale_channel(v, cv.blue));
}

inline uint32_t to_565(const Converter& cv, uint32_t v) {
    return scale_channel(v, cv.red) << 11 | scale_channel(v, cv.green) << 5 |
           scale_channel(v, cv.blue);
}

inline void store16(uint8_t* p, uint32_t v) {
    uint16_t x = static_cast<uint16_t>(v);
    std::memcpy(p, &x, 2);
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void index_to_1(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) t[i] = static_cast<uint8_t>(cv.lookup[s[i]]);
}
void hand_on(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    cv.fast(s, t, n, cv.lookup);
}

template <uint32_t BYTES>
void generic_to_4(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, s += BYTES) store32(t + 4 * i, to_argb(cv, fetch<BYTES>(s)));
}
template <uint32_t BYTES>
void generic_to_2(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, s += BYTES) store16(t + 2 * i, to_565(cv, fetch<BYTES>(s)));
}
void wide_to_4(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    const uint32_t* table = cv.wide.get();
    for (uint32_t i = 0; i < n; ++i) store32(t + 4 * i, table[le16(s + 2 * i)]);
}
void wide_to_2(const Converter& cv, const uint8_t* s, uint8_t* t, uint32_t n) {
    const uint32_t* table = cv.wide.get();
    for (uint32_t i = 0; i < n; ++i) store16(t + 2 * i, table[le16(s + 2 * i)]);
}
// The stored bytes are the pixels.
void copy_4(const Converter&, const uint8_t* s, uint8_t* t, uint32_t n) {
    std::memcpy(t, s, static_cast<size_t>(n) * 4);
}
void copy_2(const Converter&, const uint8_t* s, uint8_t* t, uint32_t n) {
    std::memcpy(t, s, static_cast<size_t>(n) * 2);
}

// Palette converter: indices coloured by the screen palette as it now stands.
void build_index_converter(Converter* cv, int32_t bpp) {
    const bmpconv::RowConverters& fast = bmpconv::row_converters(cpu_level());
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t p = screen_palette()[i];
        if (bpp == 1)
            cv->lookup[i] = i & screen_color_mask();
        else if (bpp == 2)
            cv->lookup[i] = palette_to_565(p);
        else
            cv->lookup[i] = palette_to_argb(p);
    }
    cv->row = bpp == 1 ? index_to_1 : hand_on;
    cv->fast = bpp == 2 ? fast.index8_to_16 : fast.index8_to_32;
    cv->packed4 = bpp == 1 ? nullptr : bpp == 2 ? fast.index4_to_16 : fast.index4_to_32;
}

template <uint32_t BYTES>
RowFn generic_row(int32_t bpp) {
    return bpp == 4 ? generic_to_4<BYTES> : generic_to_2<BYTES>;
}

// Direct-colour converter, chosen once per file. Result 0, or 4 when the
// 16-bit table cannot be allocated.
int32_t build_direct_converter(Converter* cv, const uint32_t masks[4], uint32_t bits, int32_t bpp,
                               uint64_t pixels) {
    const int k_red = bpp == 4 ? 8 : 5, k_green = bpp == 4 ? 8 : 6, k_blue = bpp == 4 ? 8 : 5;
    cv->red = make_channel(masks[0], k_red);
    cv->green = make_channel(masks[1], k_green);
    cv->blue = make_channel(masks[2], k_blue);
    const bool keep_alpha = bits > 24;
    cv->alpha = make_channel(keep_alpha ? masks[3] : 0, 8);
    cv->fixed_alpha = keep_alpha ? 0 : 0xFF000000u;
    const uint32_t source_bytes = (bits + 7) / 8;
    const bmpconv::RowConverters& fast = bmpconv::row_converters(cpu_level());
    const bool rgb8 = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    const bool rgb555 = masks[0] == 0x7C00 && masks[1] == 0x3E0 && masks[2] == 0x1F;
    const bool rgb565 = masks[0] == 0xF800 && masks[1] == 0x7E0 && masks[2] == 0x1F;
    cv->row = hand_on;
    if (bpp == 4 && rgb8 && source_bytes == 4 && masks[3] == 0xFF000000) {
        cv->row = copy_4;
    } else if (bpp == 4 && rgb8 && source_bytes == 4 && masks[3] == 0) {
        cv->fast = fast.bgra_clear_alpha;
    } else if (bpp == 4 && rgb8 && source_bytes == 3) {
        cv->fast = fast.bgr24_to_argb;
    } else if (source_bytes == 2 && bpp == 4 && rgb555) {
        cv->fast = fast.rgb555_to_argb;
    } else if (source_bytes == 2 && bpp == 4 && rgb565) {
        cv->fast = fast.rgb565_to_argb;
    } else if (source_bytes == 2 && bpp == 2 && rgb555) {
        cv->fast = fast.rgb555_to_565;
    } else if (source_bytes == 2 && bpp == 2 && rgb565) {
        cv->row = copy_2;
    } else if (source_bytes == 2 && pixels >= 65536) {
        // Enough pixels to pay for converting every possible source value once.
        cv->wide.reset(new (std::nothrow) uint32_t[65536]);
        if (!cv->wide) return RESULT_NO_MEMORY;
        for (uint32_t v = 0; v < 65536; ++v) cv->wide[v] = bpp == 4 ? to_argb(*cv, v) : to_565(*cv, v);
        cv->row = bpp == 4 ? wide_to_4 : wide_to_2;
    } else {
        cv->row = source_bytes == 2   ? generic_row<2>(bpp)
                  : source_bytes == 3 ? generic_row<3>(bpp)
                                      : generic_row<4>(bpp);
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

// Byte source over the stream, refilled in large reads. take(n) gives the
// next n bytes (n at most 256) in one piece, or null when the stream ends first.
struct ByteReader {
    FILE* f;
    size_t at = 0, filled = 0;
    uint8_t buffer[64 * 1024];

    const uint8_t* take(size_t n) {
        if (filled - at < n) {
            std::memmove(buffer, buffer + at, filled - at);
            filled -= at;
            at = 0;
            filled += std::fread(buffer + filled, 1, sizeof buffer - filled, f);
            if (filled < n) return nullptr;
        }
        const uint8_t* p = buffer + at;
        at += n;
        return p;
    }
};

struct RleTarget {
    const Destination* dst;
    const Converter* cv;
    uint32_t height;  // the bitmap's rows
};

// The destination row that stored row y lands in, or null when it lands in none.
uint8_t* rle_row(const RleTarget& t, uint64_t y) {
    if (y >= t.height) return nullptr;
    const uint64_t row = t.height - 1 - y;
    return row < t.dst->h ? t.dst->first_row + static_cast<size_t>(row) * t.dst->pitch : nullptr;
}

// Fills `bytes` bytes with a pattern that repeats every `period` bytes (1, 2,
// 4 or 8; `bytes` a multiple of it). Every store starts at a multiple of the
// period, so stores that overlap write the same bytes: a run of any length
// costs a few stores, and runs under 16 bytes no loop.
inline void fill_repeating(uint8_t* p, size_t bytes, uint64_t pattern) {
    if (bytes >= 16) {
        for (size_t i = 0; i + 16 < bytes; i += 16) {
            store_unaligned<uint64_t>(p + i, pattern);
            store_unaligned<uint64_t>(p + i + 8, pattern);
        }
        store_unaligned<uint64_t>(p + bytes - 16, pattern);
        store_unaligned<uint64_t>(p + bytes - 8, pattern);
    } else if (bytes >= 8) {
        store_unaligned<uint64_t>(p, pattern);
        store_unaligned<uint64_t>(p + bytes - 8, pattern);
    } else if (bytes >= 4) {
        store_unaligned<uint32_t>(p, static_cast<uint32_t>(pattern));
        store_unaligned<uint32_t>(p + bytes - 4, static_cast<uint32_t>(pattern));
    } else if (bytes >= 2) {
        store_unaligned<uint16_t>(p, static_cast<uint16_t>(pattern));
        store_unaligned<uint16_t>(p + bytes - 2, static_cast<uint16_t>(pattern));
    } else if (bytes == 1) {
        *p = static_cast<uint8_t>(pattern);
    }
}

// One destination pixel in the low BPP bytes, and that pixel repeated.
template <int32_t BPP>
constexpr uint64_t pixel_bits(uint32_t v) {
    if constexpr (BPP == 4) return v;
    else return v & ((1u << (8 * BPP)) - 1);
}
template <int32_t BPP>
constexpr uint64_t spread(uint64_t bits_of_period) {
    if constexpr (BPP == 1) return bits_of_period * 0x0101010101010101u;
    else if constexpr (BPP == 2) return bits_of_period * 0x0001000100010001u;
    else return bits_of_period * 0x0000000100000001u;
}

// n pixels of one destination value.
template <int32_t BPP>
inline void fill_run(uint8_t* p, uint32_t n, uint32_t v) {
    fill_repeating(p, static_cast<size_t>(n) * BPP, spread<BPP>(pixel_bits<BPP>(v)));
}

// n pixels alternating between two destination values, the first one first:
// the even part as a pattern of two pixels, then the odd one out.
template <int32_t BPP>
inline void fill_run_pairs(uint8_t* p, uint32_t n, uint32_t first, uint32_t second) {
    const uint64_t pair = pixel_bits<BPP>(first) | pixel_bits<BPP>(second) << (8 * BPP);
    uint64_t pattern = pair;
    if constexpr (BPP < 4) pattern = spread<BPP * 2>(pair);
    const size_t even = static_cast<size_t>(n & ~1u) * BPP;
    fill_repeating(p, even, pattern);
    if (n & 1) fill_repeating(p + even, BPP, spread<BPP>(pixel_bits<BPP>(first)));
}

// Decodes RLE8 (bits 8) or RLE4 (bits 4) of a bottom-up bitmap into a
// destination of BPP bytes per pixel. Pixels the data never sets keep their
// colour; runs and moves that leave the bitmap are clipped.
template <int32_t BPP>
int32_t decode_rle(FILE* f, uint32_t bits, const RleTarget& t) {
    auto reader = std::make_unique<ByteReader>();
    reader->f = f;
    const Converter& cv = *t.cv;
    const uint64_t w = t.dst->w;
    uint64_t x = 0, y = 0;
    uint8_t* row = rle_row(t, 0);
    for (;;) {
        if (y >= t.height) return RESULT_OK;  // every row is done
        const uint8_t* op = reader->take(2);
        if (!op) return RESULT_IO;
        const uint32_t count = op[0], value = op[1];
        if (count > 0) {  // a run of one index, or of two in turn
            if (row && x < w) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, w - x));
                uint8_t* p = row + static_cast<size_t>(x) * BPP;
                if (bits == 8)
                    fill_run<BPP>(p, n, cv.lookup[value]);
                else
                    fill_run_pairs<BPP>(p, n, cv.lookup[value >> 4], cv.lookup[value & 15]);
            }
            x += count;
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            row = rle_row(t, ++y);
        } else if (value == 1) {  // end of bitmap
            return RESULT_OK;
        } else if (value == 2) {  // move right and up
            const uint8_t* move = reader->take(2);
            if (!move) return RESULT_IO;
            x += move[0];
            if (move[1] != 0) row = rle_row(t, y += move[1]);
        } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
            const uint32_t n = value;
            const uint32_t bytes = bits == 8 ? n : (n + 1) / 2;
            const uint8_t* in = reader->take(bytes + (bytes & 1));
            if (!in) return RESULT_IO;
            if (row && x < w) {
                const uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(n, w - x));
                uint8_t indices[256];
                if (bits == 4) {
                    for (uint32_t i = 0; i < m; ++i)
                        indices[i] = (i & 1) ? (in[i / 2] & 15) : (in[i / 2] >> 4);
                    in = indices;
                }
                cv.row(cv, in, row + static_cast<size_t>(x) * BPP, m);
            }
            x += n;
        }
    }
}

int32_t decode_rle_into(FILE* f, uint32_t bits, const RleTarget& t) {
    switch (t.dst->bpp) {
    case 1: return decode_rle<1>(f, bits, t);
    case 2: return decode_rle<2>(f, bits, t);
    default: return decode_rle<4>(f, bits, t);
    }
}

// ---------------------------------------------------------------------------
// Destination geometry

int32_t choose_destination(void* destination, const BmpHeader& bmp, bool compact,
                           DrawContext* ctx, Destination* d) {
    if (!destination) {
        uint8_t* page = work_page(ctx);
        if (!page) return RESULT_ILLEGAL;
        d->first_row = page;
        d->pitch = static_cast<size_t>(screen_pitch());
        d->bpp = screen_bpp();
        d->w = std::min(bmp.width, static_cast<uint32_t>(screen_width()));
        d->h = std::min(bmp.height, static_cast<uint32_t>(screen_height()));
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
        d->w = std::min(bmp.width, image->width);
        d->h = std::min(bmp.height, image->height);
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
    uint32_t bpp = static_cast<uint32_t>(screen_bpp());
    d->bpp = screen_bpp();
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
    image->type = IMAGE_TYPE_FULL;
    image->bpp = bpp;
    image->width = bmp.width;
    image->height = bmp.height;
    image->pitch = static_cast<uint32_t>(layout.pitch);
    d->first_row = at + IMAGE_HEADER_SIZE;
    d->pitch = layout.pitch;
    d->w = bmp.width;
    d->h = bmp.height;
    return RESULT_OK;
}

// ---------------------------------------------------------------------------
// Stored rows

// Where the stored rows lie and how much of each is read.
struct RowPlan {
    uint64_t stride;      // bytes from one stored row to the next
    uint64_t required;    // bytes of a row that must be in the file (the last one may lack padding)
    uint64_t needed;      // bytes of a row that the w pixels come from
    uint64_t read_bytes;  // bytes read per row: the whole row, or only the needed part
};

// The stride of the stored rows and the bytes of a row that must be in the
// file (all of it but the padding for packed rows).
void stored_row_bytes(const BmpHeader& bmp, uint64_t* stride, uint64_t* required) {
    const uint64_t bits = bmp.bits;
    if (bits < 8) {
        const uint64_t data = (static_cast<uint64_t>(bmp.width) * bits + 7) / 8;
        *required = data;
        *stride = (data + 3) & ~uint64_t{3};
    } else {
        const uint64_t pixel_bytes = (bits + 7) / 8;
        *stride = (bmp.width * pixel_bytes + 3) & ~uint64_t{3};
        *required = *stride;
    }
}

RowPlan plan_rows(const BmpHeader& bmp, const Destination& dst) {
    RowPlan p;
    const uint64_t bits = bmp.bits;
    stored_row_bytes(bmp, &p.stride, &p.required);
    p.needed = bits < 8 ? (static_cast<uint64_t>(dst.w) * bits + 7) / 8 : dst.w * ((bits + 7) / 8);
    p.read_bytes = p.stride <= WHOLE_ROW_LIMIT || p.stride - p.needed <= 4096 ? p.stride : p.needed;
    return p;
}

// The bounce buffer and the unpacked indices of a row.
struct RowBuffers {
    std::unique_ptr<uint8_t[]> bounce;
    uint8_t* page_base = nullptr;  // the bounce buffer's first page boundary
    uint64_t per_piece = 1;        // rows per read
    std::unique_ptr<uint8_t[]> indices;
};

// Whole rows go many to a piece; rows read in part go one at a time, with a
// seek over the rest.
bool whole_rows(const RowPlan& p) { return p.read_bytes == p.stride; }

// Result 0, or 4 when a buffer cannot be had.
int32_t make_row_buffers(const RowPlan& p, uint32_t bits, uint32_t w, bool bounce, RowBuffers* b) {
    if (bounce) {
        const bool whole = whole_rows(p);
        b->per_piece = whole ? std::max<uint64_t>(1, PIECE_BYTES / std::max<uint64_t>(p.stride, 1)) : 1;
        const uint64_t piece_bytes = whole ? b->per_piece * p.stride : p.read_bytes;
        if (piece_bytes > SIZE_MAX - 2 * PAGE) return RESULT_NO_MEMORY;
        b->bounce.reset(new (std::nothrow) uint8_t[static_cast<size_t>(piece_bytes) + 2 * PAGE]);
        if (!b->bounce) return RESULT_NO_MEMORY;
        b->page_base = reinterpret_cast<uint8_t*>(
            (reinterpret_cast<uintptr_t>(b->bounce.get()) + PAGE - 1) & ~uintptr_t{PAGE - 1});
    }
    if (bits < 8 && w > 0) {
        b->indices.reset(new (std::nothrow) uint8_t[w]);
        if (!b->indices) return RESULT_NO_MEMORY;
    }
    return RESULT_OK;
}

// Rows whose stored bytes are the destination's pixels go straight in.
bool rows_go_straight(const Converter& cv, const RowPlan& p) {
    return cv.row == copy_4 && p.needed == p.stride;
}

struct RowJob {
    FILE* f;
    const BmpHeader* bmp;
    const Destination* dst;
    const Converter* cv;
    RowPlan plan;
    uint64_t room;  // bytes from the data offset to the end of the file
    RowBuffers* buffers;
};

uint8_t* destination_row(const RowJob& job, uint64_t k) {
    const uint64_t r = job.bmp->top_down ? k : job.bmp->height - 1 - k;
    return job.dst->first_row + static_cast<size_t>(r) * job.dst->pitch;
}

// Stored rows first .. last - 1, whose bytes are the destination's pixels, read
// straight into the destination rows. The stream is at row `first`.
bool read_rows_straight(const RowJob& job, uint64_t first, uint64_t last) {
    PlatformSpan spans[SPANS_PER_READ];
    const size_t bytes = static_cast<size_t>(job.plan.stride);
    for (uint64_t k = first; k < last;) {
        size_t n = 0;
        int64_t want = 0;
        for (; n < SPANS_PER_READ && k < last; ++n, ++k) {
            spans[n] = PlatformSpan{destination_row(job, k), bytes};
            want += static_cast<int64_t>(bytes);
        }
        if (platform_read_spans(job.f, spans, n) != want) return false;
    }
    return true;
}

// Stored rows first .. last - 1 through the bounce buffer, many rows a read,
// each converted into its destination row. The stream is at row `first`.
bool read_rows_converted(const RowJob& job, uint64_t first, uint64_t last, uint64_t data_offset) {
    const RowPlan& p = job.plan;
    const BmpHeader& bmp = *job.bmp;
    const Destination& dst = *job.dst;
    const bool whole = whole_rows(p);
    uint8_t* indices = job.buffers->indices.get();

    for (uint64_t k = first; k < last;) {
        const uint64_t rows = std::min(job.buffers->per_piece, last - k);
        const uint64_t at = data_offset + k * p.stride;
        uint8_t* in = job.buffers->page_base + static_cast<size_t>(at % PAGE);
        // The file's last row may lack its padding.
        const uint64_t avail = job.room - k * p.stride;
        const uint64_t want = std::min(whole ? rows * p.stride : p.read_bytes, avail);
        const PlatformSpan span{in, static_cast<size_t>(want)};
        if (platform_read_spans(job.f, &span, 1) != static_cast<int64_t>(want)) return false;
        for (uint64_t i = 0; i < rows; ++i, ++k) {
            const uint8_t* row = in + static_cast<size_t>(i * p.stride);
            uint8_t* out = destination_row(job, k);
            if (bmp.bits == 4 && job.cv->packed4) {
                job.cv->packed4(row, out, dst.w, job.cv->lookup);
            } else if (bmp.bits < 8) {
                unpack_indices(row, bmp.bits, indices, dst.w);
                job.cv->row(*job.cv, indices, out, dst.w);
            } else {
                job.cv->row(*job.cv, row, out, dst.w);
            }
        }
        if (!whole && k < last && !platform_file_seek(job.f, data_offset + k * p.stride))
            return false;
    }
    return true;
}

// Reads the uncompressed rows that land in the destination. Result 0, or 3
// when a row that lands fails to read or the file holds fewer rows than the
// bitmap has (rows written before stay).
int32_t read_rows(FILE* f, const BmpHeader& bmp, const Destination& dst, const Converter& cv,
                  RowBuffers* buffers, uint64_t data_offset, uint64_t file_len) {
    RowJob job{f, &bmp, &dst, &cv, plan_rows(bmp, dst), file_len - data_offset, buffers};
    const RowPlan& p = job.plan;
    // Stored rows that the file holds in full.
    uint64_t present = job.room < p.required ? 0 : (job.room - p.required) / p.stride + 1;
    present = std::min<uint64_t>(present, bmp.height);
    // Stored rows k0 .. k1 - 1 land in the destination.
    const uint64_t k0 = bmp.top_down ? 0 : bmp.height - dst.h;
    const uint64_t k1 = bmp.top_down ? dst.h : bmp.height;
    const uint64_t last = std::min(present, k1);
    if (k0 < last) {
        bool ok = platform_file_seek(f, data_offset + k0 * p.stride);
        if (ok) ok = rows_go_straight(cv, p) ? read_rows_straight(job, k0, last)
                              : read_rows_converted(job, k0, last, data_offset);
        if (!ok) present = 0;
    }
    return present < bmp.height ? RESULT_IO : RESULT_OK;
}

// ---------------------------------------------------------------------------
// BMP path

bool is_rle(const BmpHeader& bmp) {
    return bmp.compression == COMPRESSION_RLE8 || bmp.compression == COMPRESSION_RLE4;
}

// Bit counts: 1, 2, 4 and 8 are indexed; 9 to 32 direct colour with the
// converter of the next standard depth up. 0, 3, 5, 6 and 7 are refused, and
// RLE8 goes only with 8 bits, RLE4 only with 4. (More than 32 bits is refused
// later, after the destination is prepared.)
bool bits_taken(const BmpHeader& bmp) {
    const uint32_t bits = bmp.bits;
    if (bits == 0 || bits == 3 || bits == 5 || bits == 6 || bits == 7) return false;
    return !is_rle(bmp) || (bmp.compression == COMPRESSION_RLE8 && bits == 8) ||
           (bmp.compression == COMPRESSION_RLE4 && bits == 4);
}

// Where the pixel data starts: the header's offset, or right after the colour
// table when that is 0.
uint64_t pixel_data_offset(const BmpHeader& bmp) {
    if (bmp.data_offset != 0) return bmp.data_offset;
    return BMP_FILE_HEADER_SIZE + static_cast<uint64_t>(bmp.info_size) +
           (bmp.bits <= 8 ? (uint64_t{1} << bmp.bits) * (bmp.info_size == CORE_INFO_SIZE ? 3 : 4) : 0);
}

int32_t load_bmp(FILE* f, void* destination, uint32_t* palette, bool compact, DrawContext* ctx) {
    if (!screen_open()) return RESULT_ILLEGAL;
    uint64_t file_len;
    if (!platform_file_length(f, &file_len)) return RESULT_IO;

    BmpHeader bmp;
    int32_t result = read_bmp_header(f, &bmp);
    if (result != RESULT_OK) return result;
    // Bit counts: 1, 2, 4 and 8 are indexed; 9 to 32 direct colour with the
    // converter of the next standard depth up. 0, 3, 5, 6 and 7 are refused.
    const uint32_t bits = bmp.bits;
    if (!bits_taken(bmp)) return RESULT_IO;
    const bool rle = is_rle(bmp);
    const uint64_t data_offset = pixel_data_offset(bmp);

    uint32_t table[256];
    uint32_t masks[4];
    if ((result = read_colour_table(f, bmp, palette != nullptr, table)) != RESULT_OK) return result;
    if ((result = read_masks(f, bmp, masks)) != RESULT_OK) return result;

    Destination dst;
    result = choose_destination(destination, bmp, compact, ctx, &dst);
    if (result != RESULT_OK) return result;
    prepare_target(ctx, static_cast<Image>(destination));
    select_fill_for_color(ctx, PLAIN_PRIMITIVES_COLOUR);
    if (bits > 32) return RESULT_IO;
    if (bits > 8 && dst.bpp == 1) return RESULT_ILLEGAL;

    auto cv = std::make_unique<Converter>();
    if (bits > 8) {
        result = build_direct_converter(cv.get(), masks, bits, dst.bpp,
                                        static_cast<uint64_t>(dst.w) * dst.h);
        if (result != RESULT_OK) return result;
    }
    RowBuffers buffers;
    const RowPlan plan = plan_rows(bmp, dst);
    result = make_row_buffers(plan, bits, dst.w,
                              !rle && dst.h > 0 && (bits <= 8 || !rows_go_straight(*cv, plan)),
                              &buffers);
    if (result != RESULT_OK) return result;

    screen_lock();
    if (bits <= 8) {
        const uint32_t colours = 1u << bits;
        std::copy(table, table + colours, palette ? palette : screen_palette());
    }
    if (!palette) apply_palette();
    if (bits <= 8) build_index_converter(cv.get(), dst.bpp);

    if (data_offset > file_len || !platform_file_seek(f, data_offset)) {
        result = RESULT_IO;
    } else if (rle) {
        result = decode_rle_into(f, bits, RleTarget{&dst, cv.get(), bmp.height});
    } else {
        result = read_rows(f, bmp, dst, *cv, &buffers, data_offset, file_len);
    }

    mark_all_dirty(dst.first_row);
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return result;
}

int32_t load(const std::string& name, void* destination, uint32_t* palette, bool compact) {
    if (!destination && !screen_open()) return set_error(RuntimeError::IllegalCall);
    set_error(RuntimeError::None);
    FileHandle file(open_file(name, "rb"));
    if (!file) return set_error(RuntimeError::FileNotFound);

    DrawContext* ctx = get_draw_context();
    prepare_target(ctx, nullptr);
    select_fill_for_color(ctx, PLAIN_PRIMITIVES_COLOUR);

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

int32_t bmp_read_layout(const std::string& name, BmpLayout* out) {
    *out = BmpLayout{};
    FileHandle file(open_file(name, "rb"));
    if (!file) return set_error(RuntimeError::FileNotFound);
    BmpHeader bmp;
    if (!platform_file_length(file.get(), &out->file_bytes) ||
        read_bmp_header(file.get(), &bmp) != RESULT_OK || !bits_taken(bmp) || bmp.bits > 32)
        return set_error(RuntimeError::FileIo);
    out->width = bmp.width;
    out->height = bmp.height;
    out->top_down = bmp.top_down;
    out->bits = bmp.bits;
    out->compression = bmp.compression;
    out->data_offset = pixel_data_offset(bmp);
    if (is_rle(bmp)) {
        out->data_bytes = 2;  // the shortest RLE data: one end-of-bitmap mark
    } else {
        uint64_t stride, required, rows_before;
        stored_row_bytes(bmp, &stride, &required);
        if (__builtin_mul_overflow(stride, uint64_t{bmp.height} - 1, &rows_before) ||
            __builtin_add_overflow(rows_before, required, &out->data_bytes))
            out->data_bytes = UINT64_MAX;
    }
    return set_error(RuntimeError::None);
}
