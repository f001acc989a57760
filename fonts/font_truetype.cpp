// TrueType outline fonts (.ttf, .otf with TrueType outlines, the first face of a
// .ttc collection), rasterised with stb_truetype.
//
// stb_truetype reads wherever the font's offsets point, so nothing reaches it
// before this file has checked every byte it will read: the table directory,
// the tables it looks up and their lengths, the glyph location table against
// the glyph data, and each glyph that is drawn together with the components it
// is built from (data within the glyph's own bytes, contours that end in
// order, no cycles, no coordinates that overflow its 16-bit vertices). Metrics
// and the character map are read here, bounded, instead of by stb_truetype.
#include <cmath>
#include <cstring>

#include "fonts/font.h"
#include "fonts/font_internal.h"
#include "runtime/size_math.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace {

// Finds the glyphs for a range of codes in a TrueType font and renders them to coverage bitmaps.
// font_read_truetype runs the steps in a fixed order: check_directory records table positions and
// counts in a TrueType, check_cmap chooses a subtable, lookup_char turns characters into glyph
// indices, and check_glyph vets each index and caches its verdict in checks. Only then do
// stbtt_InitFont and render_glyph run. Many later reads have no bounds test of their own because
// an earlier step proved the range, so the order must be kept.
constexpr int32_t COMPONENT_DEPTH_MAX = 16;
constexpr size_t VERTEX_MAX = 1u << 20;     // per glyph, components expanded
// A glyph's box at the size, in pixels: twice what a sheet can hold, since the
// control points of curves may lie beyond the ink.
constexpr int32_t RASTER_WIDTH_MAX = 2 * FONT_GLYPH_WIDTH_MAX + 2;
constexpr int32_t RASTER_HEIGHT_MAX = 2 * FONT_HEIGHT_MAX + 2;
constexpr double VERTEX_LIMIT = 32766.0;    // |coordinate| stb_truetype's vertices hold

// Font data is big-endian: bytes 01 F4 give 500 on any host.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The same two bytes as a signed value: FF 38 gives -200.
int16_t be16s(const uint8_t* p) { return static_cast<int16_t>(be16(p)); }
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// offset counts from the start of the file, also for a font inside a collection. It means nothing
// while found is false.
struct Table {
    uint32_t offset = 0, length = 0;
    bool found = false;
};

// Checking marks a glyph whose components are being walked. Meeting that state again means the
// glyph contains itself.
enum class GlyphState : uint8_t { Unknown, Checking, Good, Bad };

// What check_glyph learned about one glyph. Composites that use the glyph build their own bounds
// from extent and vertices.
struct GlyphCheck {
    GlyphState state = GlyphState::Unknown;
    double extent = 0;      // largest |coordinate| of its vertices
    size_t vertices = 0;    // bound on its vertex count, components expanded
};

// data and error are borrowed from the caller and must outlive this record. The table fields can
// be relied on only after check_directory has returned true, and the map fields only after
// check_cmap has.
struct TrueType {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // Where the table directory starts: 0 for a plain font, the first font's offset for a
    // collection.
    uint32_t face = 0;
    Table head, hhea, hmtx, maxp, cmap, loca, glyf;
    uint32_t num_glyphs = 0, long_metrics = 0;
    int32_t ascender = 0, descender = 0;
    int32_t loca_format = 0;
    uint32_t map_offset = 0, map_end = 0;  // the chosen cmap subtable, absolute
    uint16_t map_format = 0;
    std::vector<GlyphCheck> checks;
    std::string* error = nullptr;
};

// The result is false in every case, so a check can report and leave in one statement.
bool fail(TrueType* t, const std::string& message) {
    *t->error = message;
    return false;
}

// The first directory entry with this tag, as stb_truetype's lookup finds it.
bool find_table(TrueType* t, const char* tag, Table* out, uint32_t min_length) {
    const uint8_t* d = t->data;
    // The entries are read without a length test, so check_directory must first have shown that
    // the whole directory fits in the file.
    const uint32_t count = be16(d + t->face + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = d + t->face + 12 + 16 * i;
        if (std::memcmp(entry, tag, 4) != 0) continue;
        out->offset = be32(entry + 8);
        out->length = be32(entry + 12);
        out->found = true;
        // The sum is formed in 64 bits because two 32-bit values may wrap. Offset 0 is refused
        // since stb_truetype takes it to mean that the table is absent.
        if (out->offset == 0 || static_cast<uint64_t>(out->offset) + out->length > t->size)
            return fail(t, std::string("the '") + tag + "' table lies outside the file");
        if (out->length < min_length)
            return fail(t, std::string("the '") + tag + "' table is too short");
        return true;
    }
    // An absent table is not a failure here; the caller decides by looking at found.
    out->found = false;
    return true;
}

// Points t->error at a scratch string during the search, so a failed probe leaves the caller's
// message untouched.
bool has_table(TrueType* t, const char* tag) {
    Table table;
    std::string* saved = t->error;
    std::string ignored;
    t->error = &ignored;
    const bool ok = find_table(t, tag, &table, 0);
    t->error = saved;
    return ok && table.found;
}

// Each read relies on the test before it: header, directory, table extents, then the fields inside
// the tables. Moving a read ahead of its test would let it run past the file.
bool check_directory(TrueType* t) {
    const uint8_t* d = t->data;
    if (t->size < 12) return fail(t, "the font header is truncated");
    if (std::memcmp(d, "ttcf", 4) == 0) {
        if (t->size < 16 || be32(d + 8) == 0) return fail(t, "the font collection header is truncated");
        t->face = be32(d + 12);
        if (static_cast<uint64_t>(t->face) + 12 > t->size)
            return fail(t, "the collection's first font lies outside the file");
    }
    const uint8_t* sfnt = d + t->face;
    if (std::memcmp(sfnt, "OTTO", 4) == 0)
        return fail(t, "CFF (PostScript) outlines are not supported, only TrueType outlines");
    if (std::memcmp(sfnt, "\x00\x01\x00\x00", 4) != 0 && std::memcmp(sfnt, "true", 4) != 0)
        return fail(t, "not a TrueType font");
    const uint32_t tables = be16(sfnt + 4);
    // 12 header bytes plus 16 per table: ten tables need 172 bytes from face on.
    const uint64_t directory_end = static_cast<uint64_t>(t->face) + 12 + 16ull * tables;
    if (directory_end > t->size) return fail(t, "the table directory is truncated");
    // Every table within the file: stb_truetype reads the offsets of tables
    // this reader does not use (kern, GPOS) as well.
    for (uint32_t i = 0; i < tables; ++i) {
        const uint8_t* entry = sfnt + 12 + 16 * i;
        if (static_cast<uint64_t>(be32(entry + 8)) + be32(entry + 12) > t->size)
            return fail(t, "a table lies outside the file");
    }

    if (!find_table(t, "cmap", &t->cmap, 4) || !find_table(t, "head", &t->head, 54) ||
        !find_table(t, "hhea", &t->hhea, 36) || !find_table(t, "hmtx", &t->hmtx, 0) ||
        !find_table(t, "maxp", &t->maxp, 6) || !find_table(t, "loca", &t->loca, 0) ||
        !find_table(t, "glyf", &t->glyf, 0))
        return false;
    // glyf is looked at before the other tables, so a font with CFF outlines is told about those
    // and not about a missing loca.
    if (!t->glyf.found) {
        if (has_table(t, "CFF ") || has_table(t, "CFF2"))
            return fail(t, "CFF (PostScript) outlines are not supported, only TrueType outlines");
        return fail(t, "the font has no glyph outlines ('glyf' table)");
    }
    const char* missing = !t->cmap.found ? "cmap" : !t->head.found ? "head" : !t->hhea.found ? "hhea"
                        : !t->hmtx.found ? "hmtx" : !t->maxp.found ? "maxp" : !t->loca.found ? "loca"
                        : nullptr;
    if (missing) return fail(t, std::string("the font has no '") + missing + "' table");

    t->num_glyphs = be16(d + t->maxp.offset + 4);
    if (t->num_glyphs == 0) return fail(t, "the font has no glyphs");
    t->loca_format = be16s(d + t->head.offset + 50);
    if (t->loca_format != 0 && t->loca_format != 1)
        return fail(t, "the glyph location format is unknown");
    // loca has one entry more than there are glyphs, since entry g + 1 marks the end of glyph g.
    // 100 glyphs need 202 bytes in the short format and 404 in the long one.
    const uint64_t loca_need = (t->num_glyphs + 1ull) * (t->loca_format ? 4 : 2);
    if (t->loca.length < loca_need) return fail(t, "the glyph location table is truncated");

    t->ascender = be16s(d + t->hhea.offset + 4);
    t->descender = be16s(d + t->hhea.offset + 6);
    // This difference later divides the requested size, so it must not be zero. The descender is
    // usually negative: 800 - (-200) = 1000.
    if (t->ascender - t->descender <= 0) return fail(t, "the font's ascent and descent are invalid");
    t->long_metrics = be16(d + t->hhea.offset + 34);
    if (t->long_metrics == 0) return fail(t, "the font has no horizontal metrics");
    // Long entries take 4 bytes and the remaining glyphs 2 each: 100 glyphs with 60 long entries
    // need 240 + 80 = 320 bytes.
    const uint32_t longs = t->long_metrics < t->num_glyphs ? t->long_metrics : t->num_glyphs;
    const uint64_t hmtx_need = 4ull * longs + 2ull * (t->num_glyphs - longs);
    if (t->hmtx.length < hmtx_need) return fail(t, "the horizontal metrics table is truncated");
    t->checks.assign(t->num_glyphs, GlyphCheck{});
    return true;
}

// The character map: the encoding records stb_truetype walks, and one Unicode
// subtable (format 12 preferred, else format 4) for the lookups done here.
bool check_cmap(TrueType* t) {
    const uint8_t* d = t->data;
    const uint32_t base = t->cmap.offset;
    // Cannot wrap: the file is at most UINT32_MAX / 2 bytes and find_table has placed the table
    // inside it.
    const uint32_t end = base + t->cmap.length;
    const uint32_t count = be16(d + base + 2);
    if (4ull + 8ull * count > t->cmap.length) return fail(t, "the character map is truncated");
    bool unicode = false;
    int32_t best = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = d + base + 4 + 8 * i;
        const uint16_t platform = be16(record), encoding = be16(record + 2);
        const bool is_unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!is_unicode) continue;
        unicode = true;
        // stb_truetype takes each such record's offset as it is.
        const uint64_t sub = static_cast<uint64_t>(base) + be32(record + 4);
        // One Unicode record with a bad offset fails the font, even if another record is usable.
        if (sub + 2 > end) return fail(t, "the character map is corrupt");
        const uint16_t format = be16(d + sub);
        // Rank 0 passes over a subtable whose format is not handled or whose header does not fit.
        // Of equal ranks the first record wins.
        int32_t rank = 0;
        if (format == 12 && sub + 16 <= end) rank = 2;
        else if (format == 4 && sub + 14 <= end) rank = 1;
        if (rank > best) {
            best = rank;
            t->map_offset = static_cast<uint32_t>(sub);
            t->map_format = format;
        }
    }
    if (!unicode) return fail(t, "the font has no Unicode character map");
    if (best == 0) return fail(t, "the font's Unicode character map is in an unsupported format");
    t->map_end = end;
    if (t->map_format == 4) {
        // seg2 is twice the segment count, which is also the byte size of each of the four arrays.
        // Five segments give seg2 = 10 and need 16 + 40 = 56 bytes.
        const uint32_t seg2 = be16(d + t->map_offset + 6);
        if (seg2 == 0 || (seg2 & 1) || static_cast<uint64_t>(t->map_offset) + 16 + 4ull * seg2 > end)
            return fail(t, "the character map is truncated");
    } else {
        // Held in 64 bits so that 12 * groups cannot wrap before it is compared with end.
        const uint64_t groups = be32(d + t->map_offset + 12);
        if (static_cast<uint64_t>(t->map_offset) + 16 + 12 * groups > end)
            return fail(t, "the character map is truncated");
    }
    return true;
}

// Glyph index of a character, 0 when the font lacks it.
uint32_t lookup_char(const TrueType* t, uint32_t c) {
    const uint8_t* d = t->data;
    const uint32_t m = t->map_offset;
    uint32_t glyph = 0;
    if (t->map_format == 4) {
        if (c > 0xFFFF) return 0;
        const uint32_t segments = be16(d + m + 6) / 2;
        // Two unused bytes lie between the ends and the starts, hence 16 and not 14. With 3
        // segments the arrays begin at m + 14, m + 22, m + 28 and m + 34.
        const uint32_t ends = m + 14, starts = m + 16 + 2 * segments;
        const uint32_t deltas = starts + 2 * segments, ranges = deltas + 2 * segments;
        // First segment whose end is at or above c (ends ascend).
        uint32_t lo = 0, hi = segments;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (be16(d + ends + 2 * mid) < c) lo = mid + 1;
            else hi = mid;
        }
        if (lo == segments) return 0;
        const uint32_t start = be16(d + starts + 2 * lo);
        // c falls in the gap before this segment, so no segment covers it.
        if (c < start) return 0;
        const uint16_t delta = be16(d + deltas + 2 * lo);
        const uint32_t range = be16(d + ranges + 2 * lo);
        if (range == 0) {
            // The mask lets delta act as a negative number: c = 65 with delta 65500 gives 65565,
            // which wraps to glyph 29.
            glyph = (c + delta) & 0xFFFF;
        } else {
            // range counts bytes from its own slot in the ranges array, so the slot's position is
            // added in. For lo = 1, range = 8 and c - start = 3 the entry is at ranges + 2 + 8 +
            // 6.
            const uint64_t at = static_cast<uint64_t>(ranges) + 2 * lo + range + 2ull * (c - start);
            // range comes from the font and may point anywhere; past the table's end the character
            // counts as missing.
            if (at + 2 > t->map_end) return 0;
            glyph = be16(d + at);
            // 0 means missing and must stay 0, as adding delta would turn it into some other
            // glyph.
            if (glyph != 0) glyph = (glyph + delta) & 0xFFFF;
        }
    } else {
        const uint32_t groups = be32(d + m + 12);
        uint32_t lo = 0, hi = groups;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            const uint8_t* g = d + m + 16 + 12ull * mid;
            // Groups are searched by their last character, so lo ends at the first group that
            // reaches c.
            if (be32(g + 4) < c) lo = mid + 1;
            else hi = mid;
        }
        if (lo == groups) return 0;
        const uint8_t* g = d + m + 16 + 12ull * lo;
        const uint32_t start = be32(g);
        if (c < start) return 0;
        // Glyphs in a group are consecutive: start 0x41 with first glyph 36 puts 0x43 at 38.
        glyph = be32(g + 8) + (c - start);
        // A sum below its first term has wrapped past 32 bits.
        if (glyph < be32(g + 8)) return 0;
    }
    // Whatever the font claims, the result is a valid index into loca and checks.
    return glyph < t->num_glyphs ? glyph : 0;
}

// The glyph's bytes within 'glyf' as stb_truetype locates them.
bool glyph_range(const TrueType* t, uint32_t glyph, uint32_t* start, uint32_t* end) {
    // glyph must be below num_glyphs. Entry glyph + 1 then exists as well, since check_directory
    // counted it.
    const uint8_t* loca = t->data + t->loca.offset;
    uint64_t a, b;
    if (t->loca_format == 0) {
        // Short entries hold half the offset: 150 stands for byte 300.
        a = 2ull * be16(loca + 2 * glyph);
        b = 2ull * be16(loca + 2 * glyph + 2);
    } else {
        a = be32(loca + 4 * glyph);
        b = be32(loca + 4 * glyph + 4);
    }
    // a == b passes and means a glyph without an outline.
    if (a > b || b > t->glyf.length) return false;
    *start = t->glyf.offset + static_cast<uint32_t>(a);
    *end = t->glyf.offset + static_cast<uint32_t>(b);
    return true;
}

bool check_glyph(TrueType* t, uint32_t glyph, int32_t depth);

// A simple glyph, read exactly as stb_truetype reads it.
bool check_simple(const uint8_t* g, uint32_t length, int32_t contours, GlyphCheck* out) {
    // 10 header bytes and 2 for each contour's end, then 2 for the instruction length. Two
    // contours give header = 14, so the flags start at 16 plus that length.
    const uint32_t header = 10 + 2 * static_cast<uint32_t>(contours);
    if (header + 2 > length) return false;
    int32_t previous = -1;
    for (int32_t i = 0; i < contours; ++i) {
        const int32_t e = be16(g + 10 + 2 * i);
        // Starting from -1, this also ensures that each contour has at least one point and that
        // points is not zero.
        if (e <= previous) return false;  // contours end in strictly ascending order
        previous = e;
    }
    const uint32_t points = static_cast<uint32_t>(previous) + 1;
    // p may already lie past the end here; each read below compares it with length first.
    uint32_t p = header + 2 + be16(g + header);
    std::vector<uint8_t> flags(points);
    uint8_t flag = 0, repeat = 0;
    for (uint32_t i = 0; i < points; ++i) {
        if (repeat == 0) {
            if (p >= length) return false;
            flag = g[p++];
            // A repeat count follows such a flag: flag 9 followed by 3 covers four points.
            if (flag & 8) {
                if (p >= length) return false;
                repeat = g[p++];
            }
        } else {
            --repeat;
        }
        flags[i] = flag;
    }
    // A last contour of one off-curve point makes stb_truetype look one point
    // past the end.
    const int32_t last_start = contours > 1 ? be16(g + 10 + 2 * (contours - 2)) + 1 : 0;
    if (static_cast<uint32_t>(last_start) == points - 1 && !(flags[points - 1] & 1)) return false;

    double extent = 0;
    for (int32_t axis = 0; axis < 2; ++axis) {
        const uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        int32_t v = 0;
        for (uint32_t i = 0; i < points; ++i) {
            // All x differences come before the y ones, so both passes share p. With the short bit
            // set, the other bit is the sign; without it, the other bit means no change and no
            // bytes are stored.
            if (flags[i] & short_bit) {
                if (p >= length) return false;
                const int32_t dv = g[p++];
                v += (flags[i] & same_bit) ? dv : -dv;
            } else if (!(flags[i] & same_bit)) {
                if (p + 2 > length) return false;
                v += be16s(g + p);
                p += 2;
            }
            // The running sum is cut to 16 bits as in stb_truetype's vertices, so extent measures
            // the values actually drawn.
            const double stored = static_cast<int16_t>(v);
            extent = std::fmax(extent, std::fabs(stored));
        }
    }
    out->extent = extent;
    // A loose upper bound with two spare vertices per contour: 8 points in 2 contours count as 12.
    out->vertices = points + 2 * static_cast<size_t>(contours);
    return true;
}

// Walks the component records, vets each component through check_glyph and combines their bounds.
// extent and vertices are upper limits and not exact values, so a glyph may be refused although
// its real coordinates would just fit.
bool check_composite(TrueType* t, const uint8_t* g, uint32_t length, int32_t depth, GlyphCheck* out) {
    uint32_t p = 10;
    double extent = 0;
    size_t vertices = 0;
    for (;;) {
        if (p + 4 > length) return false;
        const uint16_t flags = be16(g + p);
        const uint32_t component = be16(g + p + 2);
        p += 4;
        if (!(flags & 2)) return false;  // components placed by matching points: not supported
        float mtx[6] = {1, 0, 0, 1, 0, 0};
        if (flags & 1) {
            if (p + 4 > length) return false;
            mtx[4] = be16s(g + p);
            mtx[5] = be16s(g + p + 2);
            p += 4;
        } else {
            if (p + 2 > length) return false;
            mtx[4] = static_cast<int8_t>(g[p]);
            mtx[5] = static_cast<int8_t>(g[p + 1]);
            p += 2;
        }
        // The three scale forms exclude each other in this order. The chain below must test them
        // in the same order, or p would advance by a different number of bytes than was read.
        const uint32_t scale_bytes = (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
        if (p + scale_bytes > length) return false;
        if (flags & 8) {
            // Scales are fixed point with 14 fraction bits: 0x4000 is 1.0 and 0x2000 is 0.5.
            mtx[0] = mtx[3] = be16s(g + p) / 16384.0f;
        } else if (flags & 0x40) {
            mtx[0] = be16s(g + p) / 16384.0f;
            mtx[3] = be16s(g + p + 2) / 16384.0f;
        } else if (flags & 0x80) {
            mtx[0] = be16s(g + p) / 16384.0f;
            mtx[1] = be16s(g + p + 2) / 16384.0f;
            mtx[2] = be16s(g + p + 4) / 16384.0f;
            mtx[3] = be16s(g + p + 6) / 16384.0f;
        }
        p += scale_bytes;
        // stb_truetype ignores components beyond the glyph count.
        if (component < t->num_glyphs) {
            // Has to come before c.extent is read, since this call fills it in.
            if (!check_glyph(t, component, depth + 1)) return false;
            const GlyphCheck& c = t->checks[component];
            // stb_truetype multiplies transformed coordinates, offset included, by m and n, so the
            // bound does too. Absolute values cover the worst mix of signs. With a scale of 0.5 on
            // both axes, extent 1000 and an x offset of 100, x = 0.5 * (500 + 100) = 300.
            const double m = std::sqrt(double(mtx[0]) * mtx[0] + double(mtx[1]) * mtx[1]);
            const double n = std::sqrt(double(mtx[2]) * mtx[2] + double(mtx[3]) * mtx[3]);
            const double x = m * ((std::fabs(mtx[0]) + std::fabs(mtx[2])) * c.extent + std::fabs(mtx[4]));
            const double y = n * ((std::fabs(mtx[1]) + std::fabs(mtx[3])) * c.extent + std::fabs(mtx[5]));
            if (x > VERTEX_LIMIT || y > VERTEX_LIMIT) return false;
            extent = std::fmax(extent, std::fmax(x, y));
            // A component counts each time it is used, although it is checked once. Without this,
            // nested composites could multiply into an enormous outline.
            vertices += c.vertices;
            if (vertices > VERTEX_MAX) return false;
        }
        // Each round moves p by at least 6 bytes and tests it against length, so the loop ends
        // even if this bit is always set.
        if (!(flags & 0x20)) break;
    }
    out->extent = extent;
    out->vertices = vertices;
    return true;
}

// Vets a glyph once and answers from the cache afterwards; glyph must be below num_glyphs. When
// the depth limit stops the walk, the glyph itself stays Unknown, but the composites above it
// become Bad.
bool check_glyph(TrueType* t, uint32_t glyph, int32_t depth) {
    GlyphCheck& c = t->checks[glyph];
    if (c.state == GlyphState::Good) return true;
    if (c.state != GlyphState::Unknown || depth > COMPONENT_DEPTH_MAX) return false;  // bad or a cycle
    c.state = GlyphState::Checking;
    uint32_t start, end;
    bool ok = glyph_range(t, glyph, &start, &end);
    GlyphCheck result;
    if (ok && end > start) {
        const uint32_t length = end - start;
        const uint8_t* g = t->data + start;
        if (length < 10) {
            ok = false;
        } else {
            const int32_t contours = be16s(g);
            // Zero contours, like an empty byte range, leave ok true with no extent and no
            // vertices.
            if (contours > 0) ok = check_simple(g, length, contours, &result);
            else if (contours < 0) ok = check_composite(t, g, length, depth, &result);
        }
    }
    // check_composite may have grown nothing, but the reference stays valid:
    // checks is sized once in check_directory.
    GlyphCheck& again = t->checks[glyph];
    again.extent = result.extent;
    again.vertices = result.vertices;
    again.state = ok ? GlyphState::Good : GlyphState::Bad;
    return ok;
}

// Glyphs past the long entries share the last one: with 60 entries, glyph 75 reads entry 59.
// check_directory ensures that there is at least one.
uint32_t advance_of(const TrueType* t, uint32_t glyph) {
    const uint32_t index = glyph < t->long_metrics ? glyph : t->long_metrics - 1;
    return be16(t->data + t->hmtx.offset + 4 * index);
}

// Shrinks the box to the rows and columns that hold ink.
void trim_glyph(Glyph* g) {
    int32_t x0 = g->width, x1 = -1, y0 = g->height, y1 = -1;
    for (int32_t y = 0; y < g->height; ++y)
        for (int32_t x = 0; x < g->width; ++x)
            if (g->coverage[static_cast<size_t>(y) * static_cast<size_t>(g->width) + static_cast<size_t>(x)]) {
                x0 = x < x0 ? x : x0;
                x1 = x > x1 ? x : x1;
                y0 = y < y0 ? y : y0;
                y1 = y > y1 ? y : y1;
            }
    // No pixel holds ink. The box becomes empty, but the advance is kept.
    if (x1 < 0) {
        g->width = g->height = 0;
        g->coverage.clear();
        return;
    }
    const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
    std::vector<uint8_t> ink(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&ink[static_cast<size_t>(y) * static_cast<size_t>(w)],
                    &g->coverage[static_cast<size_t>(y + y0) * static_cast<size_t>(g->width) + static_cast<size_t>(x0)],
                    static_cast<size_t>(w));
    // The origin moves by what was cut off, so the ink stays in place: left = -1 with two blank
    // columns removed becomes 1.
    g->left += x0;
    g->top += y0;
    g->width = w;
    g->height = h;
    g->coverage.swap(ink);
}

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2.
int32_t round_half_up(float v) { return static_cast<int32_t>(std::floor(v + 0.5f)); }

// Rasterises one checked glyph into *out (box relative to origin and baseline).
bool render_glyph(const TrueType* t, const stbtt_fontinfo* info, uint32_t glyph, float scale,
                  bool mono, Glyph* out, std::string* error) {
    // Set before the early return below, because a glyph without an outline still takes up space.
    out->advance = round_half_up(static_cast<float>(advance_of(t, glyph)) * scale);
    stbtt_vertex* vertices = nullptr;
    const int count = stbtt_GetGlyphShape(info, static_cast<int>(glyph), &vertices);
    if (count <= 0 || !vertices) {
        if (vertices) stbtt_FreeShape(info, vertices);
        return true;  // an empty glyph (space)
    }
    // The box from every vertex and control point, so the rasteriser never
    // draws outside the bitmap whatever the glyph header claims.
    int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        const stbtt_vertex& v = vertices[i];
        const int32_t xs[2] = {v.x, v.cx}, ys[2] = {v.y, v.cy};
        // cx and cy count only for curves, where the control point may lie outside both end
        // points.
        const int32_t used = v.type == STBTT_vcurve ? 2 : 1;
        for (int32_t k = 0; k < used; ++k) {
            min_x = xs[k] < min_x ? xs[k] : min_x;
            max_x = xs[k] > max_x ? xs[k] : max_x;
            min_y = ys[k] < min_y ? ys[k] : min_y;
            max_y = ys[k] > max_y ? ys[k] : max_y;
        }
    }
    const int32_t x0 = static_cast<int32_t>(std::floor(static_cast<float>(min_x) * scale)) - 1;
    const int32_t x1 = static_cast<int32_t>(std::ceil(static_cast<float>(max_x) * scale)) + 1;
    // Font y runs upwards and bitmap rows downwards, so max_y gives the top edge. One pixel of
    // margin is added on each side: at scale 0.25, y from -6 to 30 gives y0 = -9 and y1 = 3, 12
    // rows.
    const int32_t y0 = static_cast<int32_t>(std::floor(static_cast<float>(-max_y) * scale)) - 1;
    const int32_t y1 = static_cast<int32_t>(std::ceil(static_cast<float>(-min_y) * scale)) + 1;
    const int32_t w = x1 - x0, h = y1 - y0;
    // Tested before the coverage is allocated, since the box grows with whatever coordinates the
    // font holds.
    if (w > RASTER_WIDTH_MAX || h > RASTER_HEIGHT_MAX) {
        stbtt_FreeShape(info, vertices);
        *error = "glyph " + std::to_string(glyph) + " is far too large at this size";
        return false;
    }
    out->left = x0;
    out->top = y0;
    out->width = w;
    out->height = h;
    out->coverage.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    stbtt__bitmap bitmap{w, h, w, out->coverage.data()};
    // x0 and y0 put the box's corner at pixel 0, 0, and the 1 flips the outline so that row 0 is
    // the top.
    stbtt_Rasterize(&bitmap, 0.35f, vertices, count, scale, scale, 0, 0, x0, y0, 1, nullptr);
    stbtt_FreeShape(info, vertices);
    // Comes before trimming, as the threshold can blank faint edge rows that trim_glyph should
    // then remove.
    if (mono)
        for (uint8_t& c : out->coverage) c = c >= 128 ? 255 : 0;
    trim_glyph(out);
    return true;
}

}  // namespace

// Stops at the first failure, when out may already hold some missing codes or glyphs, so it is
// usable only after true. The requested range must lie within FONT_CODES.
bool font_read_truetype(const uint8_t* data, size_t size, const FontRequest& request,
                        GlyphSet* out, std::string* error) {
    TrueType t;
    t.data = data;
    t.size = size;
    t.error = error;
    if (size > UINT32_MAX / 2) return fail(&t, "the font file is too large");
    if (!check_directory(&t) || !check_cmap(&t)) return false;
    if (request.size < 1 || request.size > FONT_SIZE_MAX)
        return fail(&t, "the size must be 1 to " + std::to_string(FONT_SIZE_MAX));

    // Every glyph to be drawn is checked before stb_truetype sees the font.
    uint32_t glyph_of[FONT_CODES] = {};
    for (int32_t code = request.first; code <= request.last; ++code) {
        const uint32_t c = codepage_char(request.codepage, code);
        // Glyph 0 is the font's own substitute: a missing code is reported but still drawn with
        // it, so it is checked like the others.
        const uint32_t g = c == FONT_NO_CHAR ? 0 : lookup_char(&t, c);
        if (g == 0) out->missing.push_back(code);
        glyph_of[code] = g;
        if (!check_glyph(&t, g, 0))
            return fail(&t, "glyph " + std::to_string(g) + " (code " + std::to_string(code) +
                                ") is corrupt or unsupported");
    }

    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, const_cast<uint8_t*>(data), static_cast<int>(t.face)))
        return fail(&t, "the font could not be opened");
    // The span from descender to ascender becomes request.size pixels: 1000 units at size 20 give
    // 0.02 pixels per unit.
    const float scale = static_cast<float>(request.size) / static_cast<float>(t.ascender - t.descender);

    out->format = FontFormat::TrueType;
    out->bitmap = false;
    out->ascent = round_half_up(static_cast<float>(t.ascender) * scale);
    // Taken as the remainder so that ascent and descent add up to the size: 800 and -200 at size
    // 16 give 13 and 3.
    out->descent = request.size - out->ascent;
    out->first = request.first;
    out->last = request.last;
    // Each glyph is drawn once, however many codes fall back to it.
    int32_t drawn_for[FONT_CODES];
    for (int32_t code = request.first; code <= request.last; ++code) {
        drawn_for[code] = code;
        for (int32_t earlier = request.first; earlier < code; ++earlier)
            if (glyph_of[earlier] == glyph_of[code]) {
                // The search starts at the first code, so the match found was itself drawn and is
                // not a copy.
                drawn_for[code] = earlier;
                break;
            }
        if (drawn_for[code] != code) {
            out->glyphs[code] = out->glyphs[drawn_for[code]];
            continue;
        }
        Glyph& g = out->glyphs[code];
        if (!render_glyph(&t, &info, glyph_of[code], scale, request.mono, &g, error)) return false;
        // Ink no sheet can hold fails now rather than after the whole range.
        if (g.width > FONT_GLYPH_WIDTH_MAX || g.height > FONT_HEIGHT_MAX)
            return fail(&t, "glyph " + std::to_string(glyph_of[code]) + " has ink " + std::to_string(g.width) +
                                " x " + std::to_string(g.height) + " pixels at this size; a sheet holds at most " +
                                std::to_string(FONT_GLYPH_WIDTH_MAX) + " x " + std::to_string(FONT_HEIGHT_MAX));
    }
    return true;
}
