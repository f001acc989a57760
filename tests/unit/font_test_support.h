// Small fonts built in memory for the font tests: a TrueType font from glyph
// records, BDF text and PSF1/PSF2 files.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes* b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
inline void put_le32(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct TtPoint {
    int16_t x, y;
    bool on;
};

// A simple glyph of one or more contours, coordinates as 16-bit deltas.
inline Bytes tt_simple(const std::vector<TtPoint>& points, const std::vector<uint16_t>& ends) {
    Bytes g;
    int16_t x0 = INT16_MAX, y0 = INT16_MAX, x1 = INT16_MIN, y1 = INT16_MIN;
    for (const TtPoint& p : points) {
        x0 = p.x < x0 ? p.x : x0;
        y0 = p.y < y0 ? p.y : y0;
        x1 = p.x > x1 ? p.x : x1;
        y1 = p.y > y1 ? p.y : y1;
    }
    put16(&g, static_cast<uint16_t>(ends.size()));
    for (int16_t v : {x0, y0, x1, y1}) put16(&g, static_cast<uint16_t>(v));
    for (uint16_t e : ends) put16(&g, e);
    put16(&g, 0);
    for (const TtPoint& p : points) g.push_back(p.on ? 1 : 0);
    int32_t px = 0, py = 0;
    for (const TtPoint& p : points) put16(&g, static_cast<uint16_t>(p.x - px)), px = p.x;
    for (const TtPoint& p : points) put16(&g, static_cast<uint16_t>(p.y - py)), py = p.y;
    return g;
}

// A composite glyph of one component placed at (dx, dy) with a 2.14 scale.
inline Bytes tt_composite(uint16_t component, int16_t dx, int16_t dy, int16_t scale_2_14 = 0x4000,
                          uint16_t more_flags = 0) {
    Bytes g;
    put16(&g, 0xFFFF);
    for (int i = 0; i < 4; ++i) put16(&g, 0);
    put16(&g, 0x0001 | 0x0002 | 0x0008 | more_flags);
    put16(&g, component);
    put16(&g, static_cast<uint16_t>(dx));
    put16(&g, static_cast<uint16_t>(dy));
    put16(&g, static_cast<uint16_t>(scale_2_14));
    return g;
}

struct TtFont {
    std::vector<Bytes> glyphs;                 // glyph 0 is the default glyph
    std::vector<uint16_t> advances;            // one per glyph
    std::map<uint16_t, uint16_t> chars;        // character -> glyph
    int16_t ascender = 800, descender = -200;
    uint16_t units_per_em = 1000;
    std::map<std::string, Bytes> extra;        // more tables, by tag
};

// The sfnt file: cmap format 4 (one segment per character), short loca.
inline Bytes tt_build(const TtFont& f) {
    std::map<std::string, Bytes> t;
    Bytes glyf, loca;
    for (Bytes g : f.glyphs) {
        if (g.size() % 2) g.push_back(0);
        put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
        glyf.insert(glyf.end(), g.begin(), g.end());
    }
    put16(&loca, static_cast<uint32_t>(glyf.size() / 2));
    Bytes head;
    put32(&head, 0x00010000);
    put32(&head, 0);
    put32(&head, 0);
    put32(&head, 0x5F0F3CF5);
    put16(&head, 0);
    put16(&head, f.units_per_em);
    head.resize(50, 0);
    put16(&head, 0);  // short loca
    put16(&head, 0);
    Bytes hhea;
    put32(&hhea, 0x00010000);
    put16(&hhea, static_cast<uint16_t>(f.ascender));
    put16(&hhea, static_cast<uint16_t>(f.descender));
    hhea.resize(34, 0);
    put16(&hhea, static_cast<uint32_t>(f.glyphs.size()));
    Bytes maxp;
    put32(&maxp, 0x00005000);
    put16(&maxp, static_cast<uint32_t>(f.glyphs.size()));
    Bytes hmtx;
    // Each left side bearing is its glyph's xMin, as FreeType places outlines by it.
    for (size_t i = 0; i < f.advances.size(); ++i) {
        put16(&hmtx, f.advances[i]);
        const Bytes& g = i < f.glyphs.size() ? f.glyphs[i] : Bytes{};
        put16(&hmtx, g.size() >= 4 ? static_cast<uint32_t>(g[2] << 8 | g[3]) : 0);
    }
    // Format 4: a segment per character plus the closing 0xFFFF segment.
    std::vector<std::pair<uint16_t, uint16_t>> segs(f.chars.begin(), f.chars.end());
    segs.push_back({0xFFFF, 0});
    const uint32_t n = static_cast<uint32_t>(segs.size());
    Bytes sub;
    put16(&sub, 4);
    put16(&sub, 16 + 8 * n);
    put16(&sub, 0);
    put16(&sub, 2 * n);
    put16(&sub, 2);
    put16(&sub, 0);
    put16(&sub, 0);
    for (auto& s : segs) put16(&sub, s.first);
    put16(&sub, 0);
    for (auto& s : segs) put16(&sub, s.first);
    for (auto& s : segs) put16(&sub, s.first == 0xFFFF ? 1 : static_cast<uint16_t>(s.second - s.first));
    for (size_t i = 0; i < segs.size(); ++i) put16(&sub, 0);
    Bytes cmap;
    put16(&cmap, 0);
    put16(&cmap, 1);
    put16(&cmap, 3);
    put16(&cmap, 1);
    put32(&cmap, 12);
    cmap.insert(cmap.end(), sub.begin(), sub.end());
    t["cmap"] = cmap;
    t["glyf"] = glyf;
    t["head"] = head;
    t["hhea"] = hhea;
    t["hmtx"] = hmtx;
    t["loca"] = loca;
    t["maxp"] = maxp;
    for (auto& e : f.extra) t[e.first] = e.second;

    Bytes out;
    put32(&out, 0x00010000);
    put16(&out, static_cast<uint32_t>(t.size()));
    put16(&out, 0);
    put16(&out, 0);
    put16(&out, 0);
    uint32_t offset = 12 + 16 * static_cast<uint32_t>(t.size());
    Bytes body;
    for (auto& e : t) {
        out.insert(out.end(), e.first.begin(), e.first.end());
        put32(&out, 0);
        put32(&out, offset + static_cast<uint32_t>(body.size()));
        put32(&out, static_cast<uint32_t>(e.second.size()));
        body.insert(body.end(), e.second.begin(), e.second.end());
        while (body.size() % 4) body.push_back(0);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A glyph box (on-curve square) from (x0, y0) to (x1, y1) in font units.
inline Bytes tt_box(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    return tt_simple({{x0, y0, true}, {x0, y1, true}, {x1, y1, true}, {x1, y0, true}}, {3});
}

// The font most tests start from: .notdef, 'A' a box, 'B' a composite of 'A',
// space empty. 1000 units per em, ascender 800, descender -200.
inline TtFont tt_basic() {
    TtFont f;
    f.glyphs = {tt_box(100, 0, 500, 700), tt_box(0, 0, 400, 600), tt_composite(1, 100, 0), Bytes{}};
    f.advances = {600, 500, 600, 250};
    f.chars = {{'A', 1}, {'B', 2}, {' ', 3}};
    return f;
}

// Where a table lies in a built font (offset, length); {0, 0} when absent.
inline std::pair<uint32_t, uint32_t> tt_table(const Bytes& font, const char* tag) {
    auto be = [&](size_t at) {
        return static_cast<uint32_t>(font[at]) << 24 | static_cast<uint32_t>(font[at + 1]) << 16 |
               static_cast<uint32_t>(font[at + 2]) << 8 | font[at + 3];
    };
    const uint32_t count = static_cast<uint32_t>(font[4] << 8 | font[5]);
    for (uint32_t i = 0; i < count; ++i)
        if (std::memcmp(&font[12 + 16 * i], tag, 4) == 0)
            return {be(12 + 16 * i + 8), be(12 + 16 * i + 12)};
    return {0, 0};
}

// PSF2 file: glyph g's row r is (g * 7 + r * 3) & mask; table: one char per glyph.
inline Bytes psf2_file(uint32_t glyphs, uint32_t width, uint32_t height,
                       const std::vector<std::string>& utf8_chars = {}) {
    Bytes b;
    const uint32_t row = (width + 7) / 8;
    for (uint32_t v : {0x864AB572u, 0u, 32u, utf8_chars.empty() ? 0u : 1u, glyphs, row * height, height, width})
        put_le32(&b, v);
    for (uint32_t g = 0; g < glyphs; ++g)
        for (uint32_t i = 0; i < row * height; ++i) b.push_back(static_cast<uint8_t>(g * 7 + i * 3));
    for (uint32_t g = 0; g < glyphs && !utf8_chars.empty(); ++g) {
        const std::string& c = utf8_chars[g % utf8_chars.size()];
        b.insert(b.end(), c.begin(), c.end());
        b.push_back(0xFF);
    }
    return b;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
