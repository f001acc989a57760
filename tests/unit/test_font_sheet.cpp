// The sheet writer: placement rules, header row, strips, limits, and a saved
// sheet loaded back and drawn with draw_string code by code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fonts/read/font.h"
#include "fonts/sheet/font_sheet.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t MASK = 0xFFFF00FFu;

// A glyph whose box is all ink, w x h with its top-left at (left, top).
Glyph solid(int32_t advance, int32_t left, int32_t top, int32_t w, int32_t h, uint8_t c = 255) {
    Glyph g;
    g.advance = advance;
    g.left = left;
    g.top = top;
    g.width = w;
    g.height = h;
    g.coverage.assign(static_cast<size_t>(w * h), c);
    return g;
}

// Glyphs 65..68 on ascent 4, descent 1.
GlyphSet sample() {
    GlyphSet s;
    s.ascent = 4;
    s.descent = 1;
    s.first = 65;
    s.last = 68;
    s.glyphs[65] = solid(5, 1, -3, 3, 3);    // inside its advance
    s.glyphs[66] = solid(4, -2, -4, 3, 4);   // reaches 2 left of the origin
    s.glyphs[67] = solid(3, 2, -2, 3, 4);    // past its advance, and 2 rows below the baseline
    s.glyphs[68] = solid(2, 0, -1, 4, 1);    // ink wider than the advance
    return s;
}

uint32_t at(const SheetPixels& p, int32_t x, int32_t y) {
    return p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)];
}

// Columns of row y (glyph rows start at 1 in a sheet) that are not the mask colour.
std::string row_ink(const SheetPixels& p, int32_t y) {
    std::string s;
    for (int32_t x = 0; x < p.width; ++x) s += at(p, x, y) == MASK ? '.' : '#';
    return s;
}

TEST(FontSheet, PlacementHeaderAndBaseline) {
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(sample(), SheetOptions{}, &p, &error)) << error;
    // Widths: 5, 4, 3, and 4 for the glyph whose ink is wider than its advance.
    EXPECT_EQ(p.width, 16);
    EXPECT_EQ(p.glyph_height, 6);  // ascent 4, descent grown to 2 by code 67
    EXPECT_EQ(p.height, 7);
    EXPECT_EQ(p.min_width, 3);
    EXPECT_EQ(p.max_width, 5);
    // Header bytes 0, 65, 68, 5, 4, 3, 4 in pixel order blue, green, red, alpha;
    // the rest of row 0 stays the mask colour.
    EXPECT_EQ(at(p, 0, 0), 0x05444100u);
    EXPECT_EQ(at(p, 1, 0), 0xFF040304u);
    for (int32_t x = 2; x < p.width; ++x) EXPECT_EQ(at(p, x, 0), MASK);
    // 65: columns 1-3, rows -3..-1 -> sheet rows 2-4.
    // 66: cell 5..8, ink moved right to start at its cell's left edge: columns 5-7, rows -4..-1.
    // 67: cell 9..11, ink ends at the cell's right edge: columns 9-11, rows -2..1.
    // 68: cell 12..15, ink as wide as the cell: columns 12-15, row -1.
    EXPECT_EQ(row_ink(p, 1), ".....###........");
    EXPECT_EQ(row_ink(p, 2), ".###.###........");
    EXPECT_EQ(row_ink(p, 3), ".###.###.###....");
    EXPECT_EQ(row_ink(p, 4), ".###.###.#######");
    EXPECT_EQ(row_ink(p, 5), ".........###....");
    EXPECT_EQ(row_ink(p, 6), ".........###....");
    EXPECT_EQ(at(p, 1, 2), 0xFFFFFFFFu);
}

TEST(FontSheet, CoverageInAlphaAndInkColour) {
    GlyphSet s;
    s.ascent = 1;
    s.first = s.last = 65;
    s.glyphs[65] = solid(2, 0, -1, 2, 1, 0x40);
    SheetOptions o;
    o.ink = 0x123456;
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(s, o, &p, &error)) << error;
    // A range of one code: the 4 header bytes need 1 pixel, the glyph 2.
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(at(p, 0, 0), 0x02414100u);
    EXPECT_EQ(at(p, 0, 1), 0x40123456u);
    // A narrow range whose header is wider than its glyphs widens the sheet.
    s.glyphs[65] = solid(0, 0, 0, 0, 0);
    s.first = 60;
    s.last = 70;
    ASSERT_TRUE(font_layout(s, o, &p, &error)) << error;
    EXPECT_EQ(p.width, 4);  // 3 + 11 header bytes
    o.ink = 0xFF00FF;
    EXPECT_FALSE(font_layout(s, o, &p, &error));
    EXPECT_NE(error.find("mask"), std::string::npos);
}

TEST(FontSheet, CellsCentreTheAdvance) {
    SheetOptions o;
    o.cell = 6;
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(sample(), o, &p, &error)) << error;
    EXPECT_EQ(p.width, 24);
    EXPECT_EQ(p.min_width, 6);
    EXPECT_EQ(p.max_width, 6);
    // 65 (advance 5) starts at 0: ink at 1-3. 66 (advance 4) origin 1 in its
    // cell at 6: ink from -2 moved to the cell's edge, 6-8. 67 (advance 3) origin
    // 1 at 12: ink 15-17. 68 (advance 2) origin 2 at 18: ink 20-23.
    EXPECT_EQ(row_ink(p, 4), ".###..###......###..####");
    o.cell = 3;
    EXPECT_FALSE(font_layout(sample(), o, &p, &error));
    EXPECT_NE(error.find("code 68"), std::string::npos) << error;
}

TEST(FontSheet, StripsForTheMaker) {
    GlyphSet s;
    s.ascent = 3;
    s.first = 32;
    s.last = 127;
    for (int32_t c = 32; c <= 127; ++c) s.glyphs[c] = solid(5, 0, -3, c % 4, 3);
    SheetOptions o;
    o.strip = true;
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(s, o, &p, &error)) << error;
    EXPECT_EQ(p.width, 96 * 5);  // monospace: the font's advance
    EXPECT_EQ(p.height, 3);      // no header row
    EXPECT_EQ(at(p, 5 * ('A' - 32), 0), 0xFFFFFFFFu);
    s.glyphs[+'W'].advance = 9;   // proportional: the widest advance
    ASSERT_TRUE(font_layout(s, o, &p, &error)) << error;
    EXPECT_EQ(p.width, 96 * 9);
    s.glyphs[+'W'] = solid(5, -1, -3, 11, 3);  // ink wider than every advance
    ASSERT_TRUE(font_layout(s, o, &p, &error)) << error;
    EXPECT_EQ(p.width, 96 * 11);
    o.cell = 7;                   // a given cell is kept, or refused
    EXPECT_FALSE(font_layout(s, o, &p, &error));
    s.glyphs[+'W'] = solid(5, 0, -3, 3, 3);
    ASSERT_TRUE(font_layout(s, o, &p, &error)) << error;
    EXPECT_EQ(p.width, 96 * 7);
    GlyphSet partial = s;
    partial.first = 33;
    EXPECT_FALSE(font_layout(partial, o, &p, &error));
}

// Found by fuzzing: hinting instructions of a hostile font can make an
// advance negative; such a glyph gets a cell of no width (or its ink's), and
// the glyphs after it keep their places.
TEST(FontSheet, NegativeAdvances) {
    GlyphSet s = sample();
    s.glyphs[65] = solid(-7, 0, 0, 0, 0);
    s.glyphs[66] = solid(-3, -2, -4, 3, 4);
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(s, SheetOptions{}, &p, &error)) << error;
    EXPECT_EQ(p.min_width, 0);
    EXPECT_EQ(p.width, 0 + 3 + 3 + 4);
    EXPECT_EQ(row_ink(p, 1), "###.......");
}

// A monospace outline font: one width for every cell, the widest advance or
// the widest ink, each advance placed as --cell places it.
TEST(FontSheet, MonospaceFontsHaveOneWidth) {
    GlyphSet s;
    s.ascent = 4;
    s.descent = 1;
    s.first = 65;
    s.last = 67;
    s.monospace = true;
    s.glyphs[65] = solid(4, 0, -3, 2, 3);
    s.glyphs[66] = solid(4, -1, -3, 6, 3);  // ink 6 wide, past the advance on both sides
    s.glyphs[67] = solid(4, 0, 0, 0, 0);
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(s, SheetOptions{}, &p, &error)) << error;
    EXPECT_EQ(p.min_width, 6);
    EXPECT_EQ(p.max_width, 6);
    // 'A': the advance 4 centred in 6 (origin 1); 'B' fills its cell; 'C' empty.
    EXPECT_EQ(row_ink(p, 2), ".##...######......");
    SheetOptions cell;
    cell.cell = 6;
    SheetPixels q;
    ASSERT_TRUE(font_layout(s, cell, &q, &error)) << error;
    EXPECT_EQ(q.pixels, p.pixels);
}

// Ink wider than --cell is an error naming the code, and the default glyph
// when that is what stands in for a character the font lacks.
TEST(FontSheet, TooNarrowACellNamesTheDefaultGlyph) {
    GlyphSet s = sample();
    s.missing = {68};
    s.default_glyph = "glyph 0, .notdef";
    SheetOptions cell;
    cell.cell = 3;
    SheetPixels p;
    std::string error;
    EXPECT_FALSE(font_layout(s, cell, &p, &error));
    EXPECT_NE(error.find("code 68 'D' (the font's default glyph, glyph 0, .notdef, stands in for it) has ink 4"),
              std::string::npos) << error;
    s.missing.clear();
    EXPECT_FALSE(font_layout(s, cell, &p, &error));
    EXPECT_EQ(error.find("default glyph"), std::string::npos) << error;
    EXPECT_NE(error.find("code 68 'D' has ink 4"), std::string::npos) << error;
}

TEST(FontSheet, LimitsOfASheet) {
    SheetPixels p;
    std::string error;
    GlyphSet wide = sample();
    wide.glyphs[66] = solid(256, 0, -1, 1, 1);
    EXPECT_FALSE(font_layout(wide, SheetOptions{}, &p, &error));
    EXPECT_NE(error.find("255"), std::string::npos) << error;
    GlyphSet tall = sample();
    tall.glyphs[66] = solid(4, 0, -400, 1, 200);
    tall.glyphs[67] = solid(4, 0, 0, 1, 200);
    EXPECT_FALSE(font_layout(tall, SheetOptions{}, &p, &error));
    EXPECT_NE(error.find("512"), std::string::npos) << error;
    tall.glyphs[67] = solid(4, 0, 0, 1, 100);
    EXPECT_TRUE(font_layout(tall, SheetOptions{}, &p, &error)) << error;
    EXPECT_EQ(p.glyph_height, 500);
}

// ---------------------------------------------------------------------------
// Saved, loaded back and drawn

class FontSheetDrawn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(screen_res(64, 32, 32, 1, SCREEN_REQUEST_NULL, 0), 0); }
    void TearDown() override {
        screen_close();
        std::remove(path.c_str());
    }
    // One file per test: the tests may run at once, in processes of their own,
    // and each one's TearDown removes its file.
    std::string path = std::string("test_font_sheet_") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bmp";
};

TEST_F(FontSheetDrawn, EveryCodeDrawsItsGlyph) {
    GlyphSet s = sample();
    s.glyphs[66].coverage[5] = 0x80;  // one half-covered pixel
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(s, SheetOptions{}, &p, &error)) << error;
    ASSERT_TRUE(font_save_image(p, path, &error)) << error;

    Image sheet = image_create(p.width, p.height, 0, 32, IMAGE_NO_COLOR);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(image_load(path, sheet, nullptr), 0);
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    image_info(sheet, nullptr, nullptr, nullptr, &pitch, &pixels, nullptr);
    // The file gives back every byte of the laid-out sheet, header row included.
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t* q = pixels + y * pitch + 4 * x;
            const uint32_t v = static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16) | static_cast<uint32_t>(q[3]) << 24;
            ASSERT_EQ(v, at(p, x, y)) << x << "," << y;
        }

    // Each code drawn twice in a row: the glyph's columns at the pen (colour
    // bytes as laid out), the mask colour leaving the black target as it was,
    // and the pen moved by the width.
    const int32_t widths[4] = {5, 4, 3, 4};
    int32_t start = 0;
    for (int32_t code = 65; code <= 68; ++code) {
        const int32_t w = widths[code - 65];
        Image target = image_create(20, p.glyph_height, 0xFF000000u, 32, 0);
        const std::string text(2, static_cast<char>(code));
        ASSERT_EQ(draw_string(target, 0, 0, 4, &text, 0, sheet, 0, put_transparent, nullptr, nullptr), 0);
        uint8_t* tp = nullptr;
        int32_t tpitch = 0;
        image_info(target, nullptr, nullptr, nullptr, &tpitch, &tp, nullptr);
        for (int32_t y = 0; y < p.glyph_height; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                const uint8_t* q = tp + y * tpitch + 4 * x;
                const uint32_t got = static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16) | static_cast<uint32_t>(q[3]) << 24;
                uint32_t want = 0xFF000000u;
                if (x < 2 * w) {
                    const uint32_t g = at(p, start + x % w, y + 1);
                    if (g != MASK) want = g & 0x00FFFFFFu;  // transparent puts clear the alpha byte
                }
                ASSERT_EQ(got, want) << "code " << code << " at " << x << "," << y;
            }
        image_destroy(target);
        start += w;
    }
    image_destroy(sheet);
}

TEST_F(FontSheetDrawn, UnwritableFileIsReported) {
    SheetPixels p;
    std::string error;
    ASSERT_TRUE(font_layout(sample(), SheetOptions{}, &p, &error));
    EXPECT_FALSE(font_save_image(p, "no-such-folder/x.bmp", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
