// Text on the graphics screen: glyph drawing, the wrap rule, scrolling, the
// 255 byte, clearing, colours, the cursor and the text cells.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#include "screen_test_support.h"

namespace {

// Prints text, moves the cursor, sets colours and clears, then compares the result with the pixels
// of page 0, the stored text cells and the cursor fields. All of it works on one shared screen,
// reached through current_screen and the draw context, so the fixture resets that state before and
// after each test. A test has to call open before it prints or reads current_screen. Columns and
// rows given to screen_locate and set_view_print count from 1, while the cursor fields and cell
// count from 0.
class ScreenTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_screen_state();
        set_rezav("null");
    }
    void TearDown() override { reset_screen_state(); }

    // Opens a screen with one page. A failed ASSERT leaves just this helper, so the test body
    // would still run on after a failed open.
    void open(int32_t w, int32_t h, int32_t depth = 32) {
        ASSERT_EQ(screen_res(w, h, depth, 1, 0, 0), 0);
    }
    // Hands over an explicit length with flags 0, so no line break is added and the cursor stays
    // behind the last character printed.
    static void print(const std::string& t) {
        screen_print(t.data(), static_cast<int32_t>(t.size()), 0);
    }
};

// True when the 8x8 cell (col, row) shows glyph `code` in fg on bg.
bool cell_shows(int32_t col, int32_t row, uint8_t code, uint32_t fg, uint32_t bg) {
    // A glyph takes 8 bytes, one per pixel row from the top, so glyph `code` starts at byte code *
    // 8.
    const uint8_t* glyph = builtin_fonts[0].glyphs + code * 8;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            // Bit 0 is the leftmost pixel: a row byte of 0x01 lights x = 0 and leaves the other
            // seven pixels in bg.
            uint32_t want = (glyph[y] >> x) & 1 ? fg : bg;
            if (page_pixel(0, col * 8 + x, row * 8 + y) != want) return false;
        }
    return true;
}

// Checks full-width rows of page 0 from first up to but not including end, so (24, 32) covers rows
// 24 to 31. An empty range yields true.
bool pixel_rows_are(int32_t first, int32_t end, uint32_t colour) {
    for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < current_screen->width; ++x)
            if (page_pixel(0, x, y) != colour) return false;
    return true;
}

TEST_F(ScreenTextTest, PrintsGlyphsWhiteOnBlack) {
    open(800, 600);
    // One byte per pixel row. Zeroing them means the marks checked below come from the print and
    // not from opening the screen.
    std::memset(current_screen->dirty_lines, 0, 600);
    const std::string text = "Load : glyphs.bmp";
    print(text + "\r\n");
    for (size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(cell_shows(static_cast<int32_t>(i), 0, static_cast<uint8_t>(text[i]),
                               0xFFFFFFFFu, 0xFF000000u));
        EXPECT_EQ(cell(0, static_cast<int32_t>(i), 0).ch, static_cast<uint8_t>(text[i]));
        EXPECT_EQ(cell(0, static_cast<int32_t>(i), 0).fg, 0xFFFFFFFFu);
        EXPECT_EQ(cell(0, static_cast<int32_t>(i), 0).bg, 0xFF000000u);
    }
    // The glyphs are not all blank, so the check above saw set bits.
    EXPECT_FALSE(cell_shows(0, 0, ' ', 0xFFFFFFFFu, 0xFF000000u));
    EXPECT_TRUE(pixel_rows_are(8, 600, 0xFF000000u));
    EXPECT_EQ(current_screen->cursor_col, 0);
    EXPECT_EQ(current_screen->cursor_row, 1);
    // Text row 0 covers pixel rows 0 to 7. Rows 8 and 9 must stay unmarked although the line break
    // moved the cursor to text row 1.
    for (int y = 0; y < 10; ++y) EXPECT_EQ(current_screen->dirty_lines[y], y < 8 ? 1 : 0) << y;
    // The depth is back at 0 once each lock taken while drawing has been released.
    EXPECT_EQ(current_screen->lock_depth, 0);
}

// Filling the last cell must not scroll by itself. The screen has 800 / 8 = 100 columns and 600 /
// 8 = 75 rows, so 100 letters from (75, 1) end exactly in the bottom right cell, and the wrap is
// kept as a flag until more text arrives.
TEST_F(ScreenTextTest, FullLastRowWaitsThenScrolls) {
    open(800, 600);
    screen_locate(74, 1, 0);
    print("upper");
    screen_locate(75, 1, 0);
    print(std::string(100, 'A'));
    EXPECT_EQ(current_screen->cursor_col, 99);
    EXPECT_EQ(current_screen->cursor_row, 74);
    EXPECT_TRUE(current_screen->flags & SCREEN_WRAP_PENDING);
    EXPECT_TRUE(cell_shows(0, 73, 'u', 0xFFFFFFFFu, 0xFF000000u));  // nothing scrolled yet
    EXPECT_TRUE(cell_shows(99, 74, 'A', 0xFFFFFFFFu, 0xFF000000u));

    // The pending wrap is settled before the letter is drawn: the page scrolls, the cursor goes to
    // column 0 of row 74, B lands there and the cursor ends at column 1.
    print("B");
    EXPECT_FALSE(current_screen->flags & SCREEN_WRAP_PENDING);
    EXPECT_EQ(current_screen->cursor_col, 1);
    EXPECT_EQ(current_screen->cursor_row, 74);
    // Everything moved up by one text row: 8 pixel rows.
    EXPECT_TRUE(cell_shows(0, 72, 'u', 0xFFFFFFFFu, 0xFF000000u));
    EXPECT_TRUE(cell_shows(99, 73, 'A', 0xFFFFFFFFu, 0xFF000000u));
    EXPECT_TRUE(cell_shows(0, 74, 'B', 0xFFFFFFFFu, 0xFF000000u));
    EXPECT_TRUE(cell_shows(1, 74, ' ', 0xFFFFFFFFu, 0xFF000000u));
    // The text cells have to scroll together with the pixels, or reading a cell back would
    // disagree with what is shown.
    EXPECT_EQ(cell(0, 0, 72).ch, 'u');
    EXPECT_EQ(cell(0, 50, 73).ch, 'A');
    EXPECT_EQ(cell(0, 0, 74).ch, 'B');
    EXPECT_EQ(cell(0, 1, 74).ch, 32);
}

// Unlike a full row, an explicit line break on the last row does not wait for the next character.
TEST_F(ScreenTextTest, LineBreakOnLastRowScrollsAtOnce) {
    open(64, 32);  // 8 x 4 cells
    // Set before printing so that the row scrolled in can be told from a black one: it must take
    // the current background.
    screen_color(0xFF00FF00u, 0xFF0000FFu, 0);
    // Letters a to d fill rows 0 to 3. The fourth line break scrolls once, which leaves b, c and d
    // on rows 0 to 2 and an empty row 3.
    print("a\r\nb\r\nc\r\nd\r\n");
    EXPECT_EQ(current_screen->cursor_row, 3);
    EXPECT_EQ(current_screen->cursor_col, 0);
    EXPECT_TRUE(cell_shows(0, 0, 'b', 0xFF00FF00u, 0xFF0000FFu));
    EXPECT_TRUE(cell_shows(0, 2, 'd', 0xFF00FF00u, 0xFF0000FFu));
    EXPECT_TRUE(pixel_rows_are(24, 32, 0xFF0000FFu));
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(cell(0, c, 3).ch, 32);
        EXPECT_EQ(cell(0, c, 3).fg, 0xFF00FF00u);
        EXPECT_EQ(cell(0, c, 3).bg, 0xFF0000FFu);
    }
}

TEST_F(ScreenTextTest, PrintRegionBoundsScrolling) {
    open(64, 48);  // 8 x 6 cells
    print("top\r\n");
    // The result packs the region as top + bottom * 65536, here 3 + 262144 = 262147. The region is
    // rows 2 and 3 counted from 0, and the cursor moves to its first row.
    ASSERT_EQ(set_view_print(3, 4, true), 3 + 4 * 65536);
    EXPECT_EQ(current_screen->cursor_row, 2);
    // x goes to row 2 and y to row 3. The next line break scrolls these two rows alone, so x is
    // lost, y moves to row 2 and z is drawn on row 3.
    print("x\r\ny\r\nz");
    EXPECT_TRUE(cell_shows(0, 0, 't', 0xFFFFFFFFu, 0xFF000000u));  // outside the region
    EXPECT_TRUE(cell_shows(0, 2, 'y', 0xFFFFFFFFu, 0xFF000000u));
    EXPECT_TRUE(cell_shows(0, 3, 'z', 0xFFFFFFFFu, 0xFF000000u));
    EXPECT_TRUE(pixel_rows_are(32, 48, 0xFF000000u));
}

// A print of the single byte 255 acts as an underline: it recolours the lowest pixel row and
// leaves the rest of the glyph beneath it, yet the cell still records 255 and the new colour.
TEST_F(ScreenTextTest, Byte255) {
    open(64, 16);
    screen_color(0xFFFF0000u, 0xFF000000u, 0);
    print("X");
    screen_locate(1, 1, 0);
    screen_color(0xFF00FF00u, 0xFF000000u, 0);
    print("\xFF");
    // Only the bottom pixel row of the cell changes.
    const uint8_t* x = builtin_fonts[0].glyphs + 'X' * 8;
    // Rows 0 to 6 must still show the red X, although the current foreground is green by now.
    for (int y = 0; y < 7; ++y)
        for (int px = 0; px < 8; ++px)
            EXPECT_EQ(page_pixel(0, px, y), (x[y] >> px) & 1 ? 0xFFFF0000u : 0xFF000000u);
    for (int px = 0; px < 8; ++px) EXPECT_EQ(page_pixel(0, px, 7), 0xFF00FF00u);
    EXPECT_EQ(cell(0, 0, 0).ch, 255);
    EXPECT_EQ(cell(0, 0, 0).fg, 0xFF00FF00u);
    EXPECT_EQ(current_screen->cursor_col, 1);

    // Inside a longer run it is an ordinary glyph cell.
    screen_locate(2, 1, 0);
    print("\xFF\xFF");
    EXPECT_TRUE(cell_shows(0, 1, 255, 0xFF00FF00u, 0xFF000000u));
    EXPECT_TRUE(cell_shows(1, 1, 255, 0xFF00FF00u, 0xFF000000u));
}

TEST_F(ScreenTextTest, TabsAndWidePrint) {
    open(160, 16);
    // The tab moves from column 3 to the next multiple of 8, so the bar lands in column 8 and the
    // cursor ends at 9.
    print("abc\t|");
    EXPECT_EQ(cell(0, 8, 0).ch, '|');
    EXPECT_EQ(cell(0, 5, 0).ch, 32);
    EXPECT_EQ(current_screen->cursor_col, 9);
    const uint16_t wide[] = {'W', 'i', '!'};
    // Wide text continues at the same cursor: 9 + 3 units = 12. A length of 0 leaves it where it
    // was.
    screen_print_wide(wide, 3, 0);
    EXPECT_EQ(cell(0, 9, 0).ch, 'W');
    EXPECT_EQ(cell(0, 10, 0).ch, 'i');
    EXPECT_EQ(current_screen->cursor_col, 12);
    screen_print_wide(wide, 0, 0);
    EXPECT_EQ(current_screen->cursor_col, 12);
}

// Runs each clear mode against the same inked and printed 4 x 4 screen. The default mode clears
// the view if one is set, else a reduced print region, else the whole page.
TEST_F(ScreenTextTest, ClearModes) {
    struct Case {
        const char* name;
        int32_t mode;
        bool view;          // a graphics view (8,8)-(23,15) is set
        int32_t region[2];  // view print rows, 1-based
        // Which pixels become the background: whole page, the view, or region rows
        char area;          // 'p' page, 'v' view, 'r' region rows
        // Separate from the area, because clearing a graphics view changes pixels but leaves both
        // the text cells and the cursor alone.
        bool cells_blank_all, cursor_moves;
    } cases[] = {
        {"default full", CLEAR_DEFAULT, false, {1, 4}, 'p', true, true},
        {"default view", CLEAR_DEFAULT, true, {1, 4}, 'v', false, false},
        {"default region", CLEAR_DEFAULT, false, {2, 3}, 'r', false, true},
        {"mode 0", 0, true, {2, 3}, 'p', true, true},
        {"mode 1", 1, true, {1, 4}, 'v', false, false},
        {"mode 7 acts as 1", 7, true, {1, 4}, 'v', false, false},
        {"mode 2", 2, false, {2, 3}, 'r', false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(32, 32);  // 4 x 4 cells
        const uint32_t ink = 0xFF123456u;
        DrawContext* ctx = get_draw_context();
        // The stride of 128 bytes is 32 pixels of 4 bytes each. The ink differs from the clear
        // colour, so an untouched pixel cannot pass for a cleared one.
        for (int y = 0; y < 32; ++y) ctx->fill_pixels(current_screen->pages[0] + y * 128, ink, 32);
        // Each print fills one row and leaves a pending wrap that the next one settles. Four
        // prints fill the screen without scrolling, which puts an x in column 1 of each row.
        for (int r = 0; r < 4; ++r) print("wxyz");
        // These flags suppress the fill and the outline, so setting the view leaves the pixels as
        // they are before the clear is tested.
        if (c.view) set_view(8, 8, 23, 15, 0, 0, 0xC0000000u);
        set_view_print(c.region[0], c.region[1], false);
        // Row 3 and column 2 counted from 0 are what the cursor must keep in the cases where the
        // clear does not move it.
        screen_locate(4, 3, 0);
        std::memset(current_screen->dirty_lines, 0, 32);
        // Flag 1 keeps the foreground, so the black given for it is ignored and just the
        // background changes.
        screen_color(0, 0xFF0000FFu, 1);
        screen_clear(c.mode);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                bool inside = c.area == 'p' ||
                              (c.area == 'v' && x >= 8 && x <= 23 && y >= 8 && y <= 15) ||
                              (c.area == 'r' && y >= (c.region[0] - 1) * 8 && y < c.region[1] * 8);
                if (inside) {
                    ASSERT_EQ(page_pixel(0, x, y), 0xFF0000FFu) << x << "," << y;
                    ASSERT_EQ(current_screen->dirty_lines[y], 1) << y;
                } else {
                    // Outside the area a pixel may belong to a glyph, so the test asks that it is
                    // not the clear colour rather than for one exact value.
                    ASSERT_NE(page_pixel(0, x, y), 0xFF0000FFu) << x << "," << y;
                }
            }
        for (int r = 0; r < 4; ++r) {
            bool blank = c.cells_blank_all || (c.area == 'r' && r >= c.region[0] - 1 && r < c.region[1]);
            EXPECT_EQ(cell(0, 1, r).ch, blank ? 32 : 'x') << r;
            if (blank) {
                EXPECT_EQ(cell(0, 1, r).bg, 0xFF0000FFu);
            }
        }
        // A moved cursor goes to the top of the print region even if the whole page was cleared:
        // mode 0 with region 2 to 3 gives row 1, not row 0.
        int32_t want_row = c.cursor_moves ? c.region[0] - 1 : 3;
        EXPECT_EQ(current_screen->cursor_row, want_row);
        EXPECT_EQ(current_screen->cursor_col, c.cursor_moves ? 0 : 2);
        if (c.area != 'r') {
            // The centre of the view: (8 + 16 / 2, 8 + 8 / 2) when set, else of the page.
            int32_t cx = 16;
            // With the view set the y centre is 8 + 8 / 2 = 12. Mode 0 clears the whole page but
            // still uses the centre of the view.
            int32_t cy = c.view ? 12 : 16;
            EXPECT_FLOAT_EQ(ctx->last_x, static_cast<float>(cx));
            EXPECT_FLOAT_EQ(ctx->last_y, static_cast<float>(cy));
        }
        EXPECT_EQ(current_screen->lock_depth, 0);
    }
}

// set_color returns the colour in force before the call, and the steps of a case build on each
// other. Flag 1 keeps the foreground, 2 keeps the background and 3 keeps both. At 16 bits the
// context stores 5-6-5 values, so 0xFFFF0000 becomes 0xF800 but is returned in its 32-bit form. At
// 8 bits the result is background * 65536 + foreground, and 0x1FF is cut to 0xFF.
TEST_F(ScreenTextTest, SetColorResults) {
    struct Step {
        uint32_t fg, bg;
        int32_t flags;
        uint32_t result, want_fg, want_bg;
    };
    struct Case {
        int32_t depth;
        std::vector<Step> steps;
    } cases[] = {
        {32, {{0xFFFFFFFFu, 0xFF000000u, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u},
              {0x80112233u, 0, 2, 0xFFFFFFFFu, 0x80112233u, 0xFF000000u},
              {0, 0x00445566u, 1, 0x80112233u, 0x80112233u, 0x00445566u}}},
        {16, {{0xFFFF0000u, 0xFF0000FFu, 0, 0xFFFFFFFFu, 0xF800, 0x001F},
              {0xFF00FF00u, 0, 2, 0xFFFF0000u, 0x07E0, 0x001F},
              {0xFF808080u, 0, 3, 0xFF00FF00u, 0x07E0, 0x001F}}},
        {8, {{3, 4, 0, 15, 3, 4}, {0x1FF, 0, 2, 4 * 65536 + 3, 0xFF, 4}, {0, 0, 3, 4 * 65536 + 255, 0xFF, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        // Opening again gives each depth its starting colours, on which the first result of each
        // case depends.
        open(16, 8, c.depth);
        DrawContext* ctx = get_draw_context();
        for (const Step& s : c.steps) {
            EXPECT_EQ(set_color(s.fg, s.bg, s.flags), s.result);
            EXPECT_EQ(ctx->fg_color, s.want_fg);
            EXPECT_EQ(ctx->bg_color, s.want_bg);
        }
    }
}

TEST_F(ScreenTextTest, LocateAndCursorReaders) {
    open(800, 600);
    // The return value is the new position counted from 1, as row * 256 + column: 3 * 256 + 5 =
    // 773.
    EXPECT_EQ(screen_locate(3, 5, 0), (2 * 256 + 4) + 257);
    EXPECT_EQ(current_screen->cursor_row, 2);
    EXPECT_EQ(current_screen->cursor_col, 4);
    EXPECT_EQ(screen_locate(0, 0, 0), (2 * 256 + 4) + 257);  // 0 keeps both
    EXPECT_EQ(screen_locate(0, 100, 0), (2 * 256 + 99) + 257);
    // A column of -1 is out of range and leaves column 99 in place, just as 0 does.
    EXPECT_EQ(screen_locate(75, -1, 0), (74 * 256 + 99) + 257);
    ConsoleHooks& h = console_hooks();
    EXPECT_EQ(h.cursor_column(), 100);
    EXPECT_EQ(h.cursor_row(), 75);
    int32_t col = 0, row = 0;
    h.cursor_both(&col, &row);
    EXPECT_EQ(col, 100);
    EXPECT_EQ(row, 75);
    // Both output pointers may be null.
    h.cursor_both(nullptr, nullptr);
    // Locating clears a pending wrap.
    screen_locate(75, 1, 0);
    screen_print(std::string(100, 'q').data(), 100, 0);
    ASSERT_TRUE(current_screen->flags & SCREEN_WRAP_PENDING);
    screen_locate(1, 1, 0);
    EXPECT_FALSE(current_screen->flags & SCREEN_WRAP_PENDING);
}

// The screen has two rows of 8 cells, so eight letters on row 2 leave a wrap pending. An empty
// print leaves it pending unless flag 8 is given. With the flag the page scrolls and the cursor
// goes to column 0 of the last row.
TEST_F(ScreenTextTest, EmptyPrintWithFlag8SettlesWrap) {
    open(64, 16);
    screen_locate(2, 1, 0);
    print(std::string(8, 'k'));
    ASSERT_TRUE(current_screen->flags & SCREEN_WRAP_PENDING);
    screen_print("", 0, 0);  // nothing happens
    EXPECT_TRUE(current_screen->flags & SCREEN_WRAP_PENDING);
    screen_print("", 0, 8);
    EXPECT_FALSE(current_screen->flags & SCREEN_WRAP_PENDING);
    EXPECT_EQ(current_screen->cursor_row, 1);
    EXPECT_EQ(current_screen->cursor_col, 0);
    EXPECT_EQ(cell(0, 0, 0).ch, 'k');  // scrolled up
}

TEST_F(ScreenTextTest, ConsoleCallsReachTheScreen) {
    open(128, 32);
    // The last argument of 1 ends the text with a line break, which is why the cursor is on row 1
    // afterwards.
    console_print(0, "Hi", 1);
    EXPECT_EQ(cell(0, 0, 0).ch, 'H');
    EXPECT_EQ(cell(0, 1, 0).ch, 'i');
    EXPECT_EQ(current_screen->cursor_row, 1);
    EXPECT_EQ(set_color(0xFFFFFFFFu, 0xFF000000u, 0), 0xFFFFFFFFu);
    clear_screen(CLEAR_DEFAULT);
    EXPECT_EQ(cell(0, 0, 0).ch, 32);
}

TEST_F(ScreenTextTest, ScreenWithoutTextRowsDrawsNothing) {
    // 4 pixel rows hold no 8x8 cell; the print region still reads 25 rows.
    open(16, 4);
    EXPECT_EQ(current_screen->text_rows, 0);
    print("zz\r\nyy\r\n");
    // The region rows lie beyond the 4 pixel rows of the page, so both the print and this clear
    // must stop at the page's real size and still release their locks.
    screen_clear(2);
    EXPECT_TRUE(pixel_rows_are(0, 4, 0xFF000000u));
    EXPECT_EQ(current_screen->lock_depth, 0);
}

}  // namespace
