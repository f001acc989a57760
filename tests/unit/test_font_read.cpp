// Font readers: outline fonts through FreeType (and the face API), BDF, PSF1,
// PSF2 and gzip, on small fonts built in memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "font_test_support.h"
#include "fonts/read/font.h"

namespace {

FontRequest range(int32_t first, int32_t last, int32_t size = 16) {
    FontRequest r;
    r.first = first;
    r.last = last;
    r.render.size = size;
    return r;
}

bool read(const Bytes& file, const FontRequest& request, GlyphSet* set, std::string* error) {
    return font_read_memory(file.data(), file.size(), request, set, error);
}

// Fails the test with the reader's message when the font does not read.
GlyphSet read_ok(const Bytes& file, const FontRequest& request) {
    // The checks are EXPECT and not ASSERT because ASSERT macros only compile in functions
    // returning void. After a failure the set is therefore still returned, and the caller's own
    // checks run on whatever the reader left in it.
    GlyphSet set;
    std::string error;
    EXPECT_TRUE(read(file, request, &set, &error)) << error;
    return set;
}

// The error of a font that must be refused.
std::string read_error(const Bytes& file, const FontRequest& request) {
    GlyphSet set;
    std::string error;
    EXPECT_FALSE(read(file, request, &set, &error));
    // A refusal without a message counts as a failure too, since callers search the returned text
    // for a key word.
    EXPECT_FALSE(error.empty());
    return error;
}

// Coverage at (x, y) relative to origin and baseline; 0 outside the box.
int cov(const Glyph& g, int32_t x, int32_t y) {
    // y grows downward and the baseline lies between rows -1 and 0. A glyph with top -6 and height
    // 6 fills rows -6 to -1, so y = -6 gives gy = 0, the first coverage row.
    const int32_t gx = x - g.left, gy = y - g.top;
    if (gx < 0 || gy < 0 || gx >= g.width || gy >= g.height) return 0;
    return g.coverage[static_cast<size_t>(gy) * static_cast<size_t>(g.width) + static_cast<size_t>(gx)];
}

// Ink pixels of a glyph as "x,y" pairs relative to origin and baseline.
std::vector<std::pair<int32_t, int32_t>> ink(const Glyph& g) {
    // Pairs come out row by row from the top, left to right within a row. Tests compare these
    // vectors directly, so expected lists must use the same order. Any nonzero coverage counts as
    // ink, including faint antialiased edges.
    std::vector<std::pair<int32_t, int32_t>> v;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            if (g.coverage[static_cast<size_t>(y) * static_cast<size_t>(g.width) + static_cast<size_t>(x)])
                v.push_back({g.left + x, g.top + y});
    return v;
}

// ---------------------------------------------------------------------------
// Outline fonts through FreeType

// Unhinted, so boxes on pixel edges give exact coverage.
FontRequest unhinted(int32_t first, int32_t last, int32_t size) {
    FontRequest r = range(first, last, size);
    r.render.hinting = Hinting::None;
    return r;
}

TEST(FontOutline, GlyphsMetricsAndDefaultGlyph) {
    // 10 px over 1000 units: one pixel per 100 units, boxes on pixel edges.
    const GlyphSet set = read_ok(tt_build(tt_basic()), unhinted(32, 67, 10));
    EXPECT_EQ(set.format, FontFormat::TrueType);
    EXPECT_EQ(set.ascent, 8);
    EXPECT_EQ(set.descent, 2);
    const Glyph& a = set.glyphs[+'A'];
    EXPECT_EQ(a.advance, 5);
    // The box 0..400 x 0..600: columns 0-3, the 6 rows above the baseline, all full.
    ASSERT_EQ(ink(a).size(), 24u);
    for (auto [x, y] : ink(a)) {
        EXPECT_TRUE(x >= 0 && x < 4 && y >= -6 && y < 0) << x << "," << y;
        EXPECT_EQ(cov(a, x, y), 255);
    }
    // 'B' is 'A' moved right by 100 units.
    const Glyph& b = set.glyphs[+'B'];
    EXPECT_EQ(b.advance, 6);
    ASSERT_EQ(ink(b).size(), 24u);
    EXPECT_EQ(cov(b, 1, -6), 255);
    EXPECT_EQ(cov(b, 0, -6), 0);
    EXPECT_TRUE(ink(set.glyphs[+' ']).empty());
    EXPECT_EQ(set.glyphs[+' '].advance, 3);  // 2.5 rounds up
    // Codes without a character in the font: the .notdef box, listed as missing.
    EXPECT_EQ(set.glyphs[+'C'].advance, 6);
    EXPECT_EQ(cov(set.glyphs[+'C'], 1, -7), 255);
    std::vector<int32_t> missing;
    for (int32_t c = 33; c <= 67; ++c)
        if (c != 'A' && c != 'B') missing.push_back(c);
    EXPECT_EQ(set.missing, missing);
    EXPECT_FALSE(set.monospace);
}

TEST(FontOutline, ScaledComponentsKeepTheirSizeAndPlace) {
    // 'B' is 'A' at half size moved by (200, 100): FreeType applies the scale
    // once, so its box is 200 x 300 units from (200, 100).
    TtFont f = tt_basic();
    f.glyphs[2] = tt_composite(1, 200, 100, 0x2000);
    const GlyphSet set = read_ok(tt_build(f), unhinted(66, 66, 10));
    const Glyph& b = set.glyphs[+'B'];
    ASSERT_EQ(ink(b).size(), 6u);
    for (auto [x, y] : ink(b)) EXPECT_TRUE(x >= 2 && x < 4 && y >= -4 && y < -1) << x << "," << y;
}

TEST(FontOutline, AntialiasedEdgesAndMono) {
    TtFont f = tt_basic();
    f.glyphs[1] = tt_box(50, 0, 450, 600);  // half-pixel edges left and right
    const Bytes file = tt_build(f);
    const GlyphSet smooth = read_ok(file, unhinted(65, 65, 10));
    const Glyph& a = smooth.glyphs[+'A'];
    EXPECT_NEAR(cov(a, 0, -3), 128, 2);
    EXPECT_EQ(cov(a, 2, -3), 255);
    EXPECT_NEAR(cov(a, 4, -3), 128, 2);
    FontRequest mono = range(65, 65, 10);
    mono.render.mono = true;
    const GlyphSet hard = read_ok(file, mono);
    EXPECT_FALSE(hard.glyphs[+'A'].coverage.empty());
    for (uint8_t c : hard.glyphs[+'A'].coverage) EXPECT_TRUE(c == 0 || c == 255);
}

TEST(FontOutline, CodepageDecidesTheCharacter) {
    TtFont f = tt_basic();
    f.chars[0x00C7] = 1;  // Ç, code 0x80 in cp437 and 0xC7 in latin1
    const Bytes file = tt_build(f);
    FontRequest cp437 = unhinted(0x80, 0xC7, 10);
    GlyphSet set = read_ok(file, cp437);
    EXPECT_EQ(set.glyphs[0x80].advance, 5);
    EXPECT_EQ(set.glyphs[0xC7].advance, 6);  // cp437 0xC7 is a box-drawing character: .notdef
    FontRequest latin1 = cp437;
    latin1.codepage = Codepage::Latin1;
    set = read_ok(file, latin1);
    EXPECT_EQ(set.glyphs[0x80].advance, 6);
    EXPECT_EQ(set.glyphs[0xC7].advance, 5);
}

TEST(FontOutline, OneAdvanceForEveryGlyphIsMonospace) {
    TtFont f = tt_basic();
    f.advances = {600, 600, 600, 600};
    EXPECT_TRUE(read_ok(tt_build(f), unhinted(32, 127, 10)).monospace);
    f.advances[3] = 300;
    EXPECT_FALSE(read_ok(tt_build(f), unhinted(32, 127, 10)).monospace);
}

// Broken fonts are refused with a message (FreeType checks the tables); none
// crashes or reads outside the file (the sanitizer builds run this too).
TEST(FontOutline, CorruptFontsAreRefused) {
    const Bytes good = tt_build(tt_basic());
    auto patch16 = [](Bytes b, size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v >> 8);
        b[at + 1] = static_cast<uint8_t>(v);
        return b;
    };
    const auto hhea = tt_table(good, "hhea");
    const auto head = tt_table(good, "head");
    struct Case {
        const char* name;
        Bytes font;
        const char* says;
    };
    const Case cases[] = {
        {"cut in the header", Bytes(good.begin(), good.begin() + 10), ""},
        {"cut in the directory", Bytes(good.begin(), good.begin() + 40), ""},
        {"unknown loca format", patch16(good, head.first + 50, 2), ""},
        {"ascent below descent", patch16(good, hhea.first + 4, 0xFE00), "ascent"},
        {"ttcf with no faces", [] { Bytes b = text_bytes("ttcf"); put32(&b, 0x00010000); put32(&b, 0); return b; }(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = read_error(c.font, range(32, 127));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Every prefix of a good font, and every byte of its directory and tables
    // flipped: read or refused, never a crash.
    for (size_t n = 0; n < good.size(); n += 7) {
        GlyphSet set;
        std::string error;
        read(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), range(32, 127), &set, &error);
    }
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        b[i] ^= 0xA5;
        GlyphSet set;
        std::string error;
        if (!read(b, range(0, 255), &set, &error)) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// A composite tree that expands to an enormous number of glyph loads, or nests
// deeper than the limit (also reached through a glyph counted shallower
// first), is refused at once instead of taking minutes or the whole stack.
TEST(FontOutline, HostileCompositesAreBounded) {
    auto pair_of = [](uint16_t component) {
        Bytes g = tt_composite(component, 0, 0, 0x4000, 0x0020);  // MORE_COMPONENTS
        const Bytes second = tt_composite(component, 1, 0);
        g.insert(g.end(), second.begin() + 10, second.end());
        return g;
    };
    {
        // Each level holds the one below twice: 2^24 loads for the top glyph.
        TtFont f = tt_basic();
        f.glyphs.push_back(tt_box(0, 0, 10, 10));
        for (int level = 0; level < 24; ++level)
            f.glyphs.push_back(pair_of(static_cast<uint16_t>(f.glyphs.size() - 1)));
        f.advances.resize(f.glyphs.size(), 100);
        f.chars['C'] = static_cast<uint16_t>(f.glyphs.size() - 1);
        EXPECT_NE(read_error(tt_build(f), range(67, 67)).find("too many components"), std::string::npos);
    }
    {
        // A chain 22 deep. 'C' is its glyph 12 levels up (within the limit),
        // counted first; 'D' its top, reaching through 'C's tree 22 deep.
        TtFont f = tt_basic();
        f.glyphs.push_back(tt_box(0, 0, 10, 10));  // glyph 4
        for (int level = 0; level < 22; ++level)
            f.glyphs.push_back(tt_composite(static_cast<uint16_t>(f.glyphs.size() - 1), 0, 0));
        f.advances.resize(f.glyphs.size(), 100);
        f.chars['C'] = 4 + 12;
        f.chars['D'] = 4 + 22;
        const Bytes file = tt_build(f);
        GlyphSet set;
        std::string error;
        EXPECT_TRUE(read(file, range(67, 67), &set, &error)) << error;
        EXPECT_NE(read_error(file, range(67, 68)).find("too many components"), std::string::npos);
    }
    {
        // A glyph made of itself.
        TtFont f = tt_basic();
        f.glyphs[2] = tt_composite(2, 0, 0);
        EXPECT_FALSE(read_error(tt_build(f), range(66, 66)).empty());
    }
}

TEST(FontOutline, FacesOfACollection) {
    // A collection of two faces: 'ttcf', version, count, offsets, then the two
    // fonts with every table offset moved by where each one lies.
    TtFont second = tt_basic();
    second.advances = {600, 900, 600, 250};
    std::vector<Bytes> faces = {tt_build(tt_basic()), tt_build(second)};
    Bytes ttc = text_bytes("ttcf");
    put32(&ttc, 0x00010000);
    put32(&ttc, 2);
    uint32_t at = 20;
    for (const Bytes& face : faces) put32(&ttc, at), at += static_cast<uint32_t>(face.size());
    at = 20;
    for (Bytes face : faces) {
        const uint32_t tables = static_cast<uint32_t>(face[4] << 8 | face[5]);
        for (uint32_t i = 0; i < tables; ++i) {
            uint8_t* p = &face[12 + 16 * i + 8];
            const uint32_t v = (static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]) + at;
            for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
        }
        ttc.insert(ttc.end(), face.begin(), face.end());
        at += static_cast<uint32_t>(face.size());
    }
    FontRequest r = unhinted(65, 66, 10);
    EXPECT_EQ(read_ok(ttc, r).glyphs[+'A'].advance, 5);
    r.render.face = 1;
    EXPECT_EQ(read_ok(ttc, r).glyphs[+'A'].advance, 9);
    r.render.face = 2;
    const std::string error = read_error(ttc, r);
    EXPECT_NE(error.find("--face 2"), std::string::npos) << error;
    EXPECT_NE(error.find("2 faces (0 to 1)"), std::string::npos) << error;
}

TEST(FontOutline, SizeAxesAndRangeLimits) {
    const Bytes file = tt_build(tt_basic());
    EXPECT_NE(read_error(file, range(32, 127, 0)).find("size"), std::string::npos);
    EXPECT_NE(read_error(file, range(32, 127, 256)).find("size"), std::string::npos);
    EXPECT_NE(read_error(file, range(100, 99)).find("range"), std::string::npos);
    read_ok(file, range(32, 127, 255));
    FontRequest axis = range(32, 127);
    axis.render.axes = {{"wght", 700}};
    EXPECT_NE(read_error(file, axis).find("no variation axes"), std::string::npos);
    // A glyph far larger than any sheet at the size is refused before it is drawn.
    TtFont f = tt_basic();
    f.glyphs[1] = tt_box(0, 0, 30000, 30000);
    EXPECT_NE(read_error(tt_build(f), range(65, 65, 255)).find("too large"), std::string::npos);
}

TEST(FontFace, PerCharacterApi) {
    std::string error;
    FontFace* face = font_face_open(tt_build(tt_basic()), FaceRequest{}, &error);
    ASSERT_NE(face, nullptr) << error;
    const FaceMetrics& m = font_face_metrics(face);
    EXPECT_EQ(m.format, FontFormat::TrueType);
    EXPECT_FALSE(m.bitmap);
    EXPECT_EQ(m.faces, 1);
    EXPECT_EQ(m.ascender + m.descender, 16);
    EXPECT_TRUE(font_face_has_char(face, 'A'));
    EXPECT_FALSE(font_face_has_char(face, 'Z'));
    Glyph a, z, notdef;
    ASSERT_TRUE(font_face_glyph(face, 'A', &a, &error)) << error;
    ASSERT_TRUE(font_face_glyph(face, 'Z', &z, &error)) << error;
    ASSERT_TRUE(font_face_glyph_by_index(face, 0, &notdef, &error)) << error;
    EXPECT_GT(a.width, 0);
    EXPECT_EQ(z.coverage, notdef.coverage);
    EXPECT_NE(font_face_ft(face), nullptr);
    font_face_close(face);
    EXPECT_EQ(font_face_open(text_bytes("not a font"), FaceRequest{}, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(FontFace, SignedDistanceFields) {
    // FreeType's SDF renderer: the box grows by the spread on every side, the
    // values fall from inside to outside (128 on the outline).
    std::string error;
    FaceRequest plain;
    plain.size = 40;
    FaceRequest sdf = plain;
    sdf.sdf_spread = 6;
    const Bytes file = tt_build(tt_basic());
    FontFace* a = font_face_open(file, plain, &error);
    FontFace* b = font_face_open(file, sdf, &error);
    ASSERT_TRUE(a && b) << error;
    Glyph ga, gb;
    ASSERT_TRUE(font_face_glyph(a, 'A', &ga, &error)) << error;
    ASSERT_TRUE(font_face_glyph(b, 'A', &gb, &error)) << error;
    EXPECT_GE(gb.width, ga.width + 2 * 6 - 2);
    EXPECT_GE(gb.height, ga.height + 2 * 6 - 2);
    const auto at = [&](int32_t x, int32_t y) {
        return gb.coverage[static_cast<size_t>(y) * static_cast<size_t>(gb.width) + static_cast<size_t>(x)];
    };
    const int32_t mid = gb.height / 2;
    EXPECT_LT(at(0, mid), 64);               // far outside
    EXPECT_GT(at(gb.width / 2, mid), 192);   // deep inside
    font_face_close(a);
    font_face_close(b);
}

TEST(FontFace, PsfThroughTheProjectsReader) {
    // Glyph g lists one character: A, Ç, ⌂, U+FFFD, then repeating.
    std::string error;
    FontFace* face = font_face_open(psf2_file(8, 10, 3, {"A", "\xC3\x87", "\xE2\x8C\x82", "\xEF\xBF\xBD"}),
                                    FaceRequest{}, &error);
    ASSERT_NE(face, nullptr) << error;
    const FaceMetrics& m = font_face_metrics(face);
    EXPECT_EQ(m.format, FontFormat::Psf2);
    EXPECT_TRUE(m.bitmap);
    EXPECT_TRUE(m.unicode);
    EXPECT_EQ(m.ascender, 3);
    EXPECT_EQ(font_face_ft(face), nullptr);
    EXPECT_TRUE(font_face_has_char(face, 0xC7));
    EXPECT_FALSE(font_face_has_char(face, 'B'));
    EXPECT_EQ(font_face_glyph_index(face, 0x2302), 2u);
    EXPECT_EQ(font_face_glyph_index(face, 'B'), 3u);  // the U+FFFD glyph stands in
    Glyph g;
    ASSERT_TRUE(font_face_glyph(face, 0xC7, &g, &error)) << error;
    EXPECT_EQ(g.width, 10);
    EXPECT_EQ(g.height, 3);
    EXPECT_EQ(g.top, -3);
    // Row 0 of glyph 1 is the bytes 7, 10: bits 0000 0111 0000 1010.
    EXPECT_EQ(g.coverage[5], 255);
    EXPECT_EQ(g.coverage[4], 0);
    font_face_close(face);
    FaceRequest sized;
    sized.size = 8;
    sized.size_given = true;
    EXPECT_EQ(font_face_open(psf2_file(8, 10, 3), sized, &error), nullptr);
    EXPECT_NE(error.find("height 3"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// BDF

const char* BDF_HEAD =
    "STARTFONT 2.1\nFONT -x-test\nSIZE 8 75 75\nFONTBOUNDINGBOX 6 9 -1 -2\n"
    "STARTPROPERTIES 3\nCHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nDEFAULT_CHAR 63\n"
    "ENDPROPERTIES\nCHARS 3\n";
// BBX holds width, height, x offset and y offset from the baseline. Each BITMAP row is
// hexadecimal, padded to whole bytes, with the highest bit leftmost: 20 is 00100000, ink in column
// 2, and F8 is 11111000, columns 0 to 4.
const char* BDF_GLYPHS =
    "STARTCHAR A\nENCODING 65\nDWIDTH 6 0\nBBX 5 3 0 1\nBITMAP\n20\n50\nF8\nENDCHAR\n"
    "STARTCHAR j\nENCODING 106\nDWIDTH 3 0\nBBX 3 4 -1 -2\nBITMAP\nE0\n20\n20\nC0\nENDCHAR\n"
    "STARTCHAR Ccedilla\nENCODING 199\nDWIDTH 4 0\nBBX 2 2 1 -1\nBITMAP\nC0\n40\nENDCHAR\n"
    "STARTCHAR question\nENCODING 63\nDWIDTH 5 0\nBBX 1 1 2 5\nBITMAP\n80\nENDCHAR\n";

Bytes bdf(const std::string& head = BDF_HEAD, const std::string& glyphs = BDF_GLYPHS,
          const std::string& tail = "ENDFONT\n") {
    // Tests break one of the three parts and keep the defaults for the others, so a refusal points
    // to the altered part.
    return text_bytes(head + glyphs + tail);
}

TEST(FontBdf, GlyphsWithOffsetsAndTheDefaultChar) {
    FontRequest r = range(63, 0x80);
    const GlyphSet set = read_ok(bdf(), r);
    EXPECT_EQ(set.format, FontFormat::Bdf);
    EXPECT_EQ(set.ascent, 7);  // bounding box height 9, its bottom 2 rows below the baseline
    EXPECT_EQ(set.descent, 2);
    const Glyph& a = set.glyphs[+'A'];
    EXPECT_EQ(a.advance, 6);
    EXPECT_EQ(a.left, 0);
    EXPECT_EQ(a.top, -4);  // 3 rows standing 1 row above the baseline
    EXPECT_EQ(ink(a), (std::vector<std::pair<int32_t, int32_t>>{
                          {2, -4}, {1, -3}, {3, -3}, {0, -2}, {1, -2}, {2, -2}, {3, -2}, {4, -2}}));
    const Glyph& j = set.glyphs[+'j'];
    // 'j' reaches below the baseline. Its top is -(4 - 2) = -2, so its four rows are -2 to 1. The
    // last row, C0, inks its first two columns, x = -1 and 0, which leaves x = 1 blank.
    EXPECT_EQ(j.left, -1);
    EXPECT_EQ(j.top, -2);
    EXPECT_EQ(cov(j, -1, -2), 255);
    EXPECT_EQ(cov(j, 1, 1), 0);
    EXPECT_EQ(cov(j, 0, 1), 255);
    // cp437 0x80 is Ç: the ISO10646 font is looked up by character.
    EXPECT_EQ(set.glyphs[0x80].advance, 4);
    // Codes the font lacks get DEFAULT_CHAR 63.
    EXPECT_EQ(set.glyphs[+'B'].advance, 5);
    EXPECT_EQ(ink(set.glyphs[+'B']), ink(set.glyphs[+'?']));
    // The range holds 128 - 63 + 1 = 66 codes, of which 63, 65, 106 and 0x80 are present, leaving
    // 62. Codes drawn with the default character still count as missing.
    EXPECT_EQ(set.missing.size(), 0x80 - 63 + 1 - 4u);
}

TEST(FontBdf, NonUnicodeFontsAreIndexedByCode) {
    std::string head = BDF_HEAD;
    // With another registry name the encodings are no longer taken as Unicode characters, so the
    // codepage plays no part in the lookup.
    head.replace(head.find("ISO10646"), 8, "FONTSPECIFIC");
    const GlyphSet set = read_ok(bdf(head), range(0x80, 0xC7));
    EXPECT_EQ(set.glyphs[0xC7].advance, 4);  // ENCODING 199 as the code itself
    EXPECT_EQ(set.glyphs[0x80].advance, 5);  // nothing at 128: the default char
}

TEST(FontBdf, BadFontsAreRefused) {
    const std::string glyphs = BDF_GLYPHS;
    struct Case {
        const char* name;
        Bytes font;
        const char* says;
    };
    auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        // The text to replace must occur in the string: otherwise find returns npos and replace
        // throws std::out_of_range. Only the first occurrence changes.
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // An empty says marks a font that must read: a declared count of a million glyphs alone is no
    // reason to refuse it. In the short row case, a width of 9 needs two bytes per row, four hex
    // digits, and the row has two. The row count cases keep three rows and set the height to 2 and
    // then 4.
    const Case cases[] = {
        {"not BDF", text_bytes("STARTFONTX\n"), "not a BDF"},
        {"no bounding box", bdf(replaced(BDF_HEAD, "FONTBOUNDINGBOX 6 9 -1 -2\n", "")), "FONTBOUNDINGBOX"},
        {"huge bounding box", bdf(replaced(BDF_HEAD, "6 9 -1 -2", "6 100000 0 0")), "out of range"},
        {"number overflow", bdf(replaced(BDF_HEAD, "6 9 -1 -2", "6 99999999999999999999 0 0")), "out of range"},
        {"huge glyph count is only a number", bdf(replaced(BDF_HEAD, "CHARS 3", "CHARS 1000000")), ""},
        {"truncated inside a glyph", text_bytes(std::string(BDF_HEAD) + "STARTCHAR A\nENCODING 65\nBBX 1 2 0 0\nBITMAP\n80\n"), "ends inside"},
        {"truncated before ENDFONT", bdf(BDF_HEAD, BDF_GLYPHS, ""), "ENDFONT"},
        {"not hexadecimal", bdf(BDF_HEAD, replaced(glyphs, "F8", "FG")), "hexadecimal"},
        {"row too short", bdf(BDF_HEAD, replaced(glyphs, "BBX 5 3 0 1\nBITMAP\n20\n", "BBX 9 3 0 1\nBITMAP\n20\n")), "too short"},
        {"more rows than BBX", bdf(BDF_HEAD, replaced(glyphs, "BBX 5 3 0 1", "BBX 5 2 0 1")), "more bitmap rows"},
        {"fewer rows than BBX", bdf(BDF_HEAD, replaced(glyphs, "BBX 5 3 0 1", "BBX 5 4 0 1")), "fewer bitmap rows"},
        {"huge BBX", bdf(BDF_HEAD, replaced(glyphs, "BBX 5 3 0 1", "BBX 5000 3 0 1")), "BBX"},
        {"huge DWIDTH", bdf(BDF_HEAD, replaced(glyphs, "DWIDTH 6 0", "DWIDTH 70000 0")), "DWIDTH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphSet set;
        std::string error;
        // Calls read directly, as read_error would fail on the case that is meant to succeed.
        const bool ok = read(c.font, range(32, 127), &set, &error);
        if (!*c.says) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(FontBitmap, SizeOtherThanTheFontsIsRefused) {
    FontRequest r = range(32, 127, 12);
    r.render.size_given = true;
    EXPECT_NE(read_error(bdf(), r).find("height 9"), std::string::npos);
    EXPECT_NE(read_error(psf2_file(256, 8, 16), r).find("height 16"), std::string::npos);
    r.render.size = 9;
    read_ok(bdf(), r);
}

// ---------------------------------------------------------------------------
// PSF

TEST(FontPsf, Psf2WithUnicodeTableAndCp437) {
    // Glyph g lists one character: A, Ç, ⌂, U+FFFD, then repeating.
    const Bytes file = psf2_file(8, 10, 3, {"A", "\xC3\x87", "\xE2\x8C\x82", "\xEF\xBF\xBD"});
    const GlyphSet set = read_ok(file, range(65, 128));
    EXPECT_EQ(set.format, FontFormat::Psf2);
    // Computes the expected ink independently of the reader. Glyph 1 starts with bytes 7 and 10:
    // 00000111 inks x = 5 to 7, and the set bits of 10 fall at x = 12 and 14, in the padding past
    // width 10, so they must not show. The y - 3 stands the bitmap on the baseline.
    auto glyph_rows = [&](uint32_t g) {
        // Each glyph: 3 rows of 2 bytes, byte i = g * 7 + i * 3.
        std::vector<std::pair<int32_t, int32_t>> v;
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                const uint8_t byte = static_cast<uint8_t>(g * 7 + static_cast<uint32_t>(2 * y + x / 8) * 3);
                if (byte & (0x80 >> (x % 8))) v.push_back({x, y - 3});
            }
        return v;
    };
    // Glyph 4 lists 'A' again because the list repeats, so this also checks that the first glyph
    // wins.
    EXPECT_EQ(ink(set.glyphs[+'A']), glyph_rows(0));    // first glyph listing 'A'
    EXPECT_EQ(ink(set.glyphs[0x80]), glyph_rows(1));   // cp437 0x80 = Ç
    EXPECT_EQ(ink(set.glyphs[127]), glyph_rows(2));    // cp437 127 = ⌂
    EXPECT_EQ(ink(set.glyphs[+'B']), glyph_rows(3));    // missing: the U+FFFD glyph
    EXPECT_EQ(set.glyphs[+'A'].advance, 10);
    EXPECT_EQ(set.missing.size(), 64u - 3u);  // all but 'A', 127 and 0x80
}

TEST(FontPsf, Psf1ByCodeAndWithTable) {
    // PSF1 of 512 glyphs, 4 rows, with a table mapping glyph g to character g + 1
    // (and a sequence entry that must be ignored).
    Bytes f = {0x36, 0x04, 0x03, 4};
    // Width is fixed at 8, so a row is one byte, g + r cut to 8 bits. Mode byte 0x03 in the header
    // announces 512 glyphs and a Unicode table.
    for (uint32_t g = 0; g < 512; ++g)
        for (uint32_t r = 0; r < 4; ++r) f.push_back(static_cast<uint8_t>(g + r));
    for (uint32_t g = 0; g < 512; ++g) {
        // Values are 16-bit with the low byte first. 0xFFFE opens a sequence and 0xFFFF ends the
        // glyph's list, so the 0x41 between them is part of a sequence and must not map 'A' to the
        // glyph.
        for (uint32_t v : {g + 1, 0xFFFEu, 0x41u, 0xFFFFu}) f.push_back(static_cast<uint8_t>(v)), f.push_back(static_cast<uint8_t>(v >> 8));
    }
    GlyphSet set = read_ok(f, range(32, 127));
    EXPECT_EQ(set.format, FontFormat::Psf1);
    // 'B' is 66, so its glyph is 65 with first row 0x41, binary 01000001: the first pixel is blank
    // and the second is ink.
    EXPECT_EQ(set.glyphs[+'B'].coverage[0], (('B' - 1) & 0x80) ? 255 : 0);
    EXPECT_EQ(set.glyphs[+'B'].coverage[1], (('B' - 1) & 0x40) ? 255 : 0);
    // Without the table: code c is glyph c.
    f[2] = 0x00;
    // Mode 0 means 256 glyphs and no table, so the file is cut to the 4-byte header and 256 glyphs
    // of 4 bytes.
    f.resize(4 + 256 * 4);
    set = read_ok(f, range(0, 255));
    EXPECT_TRUE(set.missing.empty());
    EXPECT_EQ(set.glyphs[0xF0].coverage[0], 255);
    EXPECT_EQ(set.glyphs[0x0F].coverage[0], 0);
    EXPECT_EQ(set.glyphs[0x0F].coverage[7], 255);
}

TEST(FontPsf, BadFontsAreRefused) {
    // At width 9 a row takes 2 bytes, so a glyph of 5 rows is 10 bytes. That is the byte size the
    // mismatch case replaces with 11.
    const Bytes good = psf2_file(4, 9, 5, {"A"});
    // PSF2 header fields are 32-bit with the low byte first. The cases write header size at 8,
    // glyph count at 16, bytes per glyph at 20, height at 24 and width at 28.
    auto set32 = [&](size_t at, uint32_t v) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    struct Case {
        const char* name;
        Bytes font;
        const char* says;
    };
    // The 32-byte header and 40 bytes of glyph data end at 72, so a cut at 50 falls inside the
    // second glyph. In the UTF-8 case, 0xC3 opens a two-byte character but the terminator 0xFF
    // follows, which is no continuation byte.
    const Case cases[] = {
        {"PSF2 header cut", Bytes(good.begin(), good.begin() + 20), "truncated"},
        {"PSF1 header cut", Bytes{0x36, 0x04, 0x00}, "truncated"},
        {"glyph data cut", Bytes(good.begin(), good.begin() + 50), "truncated"},
        {"header size past the end", set32(8, 100000), "header size"},
        {"huge glyph count", set32(16, 0x7FFFFFFF), "glyph count"},
        {"zero glyphs", set32(16, 0), "glyph count"},
        {"byte size mismatch", set32(20, 11), "does not match"},
        {"width 256", set32(28, 256), "255"},
        {"huge height", set32(24, 100000), "512"},
        {"zero width", set32(28, 0), "zero"},
        {"bad UTF-8", [&] { Bytes b = good; b[b.size() - 2] = 0xC3; return b; }(), "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(read_error(c.font, range(32, 127)).find(c.says), std::string::npos);
    }
    Bytes cut = good;
    cut.pop_back();  // the last glyph's 0xFF terminator
    EXPECT_NE(read_error(cut, range(32, 127)).find("Unicode table is truncated"), std::string::npos);
}

// ---------------------------------------------------------------------------
// gzip

Bytes gzip(const Bytes& data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The whole input is compressed in one deflate call, which returns Z_STREAM_END only if the
    // output fits. The extra 64 bytes cover the header, the trailer and small inputs that do not
    // shrink.
    Bytes out(data.size() + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(FontGzip, MembersTruncationCorruptionAndLimit) {
    const Bytes a = psf2_file(3, 8, 4), b = text_bytes("second member");
    Bytes both = gzip(a);
    const Bytes second = gzip(b);
    // A gzip file may hold several members in a row, and their contents must come out joined in
    // order.
    both.insert(both.end(), second.begin(), second.end());
    Bytes out;
    std::string error;
    ASSERT_TRUE(font_gunzip(both.data(), both.size(), 1 << 20, &out, &error)) << error;
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(out, expected);

    const Bytes one = gzip(a);
    // The last 8 bytes of a member are its checksum and length, so dropping 5 leaves the
    // compressed data whole but the trailer incomplete.
    EXPECT_FALSE(font_gunzip(one.data(), one.size() - 5, 1 << 20, &out, &error));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
    Bytes corrupt = one;
    // The gzip header written here is 10 bytes long, so bytes 12 and 13 belong to the compressed
    // data. No message is checked, as damage there can show up in different ways.
    corrupt[12] ^= 0xFF;
    corrupt[13] ^= 0x55;
    EXPECT_FALSE(font_gunzip(corrupt.data(), corrupt.size(), 1 << 20, &out, &error));
    // The limit applies to the unpacked size: the font is over 40 bytes, more than the 16 allowed.
    EXPECT_FALSE(font_gunzip(one.data(), one.size(), 16, &out, &error));
    EXPECT_NE(error.find("larger"), std::string::npos) << error;
    Bytes trailing = one;
    // One extra byte cannot start another member, and it must be refused rather than ignored.
    trailing.push_back('x');
    EXPECT_FALSE(font_gunzip(trailing.data(), trailing.size(), 1 << 20, &out, &error));
}

TEST(FontDetect, ByContentNotName) {
    const Bytes psf2 = psf2_file(1, 8, 8);
    EXPECT_EQ(font_detect(psf2.data(), psf2.size()), FontFormat::Psf2);
    const Bytes ttf = tt_build(tt_basic());
    EXPECT_EQ(font_detect(ttf.data(), ttf.size()), FontFormat::TrueType);
    // The first three bytes are the UTF-8 byte order mark, which must not hide the STARTFONT that
    // follows.
    const Bytes text = text_bytes("\xEF\xBB\xBFSTARTFONT 2.1\n");
    EXPECT_EQ(font_detect(text.data(), text.size()), FontFormat::Bdf);
    const Bytes junk = text_bytes("GIF89a");
    EXPECT_EQ(font_detect(junk.data(), junk.size()), FontFormat::Unknown);
    GlyphSet set;
    std::string error;
    EXPECT_FALSE(font_read_memory(junk.data(), junk.size(), range(32, 127), &set, &error));
    EXPECT_NE(error.find("not a font"), std::string::npos);
    // The pointer is valid but the length is 0, which has a message of its own, distinct from the
    // one for unknown content.
    EXPECT_FALSE(font_read_memory(junk.data(), 0, range(32, 127), &set, &error));
    EXPECT_NE(error.find("empty"), std::string::npos);
}

}  // namespace
