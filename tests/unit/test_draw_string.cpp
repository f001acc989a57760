// draw_string with a font sheet and with the built-in font.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gfx/image/image.h"
#include "image_test_support.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

using namespace imagetest;

namespace {

// Each glyph in the sheets make_sheet builds is 10 pixels wide and 16 tall. The sheet image itself
// is 17 rows high, because row 0 holds the header and the glyph rows start at row 1.
constexpr int32_t CELL = 10, GLYPH_H = 16;
// The top byte is FF while a drawn sheet pixel lands with a top byte of 0, so an untouched target
// pixel cannot be mistaken for a drawn one, not even a black one.
constexpr uint32_t BACKGROUND = 0xFF000000u;


// Glyph pixel of code c: its own colour, with scattered mask pixels of assorted alpha.
uint32_t strip_pixel(int32_t x, int32_t y) {
    // Column 330 gives 32 + 33 = 65, so the cell of 'A' covers columns 330 to 339.
    int32_t c = 32 + x / CELL;
    // The mask colour carries alpha 40 here, not FF, so a handler that compared all four bytes
    // would draw these pixels and fail the tests.
    if ((x + 2 * y) % 5 == 0) return 0x40FF00FFu;
    // Red is the code, green the row and blue the column within the cell, so a glyph taken from
    // the wrong cell, row or column shows up as a different colour. Codes stop at 127, so this
    // cannot equal the mask colour.
    return 0xC0000000u | (static_cast<uint32_t>(c) << 16) | (static_cast<uint32_t>(y) << 8) |
           static_cast<uint32_t>(x % CELL);
}

// A sheet built as the maker builds it: the strip one row down, then the header.
Image make_sheet(int32_t cell = CELL) {
    // 96 cells cover codes 32 to 127, which makes 960 columns at the default cell width.
    const int32_t w = 96 * cell;
    Image strip = image_create(w, GLYPH_H, 0, 32, 0);
    for (int32_t y = 0; y < GLYPH_H; ++y)
        for (int32_t x = 0; x < w; ++x) write_pixel(strip, x, y, strip_pixel(x, y));
    // Depth is passed as 0 here, while the strip names 32. The tests that call make_sheet open a
    // 32-bit screen first, and the header and pixel code below relies on 4-byte pixels.
    Image sheet = image_create(w, GLYPH_H + 1, 0xFFFF00FFu, 0, 0);
    // Strip row 0 lands on sheet row 1. put_copy is used so that the mask pixels reach the sheet
    // too; a transparent put would skip them and the sheet would lose its scattered pattern.
    image_put(sheet, 0, 1, strip, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0, 1,
              put_copy, -1, nullptr, nullptr);
    image_destroy(strip);
    // The header is written as raw bytes over the pixels of row 0: a version of 0, the first code,
    // the last code, then one width per code. That is 3 + 96 = 99 bytes, well inside a row of 960
    // 4-byte pixels. It must come after the fill at creation, which would overwrite it.
    uint8_t* h = pixel_address(sheet, 0, 0);
    h[0] = 0;
    h[1] = 32;
    h[2] = 127;
    std::memset(h + 3, cell, 96);
    return sheet;
}

// Shortens the calls in the tests. A null text cannot be expressed through the string reference,
// so the tests for that call draw_string directly.
int32_t draw(Image target, float x, float y, const std::string& text, Image font,
             uint32_t flags = 4, uint32_t colour = 0, PutHandler handler = put_transparent) {
    return draw_string(target, x, y, flags, &text, colour, font, 0, handler, nullptr, nullptr);
}

// The target as it must look after glyphs (code, pen x) land at row y:
// sheet pixels through the Transparent rule, clipped to the target.
std::vector<uint32_t> expected(Image target, int32_t y,
                               const std::vector<std::pair<char, int32_t>>& glyphs) {
    const int32_t w = static_cast<int32_t>(target->width), h = static_cast<int32_t>(target->height);
    std::vector<uint32_t> out(static_cast<size_t>(w * h), BACKGROUND);
    // Glyphs are applied in list order, and the pen positions are given by the test rather than
    // computed here, so the advance rule of draw_string is checked against independent numbers.
    for (auto [code, pen] : glyphs)
        for (int32_t r = 0; r < GLYPH_H; ++r)
            for (int32_t col = 0; col < CELL; ++col) {
                int32_t tx = pen + col, ty = y + r;
                if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
                // For 'A', column 2, this asks for strip column 33 * 10 + 2 = 332. The row is a
                // strip row, without the header row that the sheet adds.
                uint32_t s = strip_pixel((code - 32) * CELL + col, r);
                // The mask test ignores the alpha byte, and what is stored has its top byte
                // cleared. Mask pixels leave the background in place.
                if ((s & 0xFFFFFF) != 0xFF00FF) out[static_cast<size_t>(ty * w + tx)] = s & 0xFFFFFF;
            }
    return out;
}

// Pixels go out row by row, the same order as the index ty * w + tx in expected, so the two
// vectors compare directly.
std::vector<uint32_t> contents(Image im) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < static_cast<int32_t>(im->height); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(im->width); ++x)
            out.push_back(read_pixel(im, x, y));
    return out;
}

void clear(Image im, uint32_t colour = BACKGROUND) {
    for (int32_t y = 0; y < static_cast<int32_t>(im->height); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(im->width); ++x) write_pixel(im, x, y, colour);
}

// Holds a 32-bit screen, a standard sheet and a 160 by 30 image target for each test. Tests may
// alter the sheet's header, since SetUp builds a new one each time.
class DrawStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The screen has to be open before make_sheet, which passes no depth for its sheet. A
        // failure here ends SetUp at once and the test body is not run.
        ASSERT_EQ(screen_res(512, 288, 32, 1, SCREEN_REQUEST_NULL, 0), 0);
        sheet = make_sheet();
        target = image_create(160, 30, BACKGROUND, 32, 0);
    }
    // The images go before the screen. TextArguments closes the screen itself, so this second
    // close can run with none open.
    void TearDown() override {
        image_destroy(sheet);
        image_destroy(target);
        screen_close();
    }
    // Both start null because TearDown still runs when SetUp stops at its assertion.
    Image sheet = nullptr;
    Image target = nullptr;
};

// Pen positions follow from two rules. A code in the range advances by its width; one outside
// advances by the visible rows. At y 0, "A", code 1, "B", newline, "C" gives 0, 10 + 16 = 26, then
// 36 + 16 = 52. At y -4 only 12 rows show, so B sits at 22; at y 20 of 30 only 10 show, so B sits
// at 20. From x 145, C would start at 165, past the 160 columns, and is not listed.
TEST_F(DrawStringTest, GlyphPlacementAndClipping) {
    struct Case {
        const char* what;
        // Literals are split after the hex escapes, since "\x01B" would read B as another hex
        // digit. The case with a zero byte gives its length of 4, otherwise the string would end
        // at that byte.
        std::string text;
        float x, y;
        // This is y after rounding: 0.5 gives row 1 and 2.5 gives column 3, so halves go up here
        // rather than to the even number.
        int32_t row;  // top row the glyphs land at (before clipping)
        std::vector<std::pair<char, int32_t>> glyphs;
    } cases[] = {
        {"A from columns 330..339", "A", 0, 0, 0, {{'A', 0}}},
        {"Hello World !", "Hello World !", 0, 0, 0,
         {{'H', 0}, {'e', 10}, {'l', 20}, {'l', 30}, {'o', 40}, {' ', 50}, {'W', 60},
          {'o', 70}, {'r', 80}, {'l', 90}, {'d', 100}, {' ', 110}, {'!', 120}}},
        {"rounding", "A", 2.5f, 0.5f, 1, {{'A', 3}}},
        {"outside the range advances by the height", "A\x01" "B\n" "C", 0, 0, 0,
         {{'A', 0}, {'B', 26}, {'C', 52}}},
        {"clipped at the top: advance by visible rows", "A\x01" "B", 0, -4, -4,
         {{'A', 0}, {'B', 22}}},
        {"clipped at the bottom", "A\x01" "B", 0, 20, 20, {{'A', 0}, {'B', 20}}},
        {"left of the edge", "ABC", -15, 0, 0, {{'A', -15}, {'B', -5}, {'C', 5}}},
        {"right edge", "ABCD", 145, 3, 3, {{'A', 145}, {'B', 155}}},
        {"code 255 and 0", std::string("\xFF" "A\0A", 4), 0, 0, 0, {{'A', 16}, {'A', 42}}},
    };
    for (const Case& c : cases) {
        // Each case compares the whole target, so glyphs left from the previous one would count as
        // errors.
        clear(target);
        EXPECT_EQ(draw(target, c.x, c.y, c.text, sheet), 0) << c.what;
        EXPECT_EQ(error_number(), 0);
        ASSERT_EQ(contents(target), expected(target, c.row, c.glyphs)) << c.what;
    }
}

TEST_F(DrawStringTest, ReversedRangeDrawsTheSame) {
    draw(target, 0, 0, "Hello ~", sheet);
    auto normal = contents(target);
    // Swaps the first and last code but leaves the width table alone. The sheet's widths are all
    // equal, so the test covers the order of the range, not the order of the widths.
    pixel_address(sheet, 0, 0)[1] = 127;
    pixel_address(sheet, 0, 0)[2] = 32;
    clear(target);
    EXPECT_EQ(draw(target, 0, 0, "Hello ~", sheet), 0);
    EXPECT_EQ(contents(target), normal);
}

// Widths of 3, 0 and 4 for A, B, C: glyphs abut, B draws nothing and takes no room.
TEST_F(DrawStringTest, OwnWidthsAndZeroWidth) {
    // The 7 columns are 3 + 0 + 4, and the 4 rows are the header plus 3 glyph rows.
    Image own = image_create(7, 4, 0xFFFF00FFu, 32, 0);
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 0; x < 7; ++x) write_pixel(own, x, y, 0xFF000000u | static_cast<uint32_t>((y << 8) | x));
    // Version 0, codes 65 to 67, then the three widths. These 6 bytes fit in the first two pixels
    // of row 0.
    const uint8_t header[] = {0, 65, 67, 3, 0, 4};
    std::memcpy(pixel_address(own, 0, 0), header, sizeof header);
    clear(target);
    EXPECT_EQ(draw(target, 0, 0, "ABCA", own), 0);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            uint32_t want = BACKGROUND;
            // "ABCA" takes 3 + 0 + 4 + 3 = 10 columns. Target row y comes from sheet row y + 1,
            // because of the header.
            if (y < 3 && x < 10) {
                // Target columns 0 to 2 are A, 3 to 6 are C from sheet columns 3 to 6, and 7 to 9
                // are the second A, back at sheet column 0. Target column 8 thus expects sheet
                // column 1.
                int32_t col = x < 3 ? x : x < 7 ? 3 + (x - 3) : x - 7;
                want = (static_cast<uint32_t>(y + 1) << 8) | static_cast<uint32_t>(col);
            }
            ASSERT_EQ(read_pixel(target, x, y), want) << x << "," << y;
        }
    image_destroy(own);
}

// A width table running on past row 0 is read from the rows below, inside the
// sheet's pixel data.
TEST_F(DrawStringTest, WidthTableRunsIntoTheNextRows) {
    Image narrow = image_create(2, 4, 0, 32, 0);  // pitch 16, 64 bytes of pixels
    uint8_t* p = pixel_address(narrow, 0, 0);
    p[0] = 0;
    p[1] = 65;
    // 100 - 65 + 1 = 36 widths after 3 leading bytes end at byte 38, in the third row of 16 bytes.
    // They stay inside the 64 bytes, so the sheet is accepted.
    p[2] = 100;   // 36 widths: bytes 3..38
    p[3] = 1;     // A: one column; every other width reads 0
    // The glyph pixels are 0, so a target of all ones shows a drawn pixel in each byte.
    clear(target, 0xFFFFFFFFu);
    EXPECT_EQ(draw(target, 0, 0, "AA", narrow), 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(read_pixel(target, x, y), (y < 3 && x < 2) ? 0u : 0xFFFFFFFFu) << x << "," << y;
    image_destroy(narrow);
}

// Each case breaks one rule, and all of them must leave the target alone. The two cases off the
// view show the order of the checks: at y 30 the glyph starts below the 30 rows, and at y -16 it
// ends just above them, so a sheet of version 1 succeeds there without being refused.
TEST_F(DrawStringTest, RefusedSheets) {
    Image sheet16 = image_create(96, 3, 0, 16, 0);
    // A single row has space for the header but leaves no glyph rows.
    Image tall1 = image_create(96, 1, 0, 32, 0);
    Image tiny = image_create(4, 2, 0, 32, 0);  // 32 bytes: no room for 259 header bytes
    // With first code 0 and last code 255 the table needs 3 + 256 = 259 bytes.
    pixel_address(tiny, 0, 0)[2] = 255;
    Image wide = make_sheet();
    std::memset(pixel_address(wide, 0, 0) + 3, CELL + 1, 96);  // 1056 columns on a 960-wide sheet
    struct Case {
        const char* what;
        Image font;
        float y;
        uint8_t version;
        PutHandler handler;
        // Serves both as the expected return value and as the expected error number.
        int32_t result;
    } cases[] = {
        {"depth differs", sheet16, 0, 0, put_transparent, 1},
        {"version 1", sheet, 0, 1, put_transparent, 1},
        {"version 1 below the view", sheet, 30, 1, put_transparent, 0},
        {"version 1 above the view", sheet, -16, 1, put_transparent, 0},
        {"height 1", tall1, 5, 0, put_transparent, 1},
        {"widths beyond the pitch", wide, 0, 0, put_transparent, 1},
        {"width table beyond the pixels", tiny, 0, 0, put_transparent, 1},
        {"no handler", sheet, 0, 0, nullptr, 1},
    };
    for (const Case& c : cases) {
        uint8_t* version = pixel_address(c.font, 0, 0);
        // Four cases share the fixture's sheet, so the version byte is put back after each draw;
        // otherwise version 1 would leak into the "no handler" case.
        uint8_t saved = *version;
        // The 2-byte sheet keeps its bytes, since it is to be refused for its depth whatever its
        // header says.
        if (c.font->bpp == 4) *version = c.version;
        clear(target);
        EXPECT_EQ(draw(target, 0, c.y, "A", c.font, 4, 0, c.handler), c.result) << c.what;
        EXPECT_EQ(error_number(), c.result) << c.what;
        *version = saved;
        for (uint32_t v : contents(target)) ASSERT_EQ(v, BACKGROUND) << c.what;
    }
    image_destroy(sheet16);
    image_destroy(tall1);
    image_destroy(tiny);
    image_destroy(wide);
}

// Positions with no int32 pixel coordinate draw nothing and succeed, like a
// line outside the view: even a refused sheet is not looked at.
TEST_F(DrawStringTest, FarPositionsDrawNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Image broken = make_sheet();
    pixel_address(broken, 0, 0)[0] = 1;  // version 1: refused when it is read
    // -2.15e9 lies just below the lowest int32, -2147483648, so it tests the limit more closely
    // than 1e10 does.
    for (float f : {1e10f, -1e10f, inf, -inf, nan, -2.15e9f}) {
        // A null font selects the built-in one, so both drawing paths are covered, along with a
        // sheet that would fail if its header were read.
        for (Image font : {sheet, broken, static_cast<Image>(nullptr)}) {
            for (int axis = 0; axis < 2; ++axis) {
                // A stale error is planted first, so the check for 0 proves that a successful call
                // resets the error number rather than leaving it as it was.
                set_error(9);
                EXPECT_EQ(draw(target, axis ? 0.0f : f, axis ? f : 0.0f, "AB", font), 0) << f;
                EXPECT_EQ(error_number(), 0) << f;
            }
        }
    }
    // One check after the loops is enough: nothing clears the target in between, so a pixel drawn
    // by an earlier call would still be there.
    for (uint32_t v : contents(target)) ASSERT_EQ(v, BACKGROUND);
    image_destroy(broken);
}

TEST_F(DrawStringTest, TextArguments) {
    EXPECT_EQ(draw_string(target, 0, 0, 4, nullptr, 0, sheet, 0, put_transparent, nullptr,
                          nullptr),
              1);
    EXPECT_EQ(error_number(), 1);
    EXPECT_EQ(draw(target, 0, 0, "", sheet), 0);
    EXPECT_EQ(error_number(), 0);
    // With no screen open, a valid text succeeds and draws nothing even though the target image
    // still exists, while a null text is still refused with 1. The null check therefore does not
    // depend on the screen.
    screen_close();
    std::string text = "A";
    EXPECT_EQ(draw_string(target, 0, 0, 4, &text, 0, sheet, 0, put_transparent, nullptr, nullptr),
              0);
    EXPECT_EQ(draw_string(target, 0, 0, 4, nullptr, 0, sheet, 0, put_transparent, nullptr,
                          nullptr),
              1);
    for (uint32_t v : contents(target)) ASSERT_EQ(v, BACKGROUND);
}

// A null target draws to the screen's work page. Only rows that are visible after clipping may be
// marked: y -4 marks rows 0 to 11, and y 280 on 288 rows marks 280 to 287. Drawing to an image
// marks none, which the empty range of count 0 expresses.
TEST_F(DrawStringTest, DirtyRowsOfTheShownPageOnly) {
    ScreenMode* s = current_screen;
    struct Case {
        Image target;
        float y;
        int32_t first, count;
    } cases[] = {
        {nullptr, -4, 0, GLYPH_H - 4},
        {nullptr, 280, 280, 8},
        {nullptr, 10, 10, GLYPH_H},
        {target, 10, 0, 0},
    };
    for (const Case& c : cases) {
        // Marks stay set once made, so they are cleared before each draw to see just the rows of
        // that one.
        std::memset(s->dirty_lines, 0, static_cast<size_t>(s->height));
        EXPECT_EQ(draw(c.target, 3, c.y, "AB", sheet), 0);
        for (int32_t r = 0; r < s->height; ++r)
            ASSERT_EQ(s->dirty_lines[r] != 0, r >= c.first && r < c.first + c.count)
                << "y " << c.y << " row " << r;
    }
    // The page holds the glyph last drawn at (3, 10).
    uint32_t px;
    // The glyph starts at x 3, so pixel 4 is its column 1. Column 0 would not do: strip column 330
    // in row 0 is a mask pixel and leaves the page unchanged.
    std::memcpy(&px, s->pages[0] + 10 * s->pitch + 4 * 4, 4);
    EXPECT_EQ(px, strip_pixel(33 * CELL + 1, 0) & 0xFFFFFF);
}

TEST(DrawStringPages, HiddenWorkPageMarksNothing) {
    ASSERT_EQ(screen_res(64, 32, 32, 2, SCREEN_REQUEST_NULL, 0), 0);
    Image sheet = make_sheet();
    ScreenMode* s = current_screen;
    // Draws go to page 1 while page 0 is shown. The glyph must reach pages[1], yet no row is
    // marked, as nothing visible has changed.
    page_select(1, 0);
    std::memset(s->dirty_lines, 0, static_cast<size_t>(s->height));
    EXPECT_EQ(draw(nullptr, 0, 2, "A", sheet), 0);
    for (int32_t r = 0; r < s->height; ++r) EXPECT_EQ(s->dirty_lines[r], 0) << r;
    uint32_t px;
    std::memcpy(&px, s->pages[1] + 2 * s->pitch + 4, 4);
    EXPECT_EQ(px, strip_pixel(33 * CELL + 1, 0) & 0xFFFFFF);

    // With page 1 both drawn to and shown, the same call marks rows 2 to 17, the 16 rows of the
    // glyph.
    page_select(1, 1);
    std::memset(s->dirty_lines, 0, static_cast<size_t>(s->height));
    EXPECT_EQ(draw(nullptr, 0, 2, "A", sheet), 0);
    for (int32_t r = 0; r < s->height; ++r) EXPECT_EQ(s->dirty_lines[r] != 0, r >= 2 && r < 18) << r;
    image_destroy(sheet);
    screen_close();
}

// On a 2-byte screen the pitch bound allows twice the columns a 4-byte sheet
// has; glyphs reaching past the sheet's rows are still refused.
TEST(DrawStringDepths, GlyphsPastTheRowOnANarrowerScreen) {
    ASSERT_EQ(screen_res(64, 32, 16, 1, SCREEN_REQUEST_NULL, 0), 0);
    Image target = image_create(40, 8, BACKGROUND, 32, 0);
    Image sheet = image_create(8, 3, 0x00123456u, 32, 0);  // pitch 32: 8 pixels a row
    // Widths 5 and 3 fill the 8 pixels of a row exactly, the widest table this sheet can hold.
    const uint8_t header[] = {0, 65, 66, 5, 3};
    std::memcpy(pixel_address(sheet, 0, 0), header, sizeof header);
    EXPECT_EQ(draw(target, 0, 0, "AB", sheet), 0);
    // Column 7 is the last of B, and column 8 the first one past the text.
    EXPECT_EQ(read_pixel(target, 7, 1), 0x00123456u);
    EXPECT_EQ(read_pixel(target, 8, 1), BACKGROUND);
    pixel_address(sheet, 0, 0)[4] = 8;  // 13 columns: within 32 / 2, beyond the row's 8
    clear(target);
    // Only "A" is drawn, and its 5 columns would fit, so the refusal comes from the sum of the
    // width table and not from the glyphs used.
    EXPECT_EQ(draw(target, 0, 0, "A", sheet), 1);
    for (uint32_t v : contents(target)) ASSERT_EQ(v, BACKGROUND);
    image_destroy(sheet);
    image_destroy(target);
    screen_close();
}

// Widths of 0 to 20 pixels (glyph rows shorter than a vector, of one, of two
// and of several), long strings clipped on every side, at each depth, onto an
// image and onto the sheet itself: the plain, SSE2 and AVX2 tables leave the
// same bytes, whether a table draws row by row across the glyphs or glyph by glyph;
// so do Blend's and Tint's.
TEST(DrawStringTables, EveryTableDrawsTheSame) {
    struct Mode {
        int32_t slot;
        PutHandler handler;
        const PutHandlerTable* tables[3];
    } modes[] = {
        {0, put_transparent, {&put_transparent_plain, &put_transparent_vector, &put_transparent_avx2}},
        {2, put_blend, {&put_blend_plain, &put_blend_vector, &put_blend_avx2}},
        {3, put_tint, {&put_tint_plain, &put_tint_vector, &put_tint_avx2}},
    };
    const char* names[] = {"plain", "SSE2", "AVX2"};
    for (const Mode& mode : modes)
    for (int32_t depth : {8, 16, 32}) {
        ASSERT_EQ(screen_res(64, 32, depth, 1, SCREEN_REQUEST_NULL, 0), 0);
        const uint32_t mask = depth == 8 ? MASK_COLOR_8 : depth == 16 ? MASK_COLOR_16 : MASK_COLOR_32;
        uint8_t widths[96];
        int32_t sum = 0;
        for (int32_t c = 0; c < 96; ++c) sum += widths[c] = static_cast<uint8_t>((c * 7) % 21);
        Image sheet = image_create(sum, 13, 0, depth, 0);
        uint32_t noise = 12345;
        auto next = [&] { return noise = noise * 1103515245u + 12345u; };
        for (int32_t y = 1; y < 13; ++y)
            for (int32_t x = 0; x < sum; ++x)
                write_pixel(sheet, x, y, (next() >> 8) % 3 == 0 ? mask : next() >> 4);
        uint8_t* h = pixel_address(sheet, 0, 0);
        h[0] = 0;
        h[1] = 32;
        h[2] = 127;
        std::memcpy(h + 3, widths, 96);
        std::string text;
        for (int32_t i = 0; i < 300; ++i) text += static_cast<char>(i % 37 == 0 ? 1 : 32 + next() % 96);
        const struct {
            float x, y;
        } places[] = {{-13, -3}, {0, 0}, {900, 5}, {3, 20}};
        Image target = image_create(1500, 24, 0, depth, 0);
        std::vector<uint8_t> first[2];
        for (size_t t = 0; t < 3; ++t) {
            if (t == 2 && !put_avx2_usable()) continue;
            get_draw_context()->put_tables[mode.slot] = mode.tables[t];
            std::vector<uint8_t> got[2];
            for (int32_t onto_sheet = 0; onto_sheet < 2; ++onto_sheet) {
                Image im = onto_sheet ? sheet : target;
                std::vector<uint8_t> keep(row_of(sheet, 0), row_of(sheet, 13));
                for (int32_t y = 0; y < 24; ++y)
                    for (int32_t x = 0; x < 1500; ++x) write_pixel(target, x, y, static_cast<uint32_t>(x * 31 + y));
                // Onto the sheet, below its header row.
                for (auto p : places) {
                    const float y = onto_sheet ? 1 + static_cast<float>(static_cast<int32_t>(p.y + 3) % 9) : p.y;
                    EXPECT_EQ(draw(im, p.x, y, text, sheet, 4, 0x00C08040u, mode.handler), 0)
                        << depth << " " << onto_sheet;
                }
                got[onto_sheet].assign(row_of(im, 0), row_of(im, static_cast<int32_t>(im->height)));
                std::memcpy(row_of(sheet, 0), keep.data(), keep.size());
            }
            if (first[0].empty()) {
                first[0] = got[0];
                first[1] = got[1];
            }
            EXPECT_EQ(got[0], first[0]) << names[t] << " slot " << mode.slot << " depth " << depth;
            EXPECT_EQ(got[1], first[1])
                << names[t] << " slot " << mode.slot << " onto the sheet, depth " << depth;
        }
        get_draw_context()->put_tables[mode.slot] = nullptr;
        image_destroy(target);
        image_destroy(sheet);
        screen_close();
    }
}

// Blend and Tint glyphs whose rows are wholly mask-coloured in places (above
// and below the ink, a gap inside some glyphs, a whole glyph empty), mixed
// with rows that are partly so, glyphs of 0 to 20 pixels: every table leaves
// the bytes of the plain one, which blends pixel by pixel.
TEST(DrawStringTables, GlyphsWithEmptyRows) {
    struct Mode {
        PutHandler handler;
        const PutHandlerTable* tables[3];
    } modes[] = {
        {put_blend, {&put_blend_plain, &put_blend_vector, &put_blend_avx2}},
        {put_tint, {&put_tint_plain, &put_tint_vector, &put_tint_avx2}},
    };
    ASSERT_EQ(screen_res(64, 32, 32, 1, SCREEN_REQUEST_NULL, 0), 0);
    uint8_t widths[96];
    int32_t sum = 0, start[96];
    for (int32_t c = 0; c < 96; ++c) {
        start[c] = sum;
        sum += widths[c] = static_cast<uint8_t>((c * 11) % 21);
    }
    constexpr int32_t ROWS = 17;
    Image sheet = image_create(sum, ROWS, MASK_COLOR_32, 32, 0);
    uint32_t noise = 999;
    auto next = [&] { return noise = noise * 1103515245u + 12345u; };
    for (int32_t c = 0; c < 96; ++c) {
        if (c % 13 == 5) continue;  // a glyph with no ink at all
        for (int32_t y = 4; y < 14; ++y) {
            if (c % 3 == 0 && (y == 7 || y == 8)) continue;  // a gap between strokes
            for (int32_t x = start[c]; x < start[c] + widths[c]; ++x)
                if ((next() >> 8) % 4 != 0) write_pixel(sheet, x, y, next() >> 1);
        }
    }
    uint8_t* h = pixel_address(sheet, 0, 0);
    h[0] = 0;
    h[1] = 32;
    h[2] = 127;
    std::memcpy(h + 3, widths, 96);
    std::string text;
    for (int32_t i = 0; i < 200; ++i) text += static_cast<char>(32 + next() % 96);
    const float places[][2] = {{-7, -5}, {0, 0}, {3, 7}, {1, 9}};
    Image target = image_create(1700, 26, 0, 32, 0);
    for (const Mode& mode : modes) {
        std::vector<uint8_t> want;
        for (size_t t = 0; t < 3; ++t) {
            if (t == 2 && !put_avx2_usable()) continue;
            get_draw_context()->put_tables[static_cast<int32_t>(mode.handler == put_tint ? PutMode::Tint
                                                                                        : PutMode::Blend)] =
                mode.tables[t];
            for (int32_t y = 0; y < 26; ++y)
                for (int32_t x = 0; x < 1700; ++x) write_pixel(target, x, y, 0x80000000u ^ static_cast<uint32_t>(x * 977 + y * 31));
            for (const auto& p : places)
                EXPECT_EQ(draw(target, p[0], p[1], text, sheet, 4, 0x00C08040u, mode.handler), 0);
            std::vector<uint8_t> got(row_of(target, 0), row_of(target, 26));
            if (want.empty())
                want = got;
            else
                EXPECT_EQ(got, want) << "table " << t;
        }
    }
    get_draw_context()->put_tables[static_cast<int32_t>(PutMode::Blend)] = nullptr;
    get_draw_context()->put_tables[static_cast<int32_t>(PutMode::Tint)] = nullptr;
    image_destroy(target);
    image_destroy(sheet);
    screen_close();
}

// Blend and Tint glyphs: each sheet pixel weighs its own colour (Blend) or the
// colour argument (Tint; with flags bit 31 the foreground colour) by its alpha
// against the target; mask pixels leave it. Glyphs clipped at the left edge.
TEST_F(DrawStringTest, BlendAndTintGlyphs) {
    const uint32_t bg = 0xFF306090u, colour = 0x00FF8020u;
    get_draw_context()->fg_color = 0x0011EE77u;
    struct Case {
        PutHandler handler;
        uint32_t flags;
        uint32_t ink;  // 0: the sheet's own colour
    } cases[] = {
        {put_blend, 4, 0},
        {put_tint, 4, colour},
        {put_tint, 4 | DRAW_FG_COLOR, 0x0011EE77u},
    };
    for (const Case& c : cases) {
        clear(target, bg);
        EXPECT_EQ(draw(target, -4, 3, "AB~", sheet, c.flags, colour, c.handler), 0);
        std::vector<uint32_t> want(static_cast<size_t>(160 * 30), bg);
        const std::pair<char, int32_t> glyphs[] = {{'A', -4}, {'B', 6}, {'~', 16}};
        for (auto [code, pen] : glyphs)
            for (int32_t r = 0; r < GLYPH_H; ++r)
                for (int32_t col = 0; col < CELL; ++col) {
                    if (pen + col < 0) continue;
                    const uint32_t s = strip_pixel((code - 32) * CELL + col, r);
                    if ((s & 0xFFFFFF) == 0xFF00FF) continue;
                    uint32_t& d = want[static_cast<size_t>((3 + r) * 160 + pen + col)];
                    d = blend_model(s, d, c.ink ? c.ink : s);
                }
        EXPECT_EQ(contents(target), want) << "flags " << std::hex << c.flags;
    }
}

// The built-in font: set bits take the colour, clear bits leave the target.
TEST_F(DrawStringTest, BuiltinFont) {
    const BuiltinFont* font = current_screen->font;
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->glyphs, nullptr);
    // A glyph row is padded to whole bytes: a width of 8 takes 1 byte, a width of 9 would take 2.
    const int32_t fw = font->width, fh = font->height, rb = (fw + 7) / 8;
    ASSERT_EQ(fh, 8);  // a screen opened by size uses the 8x8 font
    int32_t set_bits = 0;
    // A glyph starts at code * height * bytes per row, which is 65 * 8 = 520 for 'A' in the 8x8
    // font. The count is used again for the 2-byte target at the end.
    for (int32_t i = 0; i < fh * rb; ++i) set_bits += __builtin_popcount(font->glyphs['A' * fh * rb + i]);
    // A blank glyph would let the later comparisons pass without anything being drawn.
    ASSERT_GT(set_bits, 0);

    Image small = image_create(20, 10, 0x11111111u, 32, 0);
    // The expected value is the full colour with its top byte, unlike pixels from a sheet. In the
    // last case colour 0 is passed but white is expected, and codes 10 and 1 are drawn as glyphs
    // here, each taking a full cell.
    struct Case {
        std::string text;
        float x, y;
        uint32_t flags, colour, drawn;
    } cases[] = {
        {"A", 0, 0, 4, 0xFF00FF00u, 0xFF00FF00u},
        {"AB", -3, -2, 4, 0x80102030u, 0x80102030u},
        {"ABCD", 5, 4, 4, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"A\n\x01", 1, 1, 0x80000004u, 0, 0xFFFFFFFFu},  // bit 31: the foreground colour
    };
    for (const Case& c : cases) {
        clear(small, 0x11111111u);
        EXPECT_EQ(draw(small, c.x, c.y, c.text, nullptr, c.flags, c.colour), 0);
        // Plain truncation is enough, since the cases use whole coordinates only.
        int32_t x0 = static_cast<int32_t>(c.x), y0 = static_cast<int32_t>(c.y);
        std::vector<uint32_t> want(20 * 10, 0x11111111u);
        for (size_t i = 0; i < c.text.size(); ++i) {
            // The cast keeps codes above 127 from becoming negative offsets where char is signed.
            const uint8_t* g = font->glyphs + static_cast<uint8_t>(c.text[i]) * fh * rb;
            for (int32_t r = 0; r < fh; ++r)
                for (int32_t col = 0; col < fw; ++col) {
                    int32_t tx = x0 + static_cast<int32_t>(i) * fw + col, ty = y0 + r;
                    if (tx < 0 || tx >= 20 || ty < 0 || ty >= 10) continue;
                    // The lowest bit is the leftmost pixel: column 0 tests bit 0 and column 7
                    // tests bit 7.
                    if ((g[r * rb + col / 8] >> (col % 8)) & 1)
                        want[static_cast<size_t>(ty * 20 + tx)] = c.drawn;
                }
        }
        ASSERT_EQ(contents(small), want) << c.text;
    }
    image_destroy(small);

    // A 2-byte target takes the colour in 5-6-5.
    Image image16 = image_create(8, 8, 0, 16, 0);
    // Opaque red FFFF0000 becomes F800, the top five bits, and the alpha byte has no place in the
    // 2-byte pixel.
    EXPECT_EQ(draw(image16, 0, 0, "A", nullptr, 4, 0xFFFF0000u), 0);
    int32_t red = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint32_t v = read_pixel(image16, x, y);
            EXPECT_TRUE(v == 0 || v == 0xF800) << v;
            red += v == 0xF800;
        }
    // The 8 by 8 image holds the whole glyph, so the red pixels must match the set bits one for
    // one.
    EXPECT_EQ(red, set_bits);
    image_destroy(image16);
}

}  // namespace
