// Reading cells back, line input, pages and the graphics view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#include "screen_test_support.h"

namespace {

// Checks what the screen gives back, as cells and typed lines, and which page or part of a page
// the view, copy and select calls touch. Line input is driven by this queue: a test fills it, open
// installs next_scripted_key as the key_wait hook, and the line readers take their keys from
// there. The queue and the screen are shared by all tests here, so SetUp resets both. The queue
// must be filled before a reader is called.
std::deque<int32_t> scripted_keys;
// Hands out the keys in order. Once they are used up it answers with Enter (13), which ends the
// line, so a reader that asks for too many keys finishes instead of taking the front of an empty
// deque.
int32_t next_scripted_key() {
    if (scripted_keys.empty()) return 13;
    int32_t k = scripted_keys.front();
    scripted_keys.pop_front();
    return k;
}

class ScreenViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_screen_state();
        set_rezav("null");
        scripted_keys.clear();
    }
    void TearDown() override { reset_screen_state(); }
    void open(int32_t w, int32_t h, int32_t depth = 32, int32_t pages = 1) {
        ASSERT_EQ(screen_res(w, h, depth, pages, 0, 0), 0);
        // Set again on each open, so tests that open several screens in a row keep reading the
        // scripted keys.
        console_hooks().key_wait = next_scripted_key;
    }
};

// Flag 0 reads the character, 1 the foreground and 2 the background. With palette depths both
// colour flags give one packed attribute: 4 * 256 + 3 = 1027 at 8 bits and 4 * 16 + 3 = 67 at 4
// bits. At 16 bits the colours come back in 32-bit form.
TEST_F(ScreenViewTest, ReadCell) {
    struct Case {
        int32_t depth;
        uint32_t fg, bg;
        uint32_t flag1, flag2;
    } cases[] = {
        {32, 0xFF102030u, 0x80405060u, 0xFF102030u, 0x80405060u},
        {16, 0xFFFF0000u, 0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu},
        {8, 3, 4, 4 * 256 + 3, 4 * 256 + 3},
        {4, 3, 4, 4 * 16 + 3, 4 * 16 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        open(64, 32, c.depth);
        set_color(c.fg, c.bg, 0);
        screen_print("A", 1, 0);
        EXPECT_EQ(screen_read_cell(1, 1, 0), 65u);
        EXPECT_EQ(screen_read_cell(1, 1, 1), c.flag1);
        EXPECT_EQ(screen_read_cell(1, 1, 2), c.flag2);
        EXPECT_EQ(screen_read_cell(2, 1, 0), 32u);
        // The column comes first and both count from 1, so (8, 4) is the last cell of this 8 x 4
        // screen.
        EXPECT_EQ(console_hooks().cell_read(8, 4, 0), 32u);
        // Each pair is just past an edge or below 1. Such a read gives 0, which can be told from
        // the 32 of a blank cell.
        const int32_t outside[][2] = {{0, 1}, {1, 0}, {9, 1}, {1, 5}, {-1, -1}};
        for (const auto& o : outside) EXPECT_EQ(screen_read_cell(o[0], o[1], 0), 0u);
    }
    screen_close();
    EXPECT_EQ(screen_read_cell(1, 1, 0), 0u);
}

// The size includes the terminating zero, and Enter is stored as \r if there is room. With size 4,
// the keys 1 2 3 4 keep 123: the 4 is dropped, no \r fits, and cell 3 is left holding 0xDB. With 1
// 2 and Enter the four bytes are exactly used.
TEST_F(ScreenViewTest, ReadLineEditsAndEchoes) {
    struct Case {
        const char* name;
        std::deque<int32_t> keys;
        int32_t size;
        std::string want;
        std::string shown;  // cells of row 0 afterwards
    } cases[] = {
        {"plain", {'H', 'i', 13}, 16, "Hi\r", "Hi      "},
        {"backspace", {'a', 'b', 8, 'c', 13}, 16, "ac\r", "ac      "},
        {"backspace on empty", {8, 8, 'x', 13}, 16, "x\r", "x       "},
        {"ignored keys", {7, extended_key(0x48), 'k', 13}, 16, "k\r", "k       "},
        {"full buffer", {'1', '2', '3', '4', 13}, 4, "123", "123\xDB    "},
        {"enter fits", {'1', '2', 13}, 4, "12\r", "12      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(64, 16);
        scripted_keys = c.keys;
        char buffer[32];
        // Filled with a non-zero byte so that the end of the string must come from the terminator
        // the reader writes.
        std::memset(buffer, 0x55, sizeof(buffer));
        screen_read_line(buffer, c.size);
        EXPECT_EQ(std::string(buffer), c.want);
        std::string shown;
        for (int col = 0; col < 8; ++col) shown += static_cast<char>(cell(0, col, 0).ch);
        EXPECT_EQ(shown, c.shown);
        // Keys that are ignored or do not fit must still be taken from the queue.
        EXPECT_TRUE(scripted_keys.empty());
    }
}

TEST_F(ScreenViewTest, ReadLineStepsBackOverARowStart) {
    open(32, 16);  // 4 x 2 cells
    // The letters a to d fill row 0 and e starts row 1. The first backspace removes e, the second
    // has to go back to the last column of row 0 to remove d.
    scripted_keys = {'a', 'b', 'c', 'd', 'e', 8, 8, 13};
    char buffer[16];
    screen_read_line(buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer), "abc\r");
    EXPECT_EQ(cell(0, 3, 0).ch, ' ');
    EXPECT_EQ(cell(0, 0, 1).ch, ' ');
}

// The prompt variant replaces the old contents of the destination and, unlike screen_read_line,
// leaves out the closing \r.
TEST_F(ScreenViewTest, PromptLine) {
    open(128, 16);
    scripted_keys = {'o', 'k', 8, 'x', 13};
    std::string prompt = "Name", dest = "old";
    EXPECT_EQ(screen_prompt_line(&prompt, &dest, 0, 0, 1, 1), 0);
    EXPECT_EQ(dest, "ox");
    std::string shown;
    for (int col = 0; col < 8; ++col) shown += static_cast<char>(cell(0, col, 0).ch);
    EXPECT_EQ(shown, "Name? ox");
    EXPECT_EQ(current_screen->cursor_row, 1);  // the line break
    EXPECT_EQ(current_screen->cursor_col, 0);

    scripted_keys = {'a', 'b', 'c', 13};
    std::u16string wide;
    // There is no prompt here, so the prompt pointer may be null. With 2 as the third argument,
    // three typed letters give a result of two.
    EXPECT_EQ(screen_prompt_line_wide(nullptr, &wide, 2, 1, 0, 0), 0);
    EXPECT_EQ(wide, u"ab");
    EXPECT_EQ(current_screen->cursor_row, 1);
}

// page_select takes the work page, then the visible page, and returns the previous pair as visible
// * 256 + work. A single -1 keeps that half, while -1 for both goes back to page 0 for both.
TEST_F(ScreenViewTest, PageSelect) {
    open(16, 8, 32, 3);
    ScreenMode* s = current_screen;
    DrawContext* ctx = get_draw_context();
    std::memset(s->dirty_lines, 0, 8);
    EXPECT_EQ(page_select(1, 2), 0);
    EXPECT_EQ(ctx->work_page, 1);
    EXPECT_EQ(s->visible_page, 2);
    EXPECT_EQ(s->visible_pixels, s->pages[2]);
    // The row pointers of the context must follow the work page, or drawing would still go to the
    // page selected before.
    EXPECT_EQ(ctx->lines[5], s->pages[1] + 5 * s->pitch);
    // Showing another page changes the whole picture, so each row has to be marked.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(s->dirty_lines[y], 1);
    EXPECT_EQ(page_select(3, -1), 2 * 256 + 1);  // out of range: that half is not done
    EXPECT_EQ(ctx->work_page, 1);
    // The result is still 2 * 256 + 1 = 513, which shows that the call before it changed neither
    // page.
    EXPECT_EQ(page_select(-1, 7), 2 * 256 + 1);
    EXPECT_EQ(s->visible_page, 2);
    EXPECT_EQ(page_select(-1, -1), 2 * 256 + 1);
    EXPECT_EQ(ctx->work_page, 0);
    EXPECT_EQ(s->visible_page, 0);
    EXPECT_EQ(ctx->lines[0], s->pages[0]);

    // Printing on a hidden page marks nothing.
    page_select(2, 0);
    std::memset(s->dirty_lines, 0, 8);
    // Work page 2 is hidden behind visible page 0, so the text is stored in page 2 and there is
    // nothing to redraw.
    screen_print("x", 1, 0);
    EXPECT_EQ(cell(2, 0, 0).ch, 'x');
    EXPECT_EQ(cell(0, 0, 0).ch, 32);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(s->dirty_lines[y], 0);

    open(16, 8);
    EXPECT_EQ(page_select(-1, -1), 0);
    EXPECT_EQ(current_screen->visible_page, 0);
    screen_close();
    // With no screen open the result is -1, which no valid pair of pages can give.
    EXPECT_EQ(page_select(0, 0), -1);
}

// The graphics view limits the pixels that are copied but not the text cells, so afterwards page 0
// holds the cells of the whole text and the pixels of its middle part.
TEST_F(ScreenViewTest, PageCopy) {
    open(32, 16, 32, 2);
    ScreenMode* s = current_screen;
    // Work page 1 with page 0 left visible gives page_copy two different pages for its -1
    // defaults.
    page_select(1, -1);
    screen_color(0xFF00FF00u, 0xFF0000FFu, 0);
    screen_print("Copy", 4, 0);
    set_view(8, 0, 23, 7, 0, 0, 0xC0000000u);  // copy only this part
    std::memset(s->dirty_lines, 0, 16);
    EXPECT_EQ(page_copy(-1, -1), 0);  // work page 1 onto the visible page 0
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            bool inside = x >= 8 && x <= 23 && y <= 7;
            EXPECT_EQ(page_pixel(0, x, y), inside ? page_pixel(1, x, y) : 0xFF000000u)
                << x << "," << y;
        }
    EXPECT_EQ(cell(0, 0, 0).ch, 'C');  // every text cell is copied
    EXPECT_EQ(cell(0, 3, 0).fg, 0xFF00FF00u);
    // The copy goes onto the visible page, so the rows it touched, 0 to 7, are marked and the
    // others are not.
    for (int y = 0; y < 16; ++y) EXPECT_EQ(s->dirty_lines[y], y <= 7 ? 1 : 0) << y;
    EXPECT_EQ(s->lock_depth, 0);

    // Copying a page onto itself is accepted. A page number outside 0 to 1, or a closed screen,
    // returns 1 instead.
    EXPECT_EQ(page_copy(0, 0), 0);
    EXPECT_EQ(page_copy(2, 0), 1);
    EXPECT_EQ(error_number(), 1);
    EXPECT_EQ(page_copy(0, 5), 1);
    screen_close();
    EXPECT_EQ(page_copy(0, 0), 1);
}

TEST_F(ScreenViewTest, SetViewOutlineFillAndRemoval) {
    open(32, 16);
    DrawContext* ctx = get_draw_context();
    const uint32_t border = 0xFFFF0000u, fill = 0xFF00FF00u;
    // The corners are sorted to (4, 3) and (20, 10). Both ends belong to the view, hence 20 - 4 +
    // 1 = 17 wide and 10 - 3 + 1 = 8 high.
    set_view(20, 10, 4, 3, fill, border, 0);  // corners in any order
    EXPECT_TRUE(ctx->flags & CTX_VIEW);
    EXPECT_FALSE(ctx->flags & CTX_VIEW_SCREEN);
    EXPECT_EQ(ctx->view_x, 4);
    EXPECT_EQ(ctx->view_y, 3);
    EXPECT_EQ(ctx->view_w, 17);
    EXPECT_EQ(ctx->view_h, 8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            bool in = x >= 4 && x <= 20 && y >= 3 && y <= 10;
            // The outline lies one pixel outside the view, on columns 3 and 21 and rows 2 and 11,
            // so it takes no room from the view itself.
            bool edge = !in && x >= 3 && x <= 21 && y >= 2 && y <= 11;
            uint32_t want = in ? fill : edge ? border : 0xFF000000u;
            ASSERT_EQ(page_pixel(0, x, y), want) << x << "," << y;
        }
    EXPECT_EQ(ctx->bg_color, 0xFF000000u);  // the fill stood in only for the clear
    int32_t ix, iy;
    // Coordinates are relative to the view here: (1, 1) plus the origin (4, 3) gives (5, 4).
    map_point(ctx, 1, 1, &ix, &iy);
    EXPECT_EQ(ix, 5);
    EXPECT_EQ(iy, 4);

    // Screen-absolute coordinates, clamped corners, no border and no fill.
    set_view(-5, -5, 40, 6, fill, border, 0xC0000001u);
    EXPECT_TRUE(ctx->flags & CTX_VIEW_SCREEN);
    EXPECT_EQ(ctx->view_x, 0);
    EXPECT_EQ(ctx->view_y, 0);
    EXPECT_EQ(ctx->view_w, 32);
    EXPECT_EQ(ctx->view_h, 7);
    map_point(ctx, 1, 1, &ix, &iy);
    EXPECT_EQ(ix, 1);

    // Entirely off the screen: nothing changes.
    set_view(40, 0, 50, 5, fill, border, 0);
    // The height of 7 from the call before is still in place.
    EXPECT_EQ(ctx->view_h, 7);
    EXPECT_EQ(page_pixel(0, 31, 0), 0xFF000000u);

    // This value in all four corners removes the view, and the view fields go back to the full
    // page so that code using them needs no special case.
    set_view(-32768, -32768, -32768, -32768, 0, 0, 0);
    EXPECT_FALSE(ctx->flags & CTX_VIEW);
    EXPECT_EQ(ctx->view_x, 0);
    EXPECT_EQ(ctx->view_y, 0);
    EXPECT_EQ(ctx->view_w, 32);
    EXPECT_EQ(ctx->view_h, 16);
    EXPECT_EQ(current_screen->lock_depth, 0);
}

// Far corners: the outline is clipped to the page before it is walked, and no
// corner arithmetic overflows (the edges of a corner at INT32_MIN still show).
TEST_F(ScreenViewTest, SetViewWithFarCorners) {
    const uint32_t border = 0xFFFF0000u, black = 0xFF000000u;
    struct Case {
        const char* what;
        int32_t x1, y1, x2, y2;
        // One pixel beyond each corner, but held at the limits of int32_t: a left corner at
        // INT32_MIN stays there, and INT32_MAX - 1 becomes INT32_MAX.
        int32_t left, top, right, bottom;  // the outline, in page coordinates
    } cases[] = {
        {"left at INT32_MIN", INT32_MIN, 5, 20, 10, INT32_MIN, 4, 21, 11},
        {"top at INT32_MIN", 3, INT32_MIN, 9, 8, 2, INT32_MIN, 10, 9},
        {"right at INT32_MAX - 1", 5, 5, INT32_MAX - 1, 9, 4, 4, INT32_MAX, 10},
        {"bottom at INT32_MAX", 5, 5, 9, INT32_MAX, 4, 4, 10, INT32_MAX},
        {"all far", INT32_MIN, INT32_MIN + 1, INT32_MAX, 2000000000, INT32_MIN, INT32_MIN, INT32_MAX,
         2000000001},
        {"near 2e9", -2000000000, -2000000000, 2000000000, 2000000000, -2000000001, -2000000001,
         2000000001, 2000000001},
    };
    for (const Case& c : cases) {
        open(32, 16);
        DrawContext* ctx = get_draw_context();
        // This flag bit leaves out the fill but not the outline, so the inside of the view stays
        // black.
        set_view(c.x1, c.y1, c.x2, c.y2, 0, border, 0x80000000u);
        for (int64_t y = 0; y < 16; ++y)
            for (int64_t x = 0; x < 32; ++x) {
                // The whole outline is compared with each page pixel, so parts off the page drop
                // out. For the first case, rows 4 and 11 show from x = 0 to 21 and column 21 joins
                // them, while the left edge is not visible.
                const bool on_row = (y == c.top || y == c.bottom) && x >= c.left && x <= c.right;
                // The corner pixels already belong to the rows, so the columns leave them out.
                const bool on_column = (x == c.left || x == c.right) && y > c.top && y < c.bottom;
                ASSERT_EQ(page_pixel(0, static_cast<int>(x), static_cast<int>(y)),
                          on_row || on_column ? border : black)
                    << c.what << " at " << x << "," << y;
            }
        // The view is the corners clamped to the screen.
        EXPECT_EQ(ctx->view_x, std::clamp(c.x1, 0, 31)) << c.what;
        EXPECT_EQ(ctx->view_y, std::clamp(c.y1, 0, 15)) << c.what;
        // For the first case the corners clamp to 0 and 20, so the width is 21.
        EXPECT_EQ(ctx->view_w, std::clamp(c.x2, 0, 31) - std::clamp(c.x1, 0, 31) + 1) << c.what;
        EXPECT_EQ(ctx->view_h, std::clamp(c.y2, 0, 15) - std::clamp(c.y1, 0, 15) + 1) << c.what;
        EXPECT_EQ(current_screen->lock_depth, 0);
        screen_close();
    }
}

}  // namespace
