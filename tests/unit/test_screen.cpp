// Screen setup: opening and refusals, the driver trial, the lock, palettes,
// the window title, the text grid hook and closing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bmp_test_support.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#include "screen_test_support.h"

namespace {

// Test drivers that record their calls and accept as told.
std::vector<std::string> calls;
// Shared by both test drivers and set back in SetUp; a test that measures one step clears them
// again just before it.
int lock_calls = 0, unlock_calls = 0, palette_calls = 0;
std::string accept_name;     // driver that accepts ("" none)
// A value of 1 accepts only a try whose flags are exactly 1, which forces the trial to go through
// its windowed passes first.
int accept_flags = -2;       // flags it accepts with (-2: any)
std::string last_title;
int open_width = 0, open_height = 0, open_depth = 0;
bool screen_set_during_open = false;

// Writes down the call before deciding on it, so refused tries appear in the list too. An entry
// reads name, "open", rate and flags, for example "Alpha:open:60:1". Title and geometry are those
// of the latest try.
int32_t record_open(const char* name, const char* title, int32_t w, int32_t h, int32_t depth,
                    int32_t rate, int32_t flags) {
    calls.push_back(std::string(name) + ":open:" + std::to_string(rate) + ":" + std::to_string(flags));
    last_title = title;
    open_width = w;
    open_height = h;
    open_depth = depth;
    // Samples the global while the open call is still running, which is the only moment that shows
    // whether the screen was already in place for the driver.
    screen_set_during_open = current_screen != nullptr && current_screen->width == w;
    if (accept_name == name && (accept_flags == -2 || accept_flags == flags)) return DRIVER_OK;
    if (std::string(name) == "Beta") return -1;  // refuses without saying why
    // The low flag bit selects the text, so the trial record can show which pass a reason came
    // from. Beta, which returns a bare -1 above, covers the default reason instead.
    return driver_refuse(flags & 1 ? "no full screen" : "not this time");
}

// The open pointer carries no driver identity, so each driver needs its own function to put its
// name into the record.
int32_t alpha_open(const char* t, int32_t w, int32_t h, int32_t d, int32_t r, int32_t f) {
    return record_open("Alpha", t, w, h, d, r, f);
}
int32_t beta_open(const char* t, int32_t w, int32_t h, int32_t d, int32_t r, int32_t f) {
    return record_open("Beta", t, w, h, d, r, f);
}
void alpha_close() { calls.push_back("Alpha:close"); }
void beta_close() { calls.push_back("Beta:close"); }
void count_lock() { ++lock_calls; }
// Unlocks also go into the call list because their order relative to the close matters. Tests that
// compare only the trial order remove these entries first.
void count_unlock() {
    ++unlock_calls;
    calls.push_back("unlock");
}
void count_palette(int32_t, uint8_t, uint8_t, uint8_t) { ++palette_calls; }
void record_title(const char* t) { last_title = t; }

// Builds a driver with just the entries these tests observe. The null ones stand for abilities a
// driver lacks, so the screen code has to cope with their absence. Designated initialisers must
// follow the order in which the members are declared.
constexpr ScreenDriver make_driver(const char* name,
                                   int32_t (*open)(const char*, int32_t, int32_t, int32_t,
                                                   int32_t, int32_t),
                                   void (*close)()) {
    return ScreenDriver{.name = name, .open = open, .close = close, .lock = count_lock,
                        .unlock = count_unlock, .set_palette = count_palette,
                        .wait_retrace = nullptr, .read_mouse = nullptr, .place_mouse = nullptr,
                        .set_title = record_title, .move_window = nullptr, .list_modes = nullptr,
                        .present_now = nullptr, .poll_input = nullptr};
}
const ScreenDriver alpha_driver = make_driver("Alpha", alpha_open, alpha_close);
const ScreenDriver beta_driver = make_driver("Beta", beta_open, beta_close);
// The order here is the order of the trial, and the expected call lists below depend on Alpha
// coming before Beta.
const ScreenDriver* const test_drivers[] = {&alpha_driver, &beta_driver};

// Gives each test a closed screen and a driver list of its own. The records are cleared after the
// reset, so calls made during it do not count, and the reset in TearDown keeps an open screen from
// reaching the next test.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_screen_state();
        calls.clear();
        lock_calls = unlock_calls = palette_calls = 0;
        accept_name.clear();
        accept_flags = -2;
        screen_driver_list = test_drivers;
        screen_driver_list_count = 2;
    }
    void TearDown() override { reset_screen_state(); }
};

std::string program_stem() {
    // The tests run as test_screen(.exe).
    return "test_screen";
}

// Checks what a request turns into. Depth 24 becomes 32 and 15 becomes 16, while depths up to 8
// take one byte per pixel. For 805 x 600 x 24 the pitch is 805 * 4 = 3220 and the 8 x 8 font gives
// 805 / 8 = 100 columns and 600 / 8 = 75 rows; partial cells are dropped. The foreground is the
// full mask except at depth 8, where it is 15.
TEST_F(ScreenTest, OpensBySizeWithTheNullDriver) {
    struct Case {
        int32_t w, h, depth;
        int32_t want_depth, want_bpp, want_pitch, cols, rows;
        uint32_t mask, fg, bg;
    } cases[] = {
        {800, 600, 32, 32, 4, 3200, 100, 75, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u},
        {512, 288, 32, 32, 4, 2048, 64, 36, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u},
        {805, 600, 24, 32, 4, 3220, 100, 75, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u},
        {320, 200, 15, 16, 2, 640, 40, 25, 0xFFFF, 0xFFFF, 0},
        {320, 200, 16, 16, 2, 640, 40, 25, 0xFFFF, 0xFFFF, 0},
        {320, 200, 8, 8, 1, 320, 40, 25, 0xFF, 15, 0},
        {100, 20, 4, 4, 1, 100, 12, 2, 15, 15, 0},
        {100, 20, 2, 2, 1, 100, 12, 2, 3, 3, 0},
        {100, 20, 1, 1, 1, 100, 12, 2, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.depth));
        // Flags of -1 ask for the Null driver, so the call list has to stay empty although two
        // test drivers are installed.
        ASSERT_EQ(screen_res(c.w, c.h, c.depth, 1, -1, 0), 0);
        EXPECT_EQ(error_number(), 0);
        ScreenMode* s = current_screen;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->driver, &null_driver);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(s->mode_number, -1);
        EXPECT_EQ(s->depth, c.want_depth);
        EXPECT_EQ(s->bpp, c.want_bpp);
        EXPECT_EQ(s->pitch, c.want_pitch);
        EXPECT_EQ(s->color_mask, c.mask);
        EXPECT_EQ(s->text_cols, c.cols);
        EXPECT_EQ(s->text_rows, c.rows);
        EXPECT_EQ(s->font, &builtin_fonts[0]);
        EXPECT_EQ(s->page_count, 1);
        EXPECT_EQ(s->visible_pixels, s->pages[0]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s->pages[0]) % 16, 0u);
        EXPECT_EQ(s->cursor_col, 0);
        EXPECT_EQ(s->cursor_row, 0);
        EXPECT_EQ(s->line_repeat, 1);
        EXPECT_FLOAT_EQ(s->aspect, 1.0f);
        EXPECT_EQ(s->flags & SCREEN_WRAP_PENDING, 0u);
        DrawContext* ctx = get_draw_context();
        EXPECT_EQ(ctx->fg_color, c.fg);
        EXPECT_EQ(ctx->bg_color, c.bg);
        // Every byte of the page holds the background colour.
        size_t bytes = static_cast<size_t>(s->pitch) * static_cast<size_t>(s->height);
        bool all_bg = true;
        // Rebuilds the background byte by byte, low byte first. For 0xFF000000 at 4 bytes per
        // pixel, i = 3 shifts by 24 and gives 0xFF, and i = 4 starts again with 0.
        for (size_t i = 0; i < bytes && all_bg; ++i)
            all_bg = s->pages[0][i] == static_cast<uint8_t>(c.bg >> (8 * (i % static_cast<size_t>(s->bpp))));
        EXPECT_TRUE(all_bg);
        EXPECT_EQ(cell(0, 0, 0).ch, 32);
        EXPECT_EQ(cell(0, c.cols - 1, c.rows - 1).fg, c.fg);
        EXPECT_EQ(view_print_top_row(), 0);
        EXPECT_EQ(view_print_bottom_row(), c.rows - 1);
        ASSERT_NE(window_title, nullptr);
        EXPECT_EQ(std::string(window_title), program_stem());
    }
}

TEST_F(ScreenTest, PageCountsAndAlignment) {
    // Pairs of requested and resulting page counts: zero and negative requests give one page.
    const int32_t requests[][2] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}};
    for (const auto& r : requests) {
        ASSERT_EQ(screen_res(70, 30, 32, r[0], -1, 0), 0);
        ASSERT_EQ(current_screen->page_count, r[1]);
        for (int32_t p = 0; p < r[1]; ++p) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(current_screen->pages[p]) % 16, 0u);
            // The bottom right pixel of each page, so that a clear which stops early or skips the
            // later pages is noticed.
            EXPECT_EQ(page_pixel(p, 69, 29), 0xFF000000u);
            EXPECT_NE(current_screen->text_cells[p], nullptr);
        }
    }
}

TEST_F(ScreenTest, RefusalsLeaveTheOpenScreenAlone) {
    ASSERT_EQ(screen_res(64, 48, 32, 1, -1, 0), 0);
    ScreenMode* before = current_screen;
    // An unchanged id, together with the pointer, shows that the screen was not closed and opened
    // again: bad arguments have to be rejected before anything is torn down.
    int32_t id = before->id;
    const int32_t bad[][3] = {{0, 48, 32}, {64, 0, 32}, {-5, 48, 32}, {64, 48, 12},
                              {64, 48, 0}, {64, 48, 31}, {64, 48, -8}};
    for (const auto& b : bad) {
        EXPECT_EQ(screen_res(b[0], b[1], b[2], 1, -1, 0), 1);
        EXPECT_EQ(error_number(), 1);
        EXPECT_EQ(current_screen, before);
        EXPECT_EQ(current_screen->id, id);
        EXPECT_EQ(console_hooks().write_text, screen_print);
    }
}

TEST_F(ScreenTest, SecondScreenRebuildsTheDrawContext) {
    ASSERT_EQ(screen_res(64, 48, 32, 2, -1, 0), 0);
    int32_t first_id = current_screen->id;
    // Everything set from here on belongs to the first screen: colours, work page and view. None
    // of it may survive the second opening, where a work page of 1 would not even exist.
    DrawContext* ctx = get_draw_context();
    ctx->fg_color = 0x12345678;
    ctx->bg_color = 0x9ABCDEF0;
    page_select(1, -1);
    ASSERT_EQ(ctx->work_page, 1);
    set_view(5, 5, 10, 10, 0, 0, 0xC0000000u);
    ASSERT_TRUE(ctx->flags & CTX_VIEW);

    ASSERT_EQ(screen_res(32, 16, 32, 1, -1, 0), 0);
    EXPECT_EQ(current_screen->id, first_id + 1);
    // The context is fetched again because that is where it is matched to the open screen. Its
    // screen id now equals the new screen's, and the line table points into the new page.
    ctx = get_draw_context();
    EXPECT_EQ(ctx->screen_id, static_cast<uint32_t>(first_id + 1));
    EXPECT_EQ(ctx->work_page, 0);
    EXPECT_EQ(ctx->fg_color, 0xFFFFFFFFu);
    EXPECT_EQ(ctx->bg_color, 0xFF000000u);
    EXPECT_EQ(ctx->flags & CTX_VIEW, 0u);
    EXPECT_EQ(ctx->view_x, 0);
    EXPECT_EQ(ctx->view_y, 0);
    EXPECT_EQ(ctx->view_w, 32);
    EXPECT_EQ(ctx->view_h, 16);
    EXPECT_EQ(ctx->lines[3], current_screen->pages[0] + 3 * current_screen->pitch);
}

TEST_F(ScreenTest, UnlockMarksRequestedLines) {
    accept_name = "Alpha";
    ASSERT_EQ(screen_res(16, 10, 32, 1, 0, 0), 0);
    ScreenMode* s = current_screen;
    struct Case {
        int32_t first, last;
        const char* marks;  // per line, '1' marked
    } cases[] = {
        {1, 0, "0000000000"},  {5, -1, "0000011111"}, {0, 10, "0000000000"},
        {-4, 2, "1110000000"}, {3, 3, "0001000000"},  {9, 9, "0000000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.last));
        std::memset(s->dirty_lines, 0, 10);
        lock_calls = unlock_calls = 0;
        calls.clear();
        screen_lock();
        screen_unlock(c.first, c.last);
        std::string got;
        for (int i = 0; i < 10; ++i) got += s->dirty_lines[i] ? '1' : '0';
        EXPECT_EQ(got, c.marks);
        EXPECT_EQ(lock_calls, 1);
        EXPECT_EQ(unlock_calls, 1);
        EXPECT_EQ(s->lock_depth, 0);
    }
}

// The driver's lock is taken by the first level and released by the last; the levels in between
// only change the depth. The depth must also stop at 0, or one surplus unlock would unbalance the
// next pair.
TEST_F(ScreenTest, NestedLocksTakeTheDriverLockOnce) {
    accept_name = "Alpha";
    ASSERT_EQ(screen_res(16, 10, 32, 1, 0, 0), 0);
    lock_calls = unlock_calls = 0;
    screen_lock();
    screen_lock();
    screen_lock();
    EXPECT_EQ(lock_calls, 1);
    EXPECT_EQ(current_screen->lock_depth, 3);
    screen_unlock(1, 0);
    screen_unlock(1, 0);
    EXPECT_EQ(unlock_calls, 0);
    screen_unlock(1, 0);
    EXPECT_EQ(unlock_calls, 1);
    EXPECT_EQ(current_screen->lock_depth, 0);
    // An unlock without a lock releases nothing.
    screen_unlock(1, 0);
    EXPECT_EQ(unlock_calls, 1);
    EXPECT_EQ(current_screen->lock_depth, 0);
}

// Each driver is tried at the wanted rate and then at rate 0, and is closed after each refusal.
// All drivers go through this with the flags as given, then again with the full-screen bit added,
// making 8 tries for two drivers. A driver named in REZAV, in upper or lower case, gets its own
// pass ahead of each full round, which makes 12; an unknown name adds none. Null, by name or by
// flags of -1, skips the trial, and the flags win over the name.
TEST_F(ScreenTest, DriverTrialOrder) {
    struct Case {
        const char* rezav;
        const char* accept;
        int accept_flags;
        int32_t flags;
        int32_t result;
        std::vector<std::string> want;
    } cases[] = {
        {nullptr, "", -2, 0, 1,
         {"Alpha:open:60:0", "Alpha:close", "Alpha:open:0:0", "Alpha:close", "Beta:open:60:0",
          "Beta:close", "Beta:open:0:0", "Beta:close", "Alpha:open:60:1", "Alpha:close",
          "Alpha:open:0:1", "Alpha:close", "Beta:open:60:1", "Beta:close", "Beta:open:0:1",
          "Beta:close"}},
        {nullptr, "Beta", -2, 0x20, 0,
         {"Alpha:open:60:32", "Alpha:close", "Alpha:open:0:32", "Alpha:close",
          "Beta:open:60:32"}},
        {nullptr, "Alpha", 1, 0, 0,
         {"Alpha:open:60:0", "Alpha:close", "Alpha:open:0:0", "Alpha:close", "Beta:open:60:0",
          "Beta:close", "Beta:open:0:0", "Beta:close", "Alpha:open:60:1"}},
        {"beta", "Beta", -2, 0, 0, {"Beta:open:60:0"}},
        {"BETA", "", -2, 0, 1,
         {"Beta:open:60:0", "Beta:close", "Beta:open:0:0", "Beta:close",
          "Alpha:open:60:0", "Alpha:close", "Alpha:open:0:0", "Alpha:close",
          "Beta:open:60:0", "Beta:close", "Beta:open:0:0", "Beta:close",
          "Beta:open:60:1", "Beta:close", "Beta:open:0:1", "Beta:close",
          "Alpha:open:60:1", "Alpha:close", "Alpha:open:0:1", "Alpha:close",
          "Beta:open:60:1", "Beta:close", "Beta:open:0:1", "Beta:close"}},
        {"zzz", "Beta", 1, 0, 0,
         {"Alpha:open:60:0", "Alpha:close", "Alpha:open:0:0", "Alpha:close",
          "Beta:open:60:0", "Beta:close", "Beta:open:0:0", "Beta:close",
          "Alpha:open:60:1", "Alpha:close", "Alpha:open:0:1", "Alpha:close",
          "Beta:open:60:1"}},
        {"Null", "Alpha", -2, 0, 0, {}},
        {"null", "", -2, 0, 0, {}},
        {"beta", "Beta", -2, -1, 0, {}},
        // The shaped flag brings the two window flags with it.
        {nullptr, "Alpha", -2, 0x10, 0, {"Alpha:open:60:28"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rezav ? c.rezav : "(unset)") + " accept " + c.accept);
        // Closes the previous case's screen before the list is cleared, since that close would
        // otherwise head the next case's calls.
        screen_close();
        calls.clear();
        set_rezav(c.rezav);
        accept_name = c.accept;
        accept_flags = c.accept_flags;
        EXPECT_EQ(screen_res(40, 24, 24, 1, c.flags, 60), c.result);
        EXPECT_EQ(error_number(), c.result);
        // The unlocks depend on how often the screen code locks while opening, which is not what
        // this test compares.
        std::erase(calls, "unlock");
        EXPECT_EQ(calls, c.want);
        if (c.result == 0) {
            ASSERT_NE(current_screen, nullptr);
            // Derives the expected driver from the list itself: the last entry of a successful
            // trial is the open call that was accepted, and an empty list means Null.
            const ScreenDriver* want = c.want.empty()              ? &null_driver
                                       : c.want.back()[0] == 'A' ? &alpha_driver
                                                                   : &beta_driver;
            EXPECT_EQ(current_screen->driver, want);
            EXPECT_EQ(console_hooks().write_text, screen_print);
        } else {
            EXPECT_EQ(current_screen, nullptr);
            EXPECT_EQ(conversion_table, nullptr);
            EXPECT_EQ(console_hooks().write_text, nullptr);
            EXPECT_EQ(console_hooks().clear, nullptr);
            EXPECT_EQ(console_hooks().page_select, nullptr);
        }
    }
}

TEST_F(ScreenTest, TrialRecordKeepsEveryTryAndItsReason) {
    set_rezav("beta");
    accept_name = "Alpha";
    accept_flags = 1;
    ASSERT_EQ(screen_res(40, 24, 32, 1, 0, 60), 0);
    const DriverAttempt* a = nullptr;
    const size_t n = screen_driver_attempts(&a);
    struct Want {
        const char* driver;
        int32_t rate, flags, result;
        const char* reason;
    } want[] = {
        {"Beta", 60, 0, -1, "refused"},       // pass 4: by name
        {"Beta", 0, 0, -1, "refused"},
        {"Alpha", 60, 0, 1, "not this time"},  // pass 3: every driver
        {"Alpha", 0, 0, 1, "not this time"},
        {"Beta", 60, 0, -1, "refused"},
        {"Beta", 0, 0, -1, "refused"},
        {"Beta", 60, 1, -1, "refused"},        // pass 2: by name, full screen
        {"Beta", 0, 1, -1, "refused"},
        {"Alpha", 60, 1, 0, ""},               // pass 1
    };
    ASSERT_EQ(n, std::size(want));
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(a[i].driver, want[i].driver);
        EXPECT_EQ(a[i].refresh_rate, want[i].rate);
        EXPECT_EQ(a[i].flags, want[i].flags);
        EXPECT_EQ(a[i].result, want[i].result);
        EXPECT_STREQ(a[i].reason, want[i].reason);
    }
    EXPECT_STREQ(screen_driver_name(), "Alpha");
    // The report names each driver once, in the order of its first try.
    EXPECT_EQ(screen_driver_report(),
              "Beta: refused (refused); Alpha: refused (not this time), then opened at 60 Hz with flags 0x1");

    // The record outlives a failed opening, for the question why nothing opened.
    accept_name.clear();
    set_rezav(nullptr);
    ASSERT_EQ(screen_res(40, 24, 32, 1, 0, 0), 1);
    EXPECT_STREQ(screen_driver_name(), "");
    EXPECT_EQ(screen_driver_attempts(&a), 8u);
    EXPECT_STREQ(a[7].reason, "refused");
    // Eight refusals of two drivers, each driver once with its two reasons.
    EXPECT_EQ(screen_driver_report(), "Alpha: refused (not this time, no full screen); Beta: refused (refused)");

    // The Null driver says how it was chosen.
    ASSERT_EQ(screen_res(40, 24, 32, 1, SCREEN_REQUEST_NULL, 0), 0);
    EXPECT_EQ(screen_driver_report(), "Null: opened (requested by the flags)");
    set_rezav("NULL");
    ASSERT_EQ(screen_res(40, 24, 32, 1, 0, 0), 0);
    EXPECT_EQ(screen_driver_report(), "Null: opened (chosen by REZAV)");
    EXPECT_STREQ(screen_driver_name(), "Null");
}

TEST_F(ScreenTest, CloseReleasesTheProgramsLockBeforeTheDriverCloses) {
    accept_name = "Alpha";
    ASSERT_EQ(screen_res(16, 10, 32, 1, 0, 0), 0);
    screen_lock();
    screen_lock();
    calls.clear();
    unlock_calls = 0;
    screen_close();
    // Two locks by the program still give a single unlock, because the driver was locked only
    // once. It has to come before the close, while the driver can still release what it holds.
    EXPECT_EQ(calls, (std::vector<std::string>{"unlock", "Alpha:close"}));
    EXPECT_EQ(unlock_calls, 1);

    // Without the lock held nothing is released.
    ASSERT_EQ(screen_res(16, 10, 32, 1, 0, 0), 0);
    calls.clear();
    screen_close();
    EXPECT_EQ(calls, (std::vector<std::string>{"Alpha:close"}));
}

// What a driver reads and writes of the screen, through the driver header.
TEST_F(ScreenTest, DriverViewOfTheScreen) {
    // With no screen open the accessors answer null or false, so a driver may ask at any time
    // without checking first.
    EXPECT_EQ(screen_visible_line(0), nullptr);
    EXPECT_EQ(screen_conversion_table(), nullptr);
    EXPECT_FALSE(screen_has_marks());
    int32_t first = -7, last = -7;
    EXPECT_FALSE(screen_marked_span(&first, &last));
    screen_mark_rows(0, 3);  // no screen: nothing happens
    screen_set_key_down(5, true);

    ASSERT_EQ(screen_res(16, 10, 32, 2, SCREEN_REQUEST_NULL, 0), 0);
    ScreenMode* s = current_screen;
    EXPECT_EQ(screen_visible_line(0), s->pages[0]);
    EXPECT_EQ(screen_visible_line(9), s->pages[0] + 9 * s->pitch);
    EXPECT_EQ(screen_visible_line(10), nullptr);
    EXPECT_EQ(screen_visible_line(-1), nullptr);
    EXPECT_TRUE(screen_lines_adjacent());
    // The second argument selects the page shown. The visible lines have to follow it and now
    // point into page 1.
    page_select(-1, 1);
    EXPECT_EQ(screen_visible_line(2), s->pages[1] + 2 * s->pitch);

    screen_clear_marks();
    EXPECT_FALSE(screen_has_marks());
    EXPECT_FALSE(screen_marked_span(&first, &last));
    // Here both ends are clipped to the screen: 8 to 99 on ten lines gives 8 to 9. This differs
    // from the unlock, where a last line past the end marks nothing. Ranges that are reversed or
    // lie wholly below the screen mark nothing.
    struct Case {
        int32_t first, last;
        bool any;
        int32_t want_first, want_last;
    } cases[] = {{3, 5, true, 3, 5}, {-4, 0, true, 0, 0}, {8, 99, true, 8, 9},
                 {6, 5, false, 0, 0}, {10, 12, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        screen_clear_marks();
        screen_mark_rows(c.first, c.last);
        EXPECT_EQ(screen_has_marks(), c.any);
        ASSERT_EQ(screen_marked_span(&first, &last), c.any);
        if (c.any) {
            EXPECT_EQ(first, c.want_first);
            EXPECT_EQ(last, c.want_last);
        }
    }
    // The span runs from the first to the last marked line and takes in the gap: marks on 2 and 7
    // give 2 to 7, although 3 to 6 are unmarked.
    screen_clear_marks();
    screen_mark_rows(2, 2);
    screen_mark_rows(7, 7);
    ASSERT_TRUE(screen_marked_span(&first, &last));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 7);

    screen_set_key_down(30, true);
    screen_set_key_down(0x100 | 31, true);  // the extended bit is ignored
    EXPECT_EQ(screen_key_held(30), -1);
    EXPECT_EQ(screen_key_held(31), -1);
    screen_set_key_down(30, false);
    EXPECT_EQ(screen_key_held(30), 0);
    screen_release_keys();
    EXPECT_EQ(screen_key_held(31), 0);

    screen_set_refresh_rate(75);
    EXPECT_EQ(s->refresh_rate, 75);
    screen_set_refresh_rate(-3);
    EXPECT_EQ(s->refresh_rate, 0);
}

// The screen fills the conversion table before any driver opens: every 5-6-5
// pixel widens by bit replication.
// Every path that marks shown lines wakes the driver through its hook, once
// until the marks are cleared; marks on a page not shown wake nothing.
int wake_calls = 0;
void count_wake() { ++wake_calls; }

// The hook fires when a mark is made and none has been reported since the last clear; further
// marks stay silent until the driver clears them. Depth 8 is needed because the palette case has
// no effect on a 32-bit screen, and the second page is used for the hidden drawing.
TEST_F(ScreenTest, MarkingWakesTheDriverOncePerClear) {
    accept_name = "Alpha";
    ASSERT_EQ(screen_res(32, 24, 8, 2, 0, 0), 0);
    bmptest::TempDir dir;
    const std::string picture = dir.path("page.bmp");
    // Saved before the hook is installed, so that the load further down has a file of matching
    // size and depth to read.
    ASSERT_EQ(image_save(picture, nullptr, 0, nullptr), 0);
    Image block = image_create(4, 4, 7, 8, 0);
    ASSERT_NE(block, nullptr);
    const std::string text = "Hi";
    // The actions are plain function pointers, so the lambdas cannot capture; those that need an
    // image or a string create it themselves.
    struct Case {
        const char* what;
        void (*mark)();
    } cases[] = {
        {"driver repaint", [] { screen_mark_rows(3, 5); }},
        {"unlock", [] { screen_lock(); screen_unlock(0, 2); }},
        {"image put", [] {
             Image b = image_create(4, 4, 7, 8, 0);
             image_put(nullptr, 1, 1, b, PUT_NO_RECT, 0, 0, 0, 0, 0, put_copy, 0, nullptr, nullptr);
             image_destroy(b);
         }},
        {"draw string", [] {
             const std::string t = "Hi";
             draw_string(nullptr, 0, 8, 0, &t, 15, nullptr, 0, nullptr, nullptr, nullptr);
         }},
        {"palette entry", [] { set_palette_entry(3, 10, 20, 30); }},
        {"print", [] { screen_print("x", 1, 0); }},
        {"clear", [] { screen_clear(0); }},
    };
    screen_set_wake_hook(count_wake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen_clear_marks();
        wake_calls = 0;
        c.mark();
        EXPECT_TRUE(screen_has_marks());
        EXPECT_EQ(wake_calls, 1);
        // The second run and the extra row come without a clear in between, as when a program
        // draws faster than the driver presents.
        c.mark();  // marks already waiting: no second wake
        screen_mark_rows(0, 0);
        EXPECT_EQ(wake_calls, 1);
    }
    {
        SCOPED_TRACE("image load");
        screen_clear_marks();
        wake_calls = 0;
        ASSERT_EQ(image_load(picture, nullptr, nullptr), 0);
        EXPECT_EQ(wake_calls, 1);
    }

    // Drawing on a page that is not shown marks nothing and wakes nothing.
    page_select(1, 0);
    screen_clear_marks();
    wake_calls = 0;
    image_put(nullptr, 1, 1, block, PUT_NO_RECT, 0, 0, 0, 0, 0, put_copy, 0, nullptr, nullptr);
    draw_string(nullptr, 0, 8, 0, &text, 15, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(screen_has_marks());
    EXPECT_EQ(wake_calls, 0);

    // Without a hook marking still works and calls nothing; installing re-arms it.
    screen_set_wake_hook(nullptr);
    screen_mark_rows(0, 1);
    EXPECT_EQ(wake_calls, 0);
    screen_set_wake_hook(count_wake);
    // The marks made without a hook are still waiting here, so without the re-arming a new hook
    // would stay silent until the next clear.
    screen_mark_rows(0, 1);
    EXPECT_EQ(wake_calls, 1);
    image_destroy(block);

    // Closing the screen removes a hook its driver left behind.
    screen_close();
    ASSERT_EQ(screen_res(32, 24, 8, 1, 0, 0), 0);
    screen_clear_marks();
    screen_mark_rows(0, 1);
    // Still the 1 counted before the close. The marks were cleared just above, so a hook that had
    // survived would have raised it to 2.
    EXPECT_EQ(wake_calls, 1);
}

TEST_F(ScreenTest, ConversionTableWidensEvery565Pixel) {
    accept_name = "Alpha";
    ASSERT_EQ(screen_res(16, 8, 16, 1, 0, 0), 0);
    const uint32_t* table = screen_conversion_table();
    ASSERT_EQ(table, conversion_table);
    ASSERT_NE(table, nullptr);
    for (uint32_t v = 0; v < 65536; ++v) {
        // The table has two halves, indexed by the low and the high byte of a pixel, and the sum
        // of both entries is the colour. Green is split between the bytes, but the halves fill
        // different bits, so the addition never carries. For 0xF81F red and blue are 31 and widen
        // to 31 << 3 | 31 >> 2 = 255, green is 0, and the result is 0xFF00FF.
        uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        uint32_t want = ((r5 << 3 | r5 >> 2) << 16) | ((g6 << 2 | g6 >> 4) << 8) | (b5 << 3 | b5 >> 2);
        ASSERT_EQ(table[v & 0xFF] + table[256 + (v >> 8)], want) << std::hex << v;
    }
}

TEST_F(ScreenTest, DriverOpenSeesTheScreenAndItsGeometry) {
    accept_name = "Beta";
    // A request for depth 24 must reach the driver as 32, since the geometry is settled before the
    // driver is opened.
    ASSERT_EQ(screen_res(40, 24, 24, 1, 0, 75), 0);
    EXPECT_TRUE(screen_set_during_open);
    EXPECT_EQ(open_width, 40);
    EXPECT_EQ(open_height, 24);
    EXPECT_EQ(open_depth, 32);
    EXPECT_EQ(last_title, program_stem());
}

TEST_F(ScreenTest, RequestFlagsSetScreenFlags) {
    accept_name = "Alpha";
    struct Case {
        int32_t request;
        uint32_t set, clear;
    } cases[] = {
        {0x40, SCREEN_ALPHA, SCREEN_OPENGL | SCREEN_PRIORITY},
        {0x02 | 0x80, SCREEN_OPENGL | SCREEN_PRIORITY, SCREEN_ALPHA},
        {0, 0, SCREEN_ALPHA | SCREEN_OPENGL | SCREEN_PRIORITY},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(screen_res(16, 8, 32, 1, c.request, 0), 0);
        EXPECT_EQ(current_screen->flags & c.set, c.set);
        EXPECT_EQ(current_screen->flags & c.clear, 0u);
        // This flag follows the processor and not the request, so it is compared with the query
        // and works on either kind of machine.
        EXPECT_EQ((current_screen->flags & SCREEN_MMX) != 0, cpu_has_vector_unit());
    }
    // A request of -1 has all bits set, yet it stands for the Null driver and must not be read as
    // single flags.
    ASSERT_EQ(screen_res(16, 8, 32, 1, -1, 0), 0);
    EXPECT_EQ(current_screen->flags & (SCREEN_ALPHA | SCREEN_OPENGL | SCREEN_PRIORITY), 0u);
}

TEST_F(ScreenTest, HooksInstalledAndCleared) {
    ASSERT_EQ(screen_res(64, 48, 32, 1, -1, 0), 0);
    ConsoleHooks& h = console_hooks();
    // Views the hook structure as an array of pointers. The indexes below therefore follow the
    // order of its members, and inserting or moving a hook shifts them.
    void* const* slots = reinterpret_cast<void* const*>(&h);
    // Entries 0 to 26 filled except the two display ports; entry 27 empty.
    for (int i = 0; i < 28; ++i) {
        bool want = i < 27 && i != 17 && i != 18;
        EXPECT_EQ(slots[i] != nullptr, want) << "entry " << i;
    }
    EXPECT_EQ(h.clear, screen_clear);
    EXPECT_EQ(h.colors, screen_color);
    EXPECT_EQ(h.cursor_set, screen_locate);
    EXPECT_EQ(h.write_wide, screen_print_wide);
    EXPECT_EQ(h.cell_read, screen_read_cell);
    EXPECT_EQ(h.page_copy, page_copy);
    EXPECT_EQ(h.redirected(), 0);
    int32_t cols = 0, rows = 0;
    h.grid_size(&cols, &rows);
    EXPECT_EQ(cols, 8);
    EXPECT_EQ(rows, 6);
    // Null has no pointer: the hooks answer as a driver without a window does.
    int32_t mouse[4] = {5, 5, 5, 5};
    EXPECT_EQ(h.mouse_get(&mouse[0], &mouse[1], &mouse[2], &mouse[3]), DRIVER_NO_POINTER);
    for (int32_t v : mouse) EXPECT_EQ(v, -1);
    // Each output pointer may be null; the result code comes back all the same.
    EXPECT_EQ(h.mouse_get(nullptr, nullptr, nullptr, nullptr), DRIVER_NO_POINTER);
    EXPECT_EQ(h.mouse_set(1, 1, 1, 1), DRIVER_NO_POINTER);

    screen_close();
    EXPECT_EQ(current_screen, nullptr);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(slots[i], nullptr) << "entry " << i;
    // The value -1 means that no print region is set, so the next screen starts with its full
    // height.
    EXPECT_EQ(view_print_top, -1);
    EXPECT_EQ(view_print_bottom, -1);
    screen_close();  // nothing open: nothing happens
    EXPECT_EQ(current_screen, nullptr);
}

TEST_F(ScreenTest, ExitHookIsScreenClose) {
    ASSERT_EQ(screen_res(16, 8, 32, 1, -1, 0), 0);
    // The program end runs this hook, so a program that leaves its screen open still has it
    // closed.
    EXPECT_EQ(runtime_state.exit_hook, screen_close);
}

TEST_F(ScreenTest, OverflowingSizeIsAnOrderlyOutOfMemory) {
    // Each size overflows 32-bit arithmetic at 4 bytes per pixel. The last looks harmless, but
    // 0x20000000 * 4 is 0x80000000, one more than INT32_MAX, so the pitch alone is already too
    // large. These sizes are valid arguments, so unlike a refusal with error 1 the old screen is
    // gone when error 4 is returned.
    const int32_t huge[][2] = {{INT32_MAX, INT32_MAX}, {INT32_MAX, 1}, {0x20000000, 2}};
    for (const auto& h : huge) {
        ASSERT_EQ(screen_res(16, 8, 32, 1, -1, 0), 0);
        EXPECT_EQ(screen_res(h[0], h[1], 32, 1, -1, 0), 4);
        EXPECT_EQ(error_number(), 4);
        EXPECT_EQ(current_screen, nullptr);
        EXPECT_EQ(console_hooks().write_text, nullptr);
        EXPECT_EQ(view_print_top, -1);
        // A later opening works again.
        EXPECT_EQ(screen_res(16, 8, 32, 1, -1, 0), 0);
    }
}

TEST_F(ScreenTest, PalettesOfIndexedScreens) {
    accept_name = "Alpha";
    ASSERT_EQ(screen_res(16, 8, 4, 1, 0, 0), 0);
    ScreenMode* s = current_screen;
    const BuiltinPalette& vga = builtin_palettes[3];
    ASSERT_EQ(vga.count, 256);
    ASSERT_NE(vga.rgb, nullptr);
    // Only the first 2^depth colours reach the palette and the driver.
    EXPECT_EQ(palette_calls, 16);
    // Colours are packed with red in the low byte. Index 200 lies past the 16 colours of a 4-bit
    // screen: the master palette holds it, while the active palette stays 0 there.
    for (int i : {0, 1, 9, 15, 200}) {
        uint32_t want = uint32_t{vga.rgb[i * 3]} | uint32_t{vga.rgb[i * 3 + 1]} << 8 |
                        uint32_t{vga.rgb[i * 3 + 2]} << 16;
        EXPECT_EQ(s->master_palette[i], want) << i;
        EXPECT_EQ(s->palette[i], i < 16 ? want : 0u) << i;
    }
    EXPECT_EQ(s->dirty_lines[0], 1);
    EXPECT_EQ(s->dirty_lines[7], 1);

    std::memset(s->dirty_lines, 0, 8);
    palette_calls = 0;
    set_palette_entry(256 + 3, 0x11, 0x22, 0x33);  // index masked with 255
    EXPECT_EQ(s->palette[3], 0x332211u);
    EXPECT_EQ(palette_calls, 1);
    EXPECT_EQ(s->dirty_lines[7], 1);
    palette_calls = 0;
    apply_palette();
    // Applying sends all 256 entries to the driver, whatever the depth, whereas the opening sent
    // just 16.
    EXPECT_EQ(palette_calls, 256);
    EXPECT_EQ(s->lock_depth, 0);

    // 32-bit screens keep their palette untouched.
    ASSERT_EQ(screen_res(16, 8, 32, 1, 0, 0), 0);
    palette_calls = 0;
    set_palette_entry(3, 1, 2, 3);
    reset_palette();
    EXPECT_EQ(current_screen->palette[3], 0u);
    EXPECT_EQ(palette_calls, 0);
}

TEST_F(ScreenTest, WindowTitleIsKeptAndPassedOn) {
    accept_name = "Alpha";
    ASSERT_EQ(screen_res(16, 8, 32, 1, 0, 0), 0);
    std::string long_title(200, 'x');
    set_window_title(long_title);
    // At most 127 characters are kept, and the driver receives the shortened text rather than the
    // one passed in.
    EXPECT_EQ(std::string(window_title), std::string(127, 'x'));
    EXPECT_EQ(last_title, std::string(127, 'x'));
    set_window_title("Glyphs");
    ASSERT_EQ(screen_res(16, 8, 32, 1, 0, 0), 0);
    EXPECT_EQ(last_title, "Glyphs");  // the open call got the kept title
    EXPECT_EQ(std::string(window_title), "Glyphs");
    window_title = nullptr;  // let the next opening take the program name again
}

TEST_F(ScreenTest, TextGridHook) {
    ASSERT_EQ(screen_res(640, 480, 32, 1, -1, 0), 0);
    ConsoleHooks& h = console_hooks();
    // Moves the cursor away from the top, so that the check for row 0 at the end shows a real
    // reset.
    screen_locate(5, 5, 0);
    struct Case {
        int32_t cols, rows;
        int32_t want_cols, want_rows, font;
    } cases[] = {
        {80, 30, 80, 30, 2},   // 8 x 16
        {0, 40, 80, 30, 2},    // 480 / 40 = 12: refused
        {80, 34, 80, 34, 1},   // 480 / 34 = 14
        {80, 60, 80, 60, 0},   // 8 x 8
        {100, 60, 80, 60, 0},  // 6 wide: refused
        {-1, 0, 80, 60, 0},    // keeps both: accepted unchanged
    };
    // The hook returns the grid as it was before the call, columns in the low 16 bits and rows
    // above them: 80 | 60 << 16 is 3932240. The loop carries the value forward, so a refused
    // change must report the same grid again. A cell must be 8 wide and 8, 14 or 16 high, and a
    // value of 0 or -1 keeps the current count.
    int32_t old = 80 | (60 << 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        EXPECT_EQ(h.text_grid(c.cols, c.rows), old);
        EXPECT_EQ(current_screen->text_cols, c.want_cols);
        EXPECT_EQ(current_screen->text_rows, c.want_rows);
        EXPECT_EQ(current_screen->font, &builtin_fonts[c.font]);
        old = current_screen->text_cols | (current_screen->text_rows << 16);
    }
    // The accepted change cleared the screen and reset the print region.
    EXPECT_EQ(current_screen->cursor_row, 0);
    EXPECT_EQ(view_print_bottom_row(), 59);
    EXPECT_EQ(cell(0, 79, 59).ch, 32);
}

}  // namespace
