// Console output: print zones and columns on a record, the routing of console
// operations to ConsoleHooks, view print rows, the cursor, the key ring.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/platform/console_platform.h"
#include "runtime/runtime.h"

namespace {

// Calls the fake screen saw.
struct Screen {
    // One entry per call of the write hook, so the list shows how a print was split into writes as
    // well as what was written.
    std::vector<std::string> writes;
    int32_t cols = 40, rows = 30;
    // The hook that reports the column adds 1 to this, and the console record is expected to hold
    // the 0-based value again.
    int32_t cursor_col = 0;  // 0-based
    int32_t clears = 0, last_clear = 0, views_updated = 0, pauses = 0;
    int32_t cursor_calls = 0, last_row = 0, last_column = 0;
};
// The hooks capture nothing and reach the fake through this one global. SetUp replaces it, so no
// count carries over from another test.
Screen screen;

void install_screen() {
    ConsoleHooks& h = console_hooks();
    h.write_text = [](const char* b, int32_t n, int32_t) {
        screen.writes.emplace_back(b, static_cast<size_t>(n));
        screen.cursor_col += n;
    };
    h.grid_size = [](int32_t* c, int32_t* r) {
        // Either pointer may be null, for a caller that wants only one of the two sizes.
        if (c) *c = screen.cols;
        if (r) *r = screen.rows;
    };
    h.cursor_column = []() { return screen.cursor_col + 1; };
    h.clear = [](int32_t mode) {
        ++screen.clears;
        screen.last_clear = mode;
    };
    // Multiplying one part by 1000 keeps both visible in the result: 3 on 4 gives 3004, and
    // swapped arguments would give 4003.
    h.colors = [](uint32_t fg, uint32_t bg, int32_t) -> uint32_t { return fg * 1000 + bg; };
    h.view_updated = []() { ++screen.views_updated; };
    h.pause = [](int32_t) { ++screen.pauses; };
    h.cursor_set = [](int32_t row, int32_t column, int32_t) -> int32_t {
        ++screen.cursor_calls;
        screen.last_row = row;
        screen.last_column = column;
        // An arbitrary marker. Finding it in the caller's position variable proves that the hook's
        // result was passed through.
        return 0x1234;
    };
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks, the view rows and the fake are process-wide, so each test starts from empty
        // hooks and from -1, which stands for rows not set.
        screen = Screen{};
        console_hooks() = ConsoleHooks{};
        view_print_top = -1;
        view_print_bottom = -1;
    }
    void TearDown() override {
        console_hooks() = ConsoleHooks{};
        view_print_top = -1;
        view_print_bottom = -1;
        // The files are closed before they are removed, because an open file cannot be deleted on
        // Windows and a later flush could still write to it.
        file_close_all();
        for (const std::string& p : made) std::remove(p.c_str());
    }
    // A text file under number 1 to watch what console_print writes.
    std::string open_text(int32_t line_width) {
        // The first of the three variables that is set and not empty names the directory, and the
        // current directory is used if there is none.
        std::string dir = ".";
        for (const char* name : {"TMPDIR", "TEMP", "TMP"})
            if (const char* v = std::getenv(name); v && *v) {
                dir = v;
                break;
            }
        // The number of files made so far keeps names apart within one test. The count restarts
        // with each test, and TearDown has removed the earlier files by then.
        std::string p = dir + "/fsconsole-" + std::to_string(made.size()) + ".txt";
        made.push_back(p);
        EXPECT_EQ(file_open(p, FileMode::TextOut, FileAccess::Default, 0, 1, 0), 0);
        // Set after opening, on the record itself. The cases with width 0 show no wrapping and no
        // forced line end.
        file_record_for(1)->line_width = line_width;
        return p;
    }
    static std::string contents(const std::string& p) {
        // The record is still open and may hold buffered text, so it is flushed before a second
        // handle reads the file. This must therefore be called before file_close(1).
        file_record_for(1)->handlers->flush(file_record_for(1));
        std::string out;
        // Binary mode, so that CR LF arrives as two bytes on every platform.
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return out;
        for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
        std::fclose(f);
        return out;
    }
    std::vector<std::string> made;
};

// Zones are 14 columns wide. "a" leaves column 1, so 13 spaces lead to 14, while a text that ends
// at 14 gets a whole zone up to 28. After "abc", a zone and "def" the column is 17 and the next
// zone starts at 28, counted from 0. A width of 20 cannot hold that and the line ends, but a width
// of 29 just can. Wrapping changes only the column: 12 characters at width 10 leave column 2 and
// add no bytes.
TEST_F(ConsoleTest, PrintZonesAndColumns) {
    struct Case {
        const char* name;
        int32_t line_width;
        std::vector<std::pair<std::string, int32_t>> prints;
        std::string bytes;
        int32_t column;
    };
    const Case cases[] = {
        {"empty text with a new line writes only CR LF", 0, {{"", 1}}, "\r\n", 0},
        {"flag 4 also ends the line", 0, {{"ab", 4}}, "ab\r\n", 0},
        {"no flags writes the bytes", 0, {{"ab", 0}}, "ab", 2},
        {"zone from column 1", 0, {{"a", 2}}, "a" + std::string(13, ' '), 14},
        {"zone from column 14 is a whole zone", 0, {{std::string(14, 'x'), 2}},
         std::string(14, 'x') + std::string(14, ' '), 28},
        {"zones continue", 0, {{"a", 2}, {"b", 2}, {"c", 0}},
         "a" + std::string(13, ' ') + "b" + std::string(13, ' ') + "c", 29},
        {"next zone beyond the width ends the line", 20, {{"abc", 2}, {"def", 2}},
         "abc" + std::string(11, ' ') + "def\r\n", 0},
        {"zone that still fits the width", 29, {{"abc", 2}, {"def", 2}},
         "abc" + std::string(11, ' ') + "def" + std::string(11, ' '), 28},
        {"column after the last line end", 0, {{"ab\r\ncde", 0}}, "ab\r\ncde", 3},
        {"column after a lone line feed", 0, {{"abcd\nx", 0}}, "abcd\nx", 1},
        {"column wraps at the line width", 10, {{"abcdefghijkl", 0}}, "abcdefghijkl", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = open_text(c.line_width);
        for (const auto& [text, flags] : c.prints) console_print(1, text, flags);
        EXPECT_EQ(error_number(), 0);
        EXPECT_EQ(file_record_for(1)->column, c.column);
        EXPECT_EQ(contents(p), c.bytes);
        // The next case opens number 1 again, so a failed close stops the test here.
        ASSERT_EQ(file_close(1), 0);
    }
}

TEST_F(ConsoleTest, PrintToAClosedRecordIsIllegalAndSuccessClearsTheError) {
    // Neither number has an open record: 17 has not been opened by this test, and 999 is far
    // larger. Both give error 1.
    console_print(17, "x", 1);
    EXPECT_EQ(error_number(), 1);
    console_print(999, "x", 1);
    EXPECT_EQ(error_number(), 1);
    // With the hooks in place the successful print goes to the fake screen and not to the output
    // of the test program.
    install_screen();
    console_print(0, "fine", 1);
    EXPECT_EQ(error_number(), 0);
}

TEST_F(ConsoleTest, OpenScreenTakesTheConsoleOperations) {
    install_screen();
    console_refresh_geometry();
    console_print(0, "hello", 1);
    console_print(0, "", 0);
    // The text and its line end arrive as two writes. The second print, empty and without flags,
    // adds none.
    EXPECT_EQ(screen.writes, (std::vector<std::string>{"hello", "\r\n"}));
    EXPECT_EQ(set_color(3, 4, 0), 3004u);
    clear_screen(2);
    EXPECT_EQ(screen.clears, 1);
    EXPECT_EQ(screen.last_clear, 2);
    // Clearing also puts the record's column back to 0, so later print zones are counted from the
    // left edge.
    EXPECT_EQ(file_record_for(0)->column, 0);
    sleep_wait(-1);  // would wait for a key on the text console
    EXPECT_EQ(screen.pauses, 1);
    EXPECT_EQ(file_record_for(0)->line_width, 40);
}

TEST_F(ConsoleTest, ConsoleRecordTakesGeometryFromTheScreen) {
    install_screen();
    screen.cursor_col = 6;
    screen.cols = 64;
    console_refresh_geometry();
    console_set_column(0);  // as a screen opening does
    FileRecord* r = file_record_for(0);
    ASSERT_NE(r->handlers, nullptr);
    EXPECT_EQ(r->mode, static_cast<int32_t>(FileMode::TextAppend));
    EXPECT_EQ(r->access, static_cast<int32_t>(FileAccess::ReadWrite));
    // console_set_column wins until the next refresh. The fake cursor is still at 6, and the
    // refresh below reads it as 7 counted from 1 and stores 6.
    EXPECT_EQ(r->column, 0);
    console_refresh_geometry();
    EXPECT_EQ(r->column, 6);
    EXPECT_EQ(r->line_width, 64);
    // Print zones on the console use the screen's width.
    screen.cols = 20;
    console_refresh_geometry();
    console_print(0, "", 2);  // column 6: next zone at 15 fits 20
    // From column 6 to the zone start at 14 there are eight spaces.
    EXPECT_EQ(screen.writes.back(), std::string(8, ' '));
    console_print(0, "", 2);  // column 14: next zone at 29 does not
    EXPECT_EQ(screen.writes.back(), "\r\n");
}

// set_view_print takes and returns rows counted from 1, packed as top + bottom * 65536, while the
// two globals count from 0: rows 4 to 10 are stored as 3 and 9. A refused pair returns 0 and does
// not call the update hook. -1 keeps a row as it is, and 0, 0 selects all rows. The last argument
// sends the cursor to the first column of the top row.
TEST_F(ConsoleTest, ViewPrintRows) {
    install_screen();
    EXPECT_EQ(view_print_top_row(), 0);
    EXPECT_EQ(view_print_bottom_row(), 29);
    EXPECT_EQ(set_view_print(5, 3, false), 0);
    EXPECT_EQ(screen.views_updated, 0);
    EXPECT_EQ(set_view_print(2, 31, false), 0);  // past the last row
    EXPECT_EQ(set_view_print(4, 10, true), 4 + 10 * 65536);
    EXPECT_EQ(view_print_top, 3);
    EXPECT_EQ(view_print_bottom, 9);
    EXPECT_EQ(screen.views_updated, 1);
    EXPECT_EQ(screen.last_row, 4);
    EXPECT_EQ(screen.last_column, 1);
    EXPECT_EQ(set_view_print(-1, -1, false), 4 + 10 * 65536);  // both kept: no change
    EXPECT_EQ(screen.views_updated, 1);
    EXPECT_EQ(set_view_print(-1, 20, false), 4 + 20 * 65536);
    EXPECT_EQ(set_view_print(0, 0, false), 1 + 30 * 65536);
    EXPECT_EQ(view_print_top, 0);
    EXPECT_EQ(view_print_bottom, 29);

    screen.rows = 0;  // no rows known: 24 as the bottom, 25 rows for the region
    // Back to -1, because the call above stored 29 and a stored bottom row would hide the value
    // derived from the grid.
    view_print_bottom = -1;
    EXPECT_EQ(view_print_bottom_row(), 24);
    EXPECT_EQ(set_view_print(0, 0, false), 1 + 25 * 65536);
}

TEST_F(ConsoleTest, MoveCursorChecksRowsAndColumns) {
    install_screen();
    // Rows 3 to 12 are the allowed region on a grid 40 columns wide. The cases take both edges and
    // one step beyond: rows 2 and 13 and columns 41 and -1 fail. A row or column of 0 is accepted
    // and means no change.
    ASSERT_EQ(set_view_print(3, 12, false), 3 + 12 * 65536);
    struct Case {
        int32_t row, column, error;
    };
    const Case cases[] = {{3, 1, 0}, {12, 40, 0}, {0, 5, 0}, {7, 0, 0}, {0, 0, 0},
                          {2, 1, 1}, {13, 1, 1}, {5, 41, 1}, {5, -1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
        int32_t calls = screen.cursor_calls;
        // -1 is neither of the two expected results, so the check proves that the position is
        // written in both outcomes: the hook's value on success and 0 on error.
        int32_t pos = -1;
        EXPECT_EQ(move_cursor(c.row, c.column, -1, &pos), c.error);
        EXPECT_EQ(error_number(), c.error);
        EXPECT_EQ(pos, c.error ? 0 : 0x1234);
        EXPECT_EQ(screen.cursor_calls, calls + (c.error ? 0 : 1));
        // With column 0 the caller names no column, so there is no value to compare the record
        // with.
        if (!c.error && c.column) {
            EXPECT_EQ(file_record_for(0)->column, c.column - 1);
        }
    }
}

TEST_F(ConsoleTest, KeyRingKeepsKeysAfterTheWaitEnds) {
    while (key_pending()) key_string();
    EXPECT_EQ(key_string(), "");
    console_enter_key(97);
    // The code is 0x4DFF. key_string gives the low byte first, so the 0xFF prefix comes before
    // 0x4D.
    console_enter_key((0x4D << 8) | 0xFF);
    sleep_wait(-1);  // returns at once: a key has arrived
    // A waiting key is reported as -1 and not as 1, and an empty ring as 0.
    EXPECT_EQ(key_pending(), -1);
    EXPECT_EQ(key_string(), "a");
    EXPECT_EQ(key_string(), std::string("\xFF\x4D", 2));
    EXPECT_EQ(key_pending(), 0);
    sleep_wait(-5);  // other negative values return at once
    sleep_wait(0);

    for (int32_t i = 1; i <= 600; ++i) console_enter_key(i);
    // The ring of 512 keeps the latest 511 codes.
    EXPECT_EQ(key_wait(), 600 - 511 + 1);
    // The count starts at 1 for the key already taken by the line above.
    int32_t last = 0, n = 1;
    while (key_pending()) {
        last = key_wait();
        ++n;
    }
    EXPECT_EQ(n, 511);
    EXPECT_EQ(last, 600);
}

// set_color returns the colours in force before the call, the foreground in the low 16 bits and
// the background above them. Each expected value therefore shows the effect of the call on the
// line before, while the remark beside it describes the call itself.
TEST_F(ConsoleTest, TextConsoleColoursKeepFlaggedParts) {
    uint32_t start = set_color(7, 0, 0);
    EXPECT_EQ(set_color(0x12, 0x23, 0), 7u);             // mod 16: 2 on 3
    EXPECT_EQ(set_color(9, 9, 1), 2u | (3u << 16));       // keeps the foreground
    EXPECT_EQ(set_color(5, 6, 2), 2u | (9u << 16));       // keeps the background
    EXPECT_EQ(set_color(1, 1, 3), 5u | (9u << 16));       // keeps both
    // The text console's colours outlive the test, so the pair returned by the first call is
    // unpacked and set again.
    set_color(start & 0xFFFF, start >> 16, 0);
}

TEST(WideToBytes, FallbackKeepsAsciiAndMarksTheRest) {
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // before the locale changes.
    const std::string saved = old ? old : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    // 0xD83D, 0xDE00 is a surrogate pair and counts as one character, so it gives a single
    // question mark. The final 0xDC00 has no partner and gives one of its own.
    const uint16_t text[] = {'A', 0x263A, 0xD83D, 0xDE00, 'b', 0xDC00};
    struct Case {
        int32_t length;
        size_t capacity;
        std::string want;
    };
    // The capacity counts a terminating byte as well: 3 leaves room for "A?", 1 for nothing, and 0
    // must not wrap round to a huge size.
    const Case cases[] = {{6, 100, "A??b?"}, {5, 3, "A?"}, {5, 1, ""}, {5, 0, ""}, {0, 10, ""}, {1, 10, "A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(wide_to_bytes(text, c.length, c.capacity), c.want);
    }
    const uint16_t plain[] = {'h', 'i', '!'};
    EXPECT_EQ(wide_to_bytes(plain, 3, 16), "hi!");
    EXPECT_EQ(wide_to_bytes(plain, 3, 3), "hi");
    std::setlocale(LC_CTYPE, saved.c_str());
}

#ifndef _WIN32
TEST(WideToBytes, ConvertsUnderAUtf8Locale) {
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    // A failed setlocale leaves the locale unchanged, so skipping here needs no restore.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    const uint16_t text[] = {'e', 0xE9, 0xD83D, 0xDE00};
    EXPECT_EQ(wide_to_bytes(text, 4, 100), "e\xC3\xA9\xF0\x9F\x98\x80");
    // Six bytes leave five for text. "e" and the two-byte letter use three, and the last character
    // needs four more, so it is dropped whole.
    EXPECT_EQ(wide_to_bytes(text, 4, 6), "e\xC3\xA9");  // a character is not cut
    std::setlocale(LC_CTYPE, saved.c_str());
}
#endif

TEST(CommandArg, ElementsAndTheJoinedRest) {
    // The argument vector is process-wide and is replaced for each case, so the real one is kept
    // and put back at the end.
    const int saved_argc = runtime_state.argc;
    char** saved_argv = runtime_state.argv;
    char prog[] = "prog.exe", one[] = "first", two[] = "second word";
    char* argv[] = {prog, one, two, nullptr};
    struct Case {
        int argc;
        int32_t n;
        std::string want;
    };
    // The vector holds three strings throughout, so the rows with argc 1 and 0 show that the count
    // decides what is visible, not the null entry. Any negative number joins the arguments after
    // the program name with single spaces.
    const Case cases[] = {
        {3, 0, "prog.exe"}, {3, 1, "first"},  {3, 2, "second word"}, {3, 3, ""},
        {3, 99, ""},        {3, -1, "first second word"},           {3, -7, "first second word"},
        {1, 1, ""},         {1, -1, ""},      {1, 0, "prog.exe"},    {0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.argc) + ":" + std::to_string(c.n));
        runtime_init(c.argc, argv);
        EXPECT_EQ(command_arg(c.n), c.want);
    }
    runtime_init(saved_argc, saved_argv);
}

}  // namespace
