// The line discipline through a recording surface: a grid of cells that
// put_run writes into and scroll_region moves up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/text_flow.h"

namespace {

// Feeds short strings to flow_text and checks where the cursor stops, which byte runs come out and
// which scrolls are asked for. A test builds a Surface with make, moves its cursor if needed and
// passes text through flow, which ties the Surface to its TextFlow just before the call. The
// callbacks get back to the Surface through the user pointer and log what they receive besides
// changing the grid, so both the split into runs and the final picture can be checked. The bell is
// a global hook, so the fixture swaps it around each test.
struct Surface {
    int32_t cols, rows;
    std::vector<std::string> grid;
    std::vector<std::string> runs;  // each put_run's bytes
    std::vector<int32_t> scrolls;   // rows of each scroll
    TextFlow flow{};
};

int32_t bells = 0;
void count_bell() { ++bells; }

Surface* surface_of(TextFlow* f) { return static_cast<Surface*>(f->user); }

// Painting is clipped to the grid but runs gets the whole run, so a 1 by 1 grid is enough for
// tests that only look at run lengths. The cursor is left alone: moving it past the run is the
// caller's work.
int32_t record_run(TextFlow* f, const uint8_t* bytes, int32_t count) {
    Surface* s = surface_of(f);
    std::string run(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    s->runs.push_back(run);
    if (f->cursor_row >= 0 && f->cursor_row < s->rows)
        for (int32_t i = 0; i < count && f->cursor_col + i < s->cols; ++i)
            s->grid[static_cast<size_t>(f->cursor_row)][static_cast<size_t>(f->cursor_col + i)] =
                run[static_cast<size_t>(i)];
    return 1;
}

void record_scroll(TextFlow* f, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   int32_t rows) {
    Surface* s = surface_of(f);
    s->scrolls.push_back(rows);
    // Rows go from top to bottom so that row r + rows is read before it is overwritten. With rows
    // 1..2 and a scroll of 1, row 1 takes row 2, and row 2 becomes '_', which tells blanked cells
    // from untouched '.' ones.
    for (int32_t r = top; r <= bottom; ++r)
        for (int32_t c = left; c <= right; ++c)
            s->grid[static_cast<size_t>(r)][static_cast<size_t>(c)] =
                r + rows <= bottom ? s->grid[static_cast<size_t>(r + rows)][static_cast<size_t>(c)] : '_';
    // The cursor may be waiting below the region; the next run must start on the last row.
    f->cursor_row = bottom;
}

// A grid of '.' cells with the print region left..right, top..bottom.
Surface make(int32_t cols, int32_t rows, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // The user pointer is not set here, since the Surface can still move on return; flow sets it.
    Surface s{cols, rows,
              std::vector<std::string>(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), '.')),
              {}, {}, {}};
    s.flow.left = left;
    s.flow.top = top;
    s.flow.right = right;
    s.flow.bottom = bottom;
    s.flow.cursor_col = left;
    s.flow.cursor_row = top;
    s.flow.put_run = record_run;
    s.flow.scroll_region = record_scroll;
    return s;
}

void flow(Surface& s, const std::string& text, bool new_line = true) {
    s.flow.user = &s;
    flow_text(&s.flow, reinterpret_cast<const uint8_t*>(text.data()),
              static_cast<int32_t>(text.size()), new_line);
}

class TextFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        bells = 0;
        // Saved before it is replaced, so that TearDown can give later tests the hook they expect.
        saved_bell = text_flow_bell;
        text_flow_bell = count_bell;
    }
    void TearDown() override { text_flow_bell = saved_bell; }
    void (*saved_bell)() = nullptr;
};

struct CursorCase {
    const char* name;
    std::string text;
    int32_t start_col;
    bool new_line;
    int32_t col, row;  // expected cursor, region left 2 .. right 21, rows 1 .. 4
};

TEST_F(TextFlowTest, CursorMovesByControlCodes) {
    // Tab stops count from the region's left edge, not the grid's: region column 3 is grid column
    // 5, and the tab takes it to 2 + 8 = 10. In the wrap case 20 of the 25 characters fill row 1
    // and the other 5 end at column 7 of row 2.
    const CursorCase cases[] = {
        {"tab at region column 3 goes to 8", "\t", 2 + 3, true, 2 + 8, 1},
        {"tab at region column 8 goes to 16", "\t", 2 + 8, true, 2 + 16, 1},
        {"tab at region column 0 is a full stop", "\t", 2, true, 2 + 8, 1},
        {"tab after collected bytes counts them", "abc\t", 2, true, 2 + 8, 1},
        {"backspace at left does nothing", "\b", 2, true, 2, 1},
        {"backspace moves one left", "\b", 7, true, 6, 1},
        {"backspace never leaves the row", "\b\b\b", 3, true, 2, 1},
        {"carriage return goes to left", "abc\r", 9, true, 2, 1},
        {"line feed with new line", "ab\n", 5, true, 2, 2},
        {"line feed without new line keeps the column", "ab\n", 5, false, 7, 2},
        {"wrap after the right edge", std::string(25, 'x'), 2, true, 2 + 5, 2},
        {"bell does not move", "\a", 4, true, 4, 1},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s = make(30, 6, 2, 1, 21, 4);
        s.flow.cursor_col = c.start_col;
        flow(s, c.text, c.new_line);
        EXPECT_EQ(s.flow.cursor_col, c.col);
        EXPECT_EQ(s.flow.cursor_row, c.row);
        EXPECT_TRUE(s.scrolls.empty());
    }
}

TEST_F(TextFlowTest, TabPaintsBlanksAndBackspaceErasesNothing) {
    Surface s = make(30, 3, 0, 0, 29, 2);
    flow(s, "abc\tZ");
    EXPECT_EQ(s.grid[0].substr(0, 10), "abc     Z.");
    // The cursor goes from 9 back to 7, so the next character replaces the tab's last blank and Z
    // at column 8 stays.
    flow(s, "\b\b");
    EXPECT_EQ(s.flow.cursor_col, 7);
    EXPECT_EQ(s.grid[0].substr(0, 10), "abc     Z.");
    flow(s, "y");
    EXPECT_EQ(s.grid[0].substr(0, 10), "abc    yZ.");
}

TEST_F(TextFlowTest, BellSoundsWithoutFlushingOrPrinting) {
    Surface s = make(20, 2, 0, 0, 19, 1);
    flow(s, "ab\a\acd");
    EXPECT_EQ(bells, 2);
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0], "abcd");
}

TEST_F(TextFlowTest, LowControlCodesPrintAsCharacters) {
    Surface s = make(20, 2, 0, 0, 19, 1);
    // The length is given because the first byte is a NUL, which would otherwise end the string at
    // once.
    const std::string text("\x00\x0b\x0c\x1b", 4);
    flow(s, text);
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0], text);
    EXPECT_EQ(s.flow.cursor_col, 4);
}

TEST_F(TextFlowTest, WrapsAcrossRowsInRegionChunks) {
    Surface s = make(12, 4, 1, 0, 5, 3);  // 5 columns wide
    flow(s, "abcdefghijkl");
    EXPECT_EQ((std::vector<std::string>{"abcde", "fghij", "kl"}), s.runs);
    EXPECT_EQ(s.grid[0], ".abcde......");
    EXPECT_EQ(s.grid[1], ".fghij......");
    EXPECT_EQ(s.grid[2], ".kl.........");
    EXPECT_EQ(s.flow.cursor_col, 3);
    EXPECT_EQ(s.flow.cursor_row, 2);
}

TEST_F(TextFlowTest, ScrollsAtTheBottom) {
    // Line feeds past the bottom scroll at the end of the call.
    Surface s = make(10, 4, 0, 1, 9, 2);
    flow(s, "one\ntwo\nthree\n");
    // "three" starts on row 3, below the region, so one scroll comes before it is painted on row
    // 2; its own line feed causes the second, which lifts it to row 1.
    EXPECT_EQ(s.scrolls, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(s.grid[1], "three_____");  // written on a line the scroll blanked
    EXPECT_EQ(s.grid[2], "__________");
    EXPECT_EQ(s.grid[0], "..........");  // above the region: untouched
    EXPECT_EQ(s.flow.cursor_row, 2);
}

TEST_F(TextFlowTest, TextEndingAtTheEdgeDefersTheScroll) {
    Surface s = make(4, 2, 0, 0, 3, 1);
    s.flow.cursor_row = 1;
    flow(s, "abcd");
    EXPECT_TRUE(s.scrolls.empty());
    EXPECT_EQ(s.flow.cursor_row, 2);  // waits below the bottom
    flow(s, "e");
    EXPECT_EQ(s.scrolls, (std::vector<int32_t>{1}));
    EXPECT_EQ(s.grid[0], "abcd");
    EXPECT_EQ(s.grid[1], "e___");
}

TEST_F(TextFlowTest, BottomMinusOneNeverScrolls) {
    // A bottom of -1 turns scrolling off, so the row simply counts up with each line feed.
    Surface s = make(4, 8, 0, 0, 3, -1);
    flow(s, "a\nb\nc\nd\n");
    EXPECT_TRUE(s.scrolls.empty());
    EXPECT_EQ(s.flow.cursor_row, 4);
    EXPECT_EQ(s.grid[3], "d...");
}

TEST_F(TextFlowTest, RunsHoldAtMost1024Bytes) {
    Surface s = make(1, 1, 0, 0, 4095, -1);
    flow(s, std::string(2000, 'q'));
    ASSERT_EQ(s.runs.size(), 2u);
    EXPECT_EQ(s.runs[0].size(), 1024u);
    EXPECT_EQ(s.runs[1].size(), 976u);
}

TEST_F(TextFlowTest, TabThatDoesNotFitFlushesFirst) {
    Surface s = make(1, 1, 0, 0, 4095, -1);
    s.flow.cursor_col = 4;
    // 1020 collected bytes and 8 blanks make 1028, over the 1024 limit, so the letters go out
    // alone.
    flow(s, std::string(1020, 'q') + "\t");  // column 1024: a tab of 8 blanks
    ASSERT_EQ(s.runs.size(), 2u);
    EXPECT_EQ(s.runs[0], std::string(1020, 'q'));
    EXPECT_EQ(s.runs[1], std::string(8, ' '));
    EXPECT_EQ(s.flow.cursor_col, 1032);
}

TEST_F(TextFlowTest, StopsWhenPutRunDeclines) {
    Surface s = make(4, 4, 0, 0, 3, 3);
    s.flow.user = &s;
    s.flow.put_run = [](TextFlow* f, const uint8_t*, int32_t) -> int32_t {
        surface_of(f)->runs.push_back("x");
        return 0;
    };
    const uint8_t text[] = "abcdefgh";
    // Eight bytes need two rows of 4; the refusal of the first chunk must end the loop with the
    // cursor unmoved.
    flush_run(&s.flow, text, 8);
    EXPECT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.flow.cursor_col, 0);
}

TEST_F(TextFlowTest, EmptyRegionOrTextDoesNothing) {
    Surface s = make(4, 4, 3, 0, 2, 3);  // width 0
    flow(s, "abc\n");
    EXPECT_TRUE(s.runs.empty());
    EXPECT_EQ(s.flow.cursor_row, 0);
    Surface t = make(4, 4, 0, 0, 3, 3);
    flow(t, "");
    EXPECT_TRUE(t.runs.empty());
}

}  // namespace
