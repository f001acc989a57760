// Atlases: the four descriptor forms written and read back alike, the
// reader's refusals, PNG pages, character lists, the packer's promises, and
// text drawn with an atlas (kerning, lines, missing characters, put modes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/atlas/atlas.h"
#include "fonts/atlas/atlas_pack.h"
#include "fonts/bmfont/bmfont.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"

namespace {

BmfFont sample_font() {
    BmfFont f;
    f.face = "Fa\xC3\xA7" "e \"q\"";
    f.size = 20;
    f.smooth = true;
    f.padding[0] = 1, f.padding[1] = 2, f.padding[2] = 3, f.padding[3] = 4;
    f.spacing[0] = 2, f.spacing[1] = 1;
    f.line_height = 24;
    f.base = 19;
    f.scale_w = 64;
    f.scale_h = 32;
    f.pages = {"p\xC3\xA4ge_0.png", "p\xC3\xA4ge_1.png"};
    f.chars = {BmfChar{65, 0, 0, 5, 7, -1, 3, 6, 0, 15}, BmfChar{0x263A, 10, 2, 8, 9, 0, -2, 9, 1, 15},
               BmfChar{32, 0, 0, 0, 0, 0, 0, 4, 0, 15}};
    f.kernings = {BmfKerning{65, 0x263A, -2}, BmfKerning{0x263A, 65, 3}};
    return f;
}

void expect_same(const BmfFont& a, const BmfFont& b, BmfForm form) {
    if (form != BmfForm::Text) {
        EXPECT_EQ(a.face, b.face);  // the text form writes '"' as '\''
    }
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.smooth, b.smooth);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.padding[i], b.padding[i]);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(a.spacing[i], b.spacing[i]);
    EXPECT_EQ(a.line_height, b.line_height);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.scale_w, b.scale_w);
    EXPECT_EQ(a.scale_h, b.scale_h);
    EXPECT_EQ(a.pages, b.pages);
    ASSERT_EQ(a.chars.size(), b.chars.size());
    for (size_t i = 0; i < a.chars.size(); ++i) {
        const BmfChar &x = a.chars[i], &y = b.chars[i];
        EXPECT_EQ(std::vector<int64_t>({x.id, x.x, x.y, x.width, x.height, x.xoffset, x.yoffset, x.xadvance, x.page, x.chnl}),
                  std::vector<int64_t>({y.id, y.x, y.y, y.width, y.height, y.xoffset, y.yoffset, y.xadvance, y.page, y.chnl}));
    }
    ASSERT_EQ(a.kernings.size(), b.kernings.size());
    for (size_t i = 0; i < a.kernings.size(); ++i) {
        EXPECT_EQ(a.kernings[i].first, b.kernings[i].first);
        EXPECT_EQ(a.kernings[i].second, b.kernings[i].second);
        EXPECT_EQ(a.kernings[i].amount, b.kernings[i].amount);
    }
}

bool read(const std::string& bytes, BmfFont* out, std::string* error) {
    return bmfont_read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}

TEST(Bmfont, EveryFormReadsBackAsWritten) {
    const BmfFont f = sample_font();
    for (BmfForm form : {BmfForm::Text, BmfForm::Xml, BmfForm::Binary, BmfForm::Json}) {
        SCOPED_TRACE(static_cast<int>(form));
        std::string bytes, error;
        ASSERT_TRUE(bmfont_write(f, form, &bytes, &error)) << error;
        BmfFont back;
        ASSERT_TRUE(read(bytes, &back, &error)) << error;
        expect_same(f, back, form);
    }
    BmfFont sdf = f;
    sdf.distance_range = 8;
    std::string bytes, error;
    ASSERT_TRUE(bmfont_write(sdf, BmfForm::Json, &bytes, &error));
    EXPECT_NE(bytes.find("\"distanceField\":{\"fieldType\":\"sdf\",\"distanceRange\":8}"), std::string::npos);
    BmfFont back;
    ASSERT_TRUE(read(bytes, &back, &error)) << error;
    EXPECT_EQ(back.distance_range, 8);
}

TEST(Bmfont, PageNamesExactOrRefused) {
    struct Case {
        BmfForm form;
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {BmfForm::Text, "a \"b\".png", false}, {BmfForm::Text, "a\nb.png", false}, {BmfForm::Text, "\xC3\xA4 b.png", true},
        {BmfForm::Xml, "a \"b\" & <c>.png", true}, {BmfForm::Xml, "a\nb\tc.png", true}, {BmfForm::Xml, "a\x01.png", false},
        {BmfForm::Json, "a \"b\"\n\\.png", true}, {BmfForm::Binary, "a \"b\"\n.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmfFont f = sample_font();
        f.pages = {c.name};
        f.chars.clear();
        std::string bytes, error;
        ASSERT_EQ(bmfont_write(f, c.form, &bytes, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find("page name"), std::string::npos) << error;
            continue;
        }
        BmfFont back;
        ASSERT_TRUE(read(bytes, &back, &error)) << error;
        EXPECT_EQ(back.pages, f.pages);
    }
    // Binary readers step through the page names by the first one's length.
    BmfFont f = sample_font();
    f.pages = {"a.png", "bb.png"};
    std::string bytes, error;
    EXPECT_FALSE(bmfont_write(f, BmfForm::Binary, &bytes, &error));
    f.pages = {"a.png"};
    f.chars[0].xoffset = 40000;
    EXPECT_FALSE(bmfont_write(f, BmfForm::Binary, &bytes, &error));
}

TEST(Bmfont, ReaderRefusesDamage) {
    std::string text;
    std::string error;
    ASSERT_TRUE(bmfont_write(sample_font(), BmfForm::Text, &text, &error));
    const std::string bad[] = {
        "",
        "hello",
        "info face=\"x\nchars count=0\n",                                     // no common line
        "common lineHeight=10 base=8 scaleW=8 scaleH=8 pages=2\npage id=0 file=\"a.png\"\n",  // page 1 missing
        "common lineHeight=10 pages=1\npage id=0 file=\"a.png\"\npage id=0 file=\"b.png\"\n",
        "common lineHeight=x\n",
        "common lineHeight=10 scaleW=99999\n",
        "common lineHeight=10\nchar id=1114112\n",
        "common lineHeight=10\nchar id=65 xoffset=-40000\n",
        "common lineHeight=10\nchar id=65 page=999\n",
        "common lineHeight=10\npage id=0 file=\"a.png\n",
        "<font><common lineHeight=\"1\"/><pages><page id=\"0\" file=\"&bogus;\"/></pages></font>",
        "<font><common lineHeight=\"1\"",
        "{\"common\":{\"lineHeight\":1.5}}",
        "{\"pages\":[\"a\\ud800\"],\"common\":{}}",
        "{\"common\":{\"lineHeight\":" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}}",
        "BMF\x02",
        std::string("BMF\x03\x02\x0F\x00\x00\x00", 9),  // a block past the end
        std::string("BMF\x03\x04\x07\x00\x00\x00" "1234567", 16),  // chars block not a whole number
    };
    for (const std::string& b : bad) {
        SCOPED_TRACE(b);
        BmfFont f;
        EXPECT_FALSE(read(b, &f, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(AtlasChars, ListsAndTexts) {
    struct Case {
        const char* list;
        std::vector<uint32_t> chars;
    };
    const Case good[] = {
        {"65", {65}},
        {"0x41-0x43,U+00e9,~", {65, 66, 67, 126, 0xE9}},
        {"a-c,--/", {45, 46, 47, 97, 98, 99}},
        {"\xE2\x82\xAC,U+D7FF-U+E000", {0xD7FF, 0xE000, 0x20AC}},  // surrogates skipped
        {"3,1,2,1", {1, 2, 3}},
    };
    for (const Case& c : good) {
        std::vector<uint32_t> got;
        std::string error;
        ASSERT_TRUE(atlas_parse_chars(c.list, &got, &error)) << c.list << ": " << error;
        std::vector<uint32_t> want = c.chars;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.list;
    }
    for (const char* bad : {"", "1,", "5-3", "0x110000", "12a", "ab", "U+", "1-"}) {
        std::vector<uint32_t> got;
        std::string error;
        EXPECT_FALSE(atlas_parse_chars(bad, &got, &error)) << bad;
    }
    std::vector<uint32_t> got;
    std::string error;
    ASSERT_TRUE(atlas_text_chars("\xEF\xBB\xBF" "b\n\tA\xC3\xA4\xF0\x9F\x98\x80", &got, &error)) << error;
    EXPECT_EQ(got, (std::vector<uint32_t>{65, 98, 0xE4, 0x1F600}));
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "a\xE2\x82", "\xF4\x90\x80\x80"}) {
        got.clear();
        EXPECT_FALSE(atlas_text_chars(bad, &got, &error)) << bad;
    }
    EXPECT_EQ(atlas_char_runs({65, 66, 67, 70, 0x1F600}), "U+0041-U+0043, U+0046, U+1F600");
}

Glyph solid(int32_t w, int32_t h, int32_t advance) {
    Glyph g;
    g.width = w, g.height = h, g.advance = advance, g.top = -h;
    g.coverage.assign(static_cast<size_t>(w * h), 200);
    return g;
}

TEST(AtlasPack, SizesBoxesAndPages) {
    EXPECT_EQ(atlas_page_sizes(8), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}, {8, 4}, {8, 8}}));
    std::vector<AtlasGlyph> glyphs;
    for (uint32_t i = 0; i < 40; ++i) glyphs.push_back(AtlasGlyph{0x100 + i, solid(static_cast<int32_t>(3 + i % 5), static_cast<int32_t>(4 + i % 3), 7)});
    glyphs.push_back(AtlasGlyph{32, Glyph{}});  // no ink: no box
    AtlasMetrics m;
    m.line_height = 12, m.base = 9;
    for (int32_t max_page : {64, 16}) {
        SCOPED_TRACE(max_page);
        AtlasOptions o;
        o.padding = 1, o.spacing = 2, o.max_page = max_page;
        AtlasResult r;
        std::string error;
        ASSERT_TRUE(atlas_build(glyphs, {}, m, o, &r, &error)) << error;
        if (max_page == 16) {
            EXPECT_GT(r.pages.size(), 1u);
        }
        ASSERT_EQ(r.font.chars.size(), glyphs.size());
        for (size_t i = 0; i < r.font.chars.size(); ++i) {
            const BmfChar& a = r.font.chars[i];
            EXPECT_EQ(a.id, glyphs[i].ch);
            if (glyphs[i].glyph.width == 0) {
                EXPECT_EQ(a.width, 0);
                continue;
            }
            EXPECT_EQ(a.width, glyphs[i].glyph.width + 2);
            EXPECT_EQ(a.yoffset, 9 - glyphs[i].glyph.height - 1);
            EXPECT_LE(a.x + a.width, r.font.scale_w);
            EXPECT_LE(a.y + a.height, r.font.scale_h);
            // Coverage inside the padding, nothing on the padding itself.
            const AtlasPage& p = r.pages[static_cast<size_t>(a.page)];
            auto alpha = [&](int32_t x, int32_t y) { return p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4 + 3]; };
            EXPECT_EQ(alpha(a.x + 1, a.y + 1), 200);
            EXPECT_EQ(alpha(a.x, a.y), 0);
            for (size_t j = 0; j < i; ++j) {
                const BmfChar& b = r.font.chars[j];
                if (b.width == 0 || b.page != a.page) continue;
                const bool apart = a.x >= b.x + b.width + 2 || b.x >= a.x + a.width + 2 || a.y >= b.y + b.height + 2 ||
                                   b.y >= a.y + a.height + 2;
                EXPECT_TRUE(apart) << i << " " << j;
            }
        }
    }
    AtlasOptions tiny;
    tiny.max_page = 4;
    AtlasResult r;
    std::string error;
    EXPECT_FALSE(atlas_build(glyphs, {}, m, tiny, &r, &error));
    EXPECT_NE(error.find("U+0101"), std::string::npos) << error;  // the first too large for 4 x 4
}

class AtlasDraw : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(screen_res(64, 48, 32, 1, SCREEN_REQUEST_NULL, 0), 0); }
    void TearDown() override { screen_close(); }
};

// 'A' a 2 x 2 box of white, advance 3, kerned -1 before another 'A'; 'B' a
// 1 x 3 box 50% covered, offsets (1, 1), advance 2; lines 5 apart.
AtlasFont small_atlas() {
    BmfFont d;
    d.line_height = 5, d.base = 4, d.scale_w = 4, d.scale_h = 4;
    d.pages = {"p.png"};
    d.chars = {BmfChar{'A', 0, 0, 2, 2, 0, 0, 3, 0, 15}, BmfChar{'B', 3, 0, 1, 3, 1, 1, 2, 0, 15}};
    d.kernings = {BmfKerning{'A', 'A', -1}};
    std::vector<uint8_t> page(4 * 4 * 4, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) std::memset(&page[static_cast<size_t>(y * 4 + x) * 4], 0xFF, 4);
    for (int y = 0; y < 3; ++y) {
        uint8_t* p = &page[static_cast<size_t>(y * 4 + 3) * 4];
        p[0] = p[1] = p[2] = 0xFF, p[3] = 0x80;
    }
    AtlasFont a;
    std::string error;
    EXPECT_TRUE(atlas_open(d, {page}, {{4, 4}}, &a, &error)) << error;
    return a;
}

std::string picture(Image image) {
    const ImageGeometry g = image_geometry(image, 4);
    std::string s;
    for (int32_t y = 0; y < g.height; ++y) {
        for (int32_t x = 0; x < g.width; ++x) {
            uint32_t p;
            std::memcpy(&p, g.pixels + y * g.pitch + x * 4, 4);
            s += (p & 0xFFFFFF) == 0 ? '.' : (p & 0xFF) == 0xFF ? '#' : '+';
        }
        s += '\n';
    }
    return s;
}

TEST_F(AtlasDraw, KerningLinesAndModes) {
    AtlasFont a = small_atlas();
    EXPECT_EQ(atlas_kerning(a, 'A', 'A'), -1);
    EXPECT_EQ(atlas_kerning(a, 'A', 'B'), 0);
    EXPECT_EQ(atlas_text_width(a, "AAB\nA"), 3 + 2 + 2);
    Image image = image_create(9, 10, 0xFF000000u, 32, 0);
    ASSERT_NE(image, nullptr);
    // 'x' and a byte that is not UTF-8 draw nothing and do not move the pen.
    ASSERT_EQ(atlas_draw_text(image, 1, 0, a, "AxA\xFF" "B\nB", static_cast<int32_t>(PutMode::Blend), put_blend, 0), 0);
    EXPECT_EQ(picture(image),
              ".####....\n"
              ".####..+.\n"
              ".......+.\n"
              ".......+.\n"
              ".........\n"
              ".........\n"
              "..+......\n"
              "..+......\n"
              "..+......\n"
              ".........\n");
    // Blend weighs the half-covered column: (255 * 128 + 0 * 127 + 127) / 255 = 128.
    const ImageGeometry g = image_geometry(image, 4);
    uint32_t p;
    std::memcpy(&p, g.pixels + 1 * g.pitch + 7 * 4, 4);
    EXPECT_EQ(p & 0xFFFFFF, 0x808080u);
    // Transparent draws it at full strength.
    Image flat = image_create(9, 10, 0xFF000000u, 32, 0);
    ASSERT_EQ(atlas_draw_text(flat, 1, 0, a, "AAB", static_cast<int32_t>(PutMode::Transparent), put_transparent, -1), 0);
    const ImageGeometry f = image_geometry(flat, 4);
    std::memcpy(&p, f.pixels + 1 * f.pitch + 7 * 4, 4);
    EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
    image_destroy(flat);
    image_destroy(image);
    atlas_release(&a);
}

TEST_F(AtlasDraw, OpenChecksBoxesAndPages) {
    BmfFont d;
    d.line_height = 5;
    d.pages = {"p.png"};
    d.chars = {BmfChar{'A', 3, 3, 2, 2, 0, 0, 3, 0, 15}};
    std::vector<std::vector<uint8_t>> pages = {std::vector<uint8_t>(4 * 4 * 4, 0)};
    AtlasFont a;
    std::string error;
    EXPECT_FALSE(atlas_open(d, pages, {{4, 4}}, &a, &error));
    EXPECT_NE(error.find("not inside its page"), std::string::npos) << error;
    d.chars[0] = BmfChar{'A', 0, 0, 2, 2, 0, 0, 3, 1, 15};
    EXPECT_FALSE(atlas_open(d, pages, {{4, 4}}, &a, &error));
    EXPECT_NE(error.find("page 1"), std::string::npos) << error;
    d.chars[0].page = 0;
    EXPECT_FALSE(atlas_open(d, {}, {}, &a, &error));
    EXPECT_TRUE(atlas_open(d, pages, {{4, 4}}, &a, &error)) << error;
    atlas_release(&a);
}

TEST(AtlasPng, DecodesWhatTheProgramsWriteAndRefusesDamage) {
    // A 2 x 2 RGBA PNG, stored (uncompressed deflate), filters None and Sub.
    const uint8_t png[] = {
        0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
        0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 29, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 18, 0, 0xED, 0xFF,
        0, 1, 2, 3, 4, 5, 6, 7, 8,
        1, 10, 20, 30, 40, 1, 1, 1, 1,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    std::string error;
    std::vector<uint8_t> data(png, png + sizeof png);
    // The Adler-32 of the 18 raw bytes (zlib checks it) after them.
    uint32_t s1 = 1, s2 = 0;
    for (size_t i = 48; i < 48 + 18; ++i) s1 = (s1 + data[i]) % 65521, s2 = (s2 + s1) % 65521;
    const uint32_t adler = s2 << 16 | s1;
    for (int k = 0; k < 4; ++k) data[66 + static_cast<size_t>(k)] = static_cast<uint8_t>(adler >> (24 - 8 * k));
    ASSERT_TRUE(atlas_png_decode(data.data(), data.size(), 100, &rgba, &w, &h, &error)) << error;
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(rgba, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 11, 21, 31, 41}));
    EXPECT_FALSE(atlas_png_decode(data.data(), data.size(), 3, &rgba, &w, &h, &error));  // past the pixel limit
    for (size_t cut : {size_t{7}, size_t{20}, size_t{40}, size_t{60}}) {
        EXPECT_FALSE(atlas_png_decode(data.data(), cut, 100, &rgba, &w, &h, &error)) << cut;
    }
    std::vector<uint8_t> bad = data;
    bad[48] = 9;  // an unknown row filter (the Adler-32 no longer matches either)
    EXPECT_FALSE(atlas_png_decode(bad.data(), bad.size(), 100, &rgba, &w, &h, &error));
    bad = data;
    bad[24] = 16;  // 16 bits a sample
    EXPECT_FALSE(atlas_png_decode(bad.data(), bad.size(), 100, &rgba, &w, &h, &error));
}

}  // namespace
