// Key translation, the key queue and its flag, waiting shapes and the key
// handlers of the screen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "gfx/screen/screen.h"
#include "runtime/keys.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "screen_test_support.h"

namespace {

// Checks the path of a key from raw press to program: `translate_key` turns a character, scan
// code, virtual key and modifier bits into one key value, `post_key` queues values, and the read,
// wait and screen handlers take them out. The queue and its key flag are process-wide, so the
// fixtures empty both around every test that uses them. The translation tests are plain tables and
// need no screen. The sleep tests open a screen on a driver with a real mutex and post keys from a
// second thread, then judge the waits by measured time.
constexpr uint32_t NONE = 0;
constexpr uint32_t SHIFT = KEYMOD_SHIFT;
constexpr uint32_t CTRL = KEYMOD_CTRL;
constexpr uint32_t ALT = KEYMOD_ALT;
constexpr uint32_t EXT = KEYMOD_EXTENDED;

// Builds the value of a key that has no plain character: the code sits above a low byte of 0xFF.
// X(0x3B) is 0x3BFF, while a plain `a` stays 97.
constexpr int32_t X(int32_t code) { return (code << 8) | 0xFF; }

// The keypad digits are counted up from `VKEY_NUMPAD0`, so adding 6 gives the virtual key of
// keypad 6.
constexpr uint16_t VKEY_F4 = vkey_function(4), VKEY_F10 = vkey_function(10),
                   VKEY_F11 = vkey_function(11), VKEY_F12 = vkey_function(12),
                   VKEY_NUMPAD6 = VKEY_NUMPAD0 + 6;

// One call of `translate_key` with its result. Both translation tests use it, and `what` is
// printed when the row fails.
struct TranslateCase {
    const char* what;
    // Zero means the press came without a character. This changes results: Ctrl+2 gives X(0x03)
    // with its digit but -1 without it.
    uint8_t ch;
    uint16_t scan;
    uint16_t vk;
    // Several bits may be set together. Alt wins over Ctrl and Ctrl over Shift, so F1 with all
    // three gives the Alt code X(0x68).
    uint32_t mods;
    // When true, a press that would yield its plain character gives -1 instead, while coded keys
    // still come through: `a` becomes -1 but F1 stays X(0x3B).
    bool characters_only;
    // Either a plain character, an X() code, `KEY_CLOSE`, or -1 when the press yields no key.
    int32_t expected;
};

// Covers presses looked up by scan code without the extended bit. Alt codes depend on the
// character fitting the key: on scan 30, `a` and `A` both give X(0x1E), `b` is passed through as
// `b`, and no character at all gives -1. Scan codes past the table, such as 200, fall back to the
// character.
TEST(TranslateKey, MainTable) {
    const TranslateCase cases[] = {
        {"F1", 0, 59, VKEY_F1, NONE, false, X(0x3B)},
        {"Shift+F1", 0, 59, VKEY_F1, SHIFT, false, X(0x54)},
        {"Ctrl+F1", 0, 59, VKEY_F1, CTRL, false, X(0x5E)},
        {"Alt+F1", 0, 59, VKEY_F1, ALT, false, X(0x68)},
        {"F10", 0, 68, VKEY_F10, NONE, false, X(0x44)},
        {"Shift+F10", 0, 68, VKEY_F10, SHIFT, false, X(0x5D)},
        {"Ctrl+F10", 0, 68, VKEY_F10, CTRL, false, X(0x67)},
        {"Alt+F10", 0, 68, VKEY_F10, ALT, false, X(0x71)},
        {"Alt+F4 is the close key", 0, 62, VKEY_F4, ALT, false, KEY_CLOSE},
        {"right Alt bit alone counts as Alt", 0, 62, VKEY_F4, KEYMOD_RIGHT_ALT, false, KEY_CLOSE},
        {"right Ctrl bit alone counts as Ctrl", 0, 59, VKEY_F1, KEYMOD_RIGHT_CTRL, false, X(0x5E)},
        {"Alt before Ctrl before Shift", 0, 59, VKEY_F1, ALT | CTRL | SHIFT, false, X(0x68)},
        {"Ctrl before Shift", 0, 59, VKEY_F1, CTRL | SHIFT, false, X(0x5E)},
        {"F11", 0, 87, VKEY_F11, NONE, false, X(0x85)},
        {"Shift+F11", 0, 87, VKEY_F11, SHIFT, false, X(0x87)},
        {"Ctrl+F11", 0, 87, VKEY_F11, CTRL, false, X(0x89)},
        {"Alt+F11", 0, 87, VKEY_F11, ALT, false, X(0x8B)},
        {"F12", 0, 88, VKEY_F12, NONE, false, X(0x86)},
        {"Shift+F12", 0, 88, VKEY_F12, SHIFT, false, X(0x88)},
        {"Ctrl+F12", 0, 88, VKEY_F12, CTRL, false, X(0x8A)},
        {"Alt+F12", 0, 88, VKEY_F12, ALT, false, X(0x8C)},
        {"Alt+Esc", 27, 1, VKEY_ESCAPE, ALT, false, X(0x01)},
        {"Alt+1", '1', 2, '1', ALT, false, X(0x78)},
        {"Alt+0", '0', 11, '0', ALT, false, X(0x81)},
        {"Alt+equals", '=', 13, VKEY_OEM_PLUS, ALT, false, X(0x83)},
        {"Ctrl+2 with its digit", '2', 3, '2', CTRL, false, X(0x03)},
        {"Ctrl+2 without a character", 0, 3, '2', CTRL, false, -1},
        {"Ctrl+3 has no entry", '3', 4, '3', CTRL, false, '3'},
        {"Alt+Backspace", 8, 14, VKEY_BACK, ALT, false, X(0xE0)},
        {"Tab", 9, 15, VKEY_TAB, NONE, false, 9},
        {"Shift+Tab", 9, 15, VKEY_TAB, SHIFT, false, X(0x0F)},
        {"Ctrl+Tab", 9, 15, VKEY_TAB, CTRL, false, X(0x94)},
        {"Alt+Tab", 9, 15, VKEY_TAB, ALT, false, X(0x0F)},
        {"Alt+Q", 'q', 16, 'Q', ALT, false, X(0x10)},
        {"Alt+P", 'p', 25, 'P', ALT, false, X(0x19)},
        {"Alt+left bracket", '[', 26, VKEY_OEM_4, ALT, false, X(0x1A)},
        {"Alt+Enter", 13, 28, VKEY_RETURN, ALT, false, X(0x1C)},
        {"Alt+A lower case", 'a', 30, 'A', ALT, false, X(0x1E)},
        {"Alt+A upper case", 'A', 30, 'A', ALT, false, X(0x1E)},
        {"Alt+L", 'l', 38, 'L', ALT, false, X(0x26)},
        {"Alt+semicolon", ';', 39, VKEY_OEM_1, ALT, false, X(0x27)},
        {"Alt+grave accent", '`', 41, VKEY_OEM_3, ALT, false, X(0x29)},
        {"Alt+Z", 'z', 44, 'Z', ALT, false, X(0x2C)},
        {"Alt+M", 'm', 50, 'M', ALT, false, X(0x32)},
        {"Alt+slash", '/', 53, VKEY_OEM_2, ALT, false, X(0x35)},
        {"Alt+A without a character", 0, 30, 'A', ALT, false, -1},
        {"Alt with a character of another key", 'b', 30, 'A', ALT, false, 'b'},
        {"plain a", 'a', 30, 'A', NONE, false, 'a'},
        {"plain a, characters only", 'a', 30, 'A', NONE, true, -1},
        {"Ctrl+A gives its control character", 1, 30, 'A', CTRL, false, 1},
        {"Ctrl+A, characters only", 1, 30, 'A', CTRL, true, -1},
        {"F1, characters only", 0, 59, VKEY_F1, NONE, true, X(0x3B)},
        {"keypad Home, Num Lock off", 0, 71, VKEY_HOME, NONE, false, X(0x47)},
        {"Ctrl+keypad Home", 0, 71, VKEY_HOME, CTRL, false, X(0x77)},
        {"Shift+keypad Home has no entry", 0, 71, VKEY_HOME, SHIFT, false, -1},
        {"Alt+keypad Home has no entry", 0, 71, VKEY_HOME, ALT, false, -1},
        {"keypad Up", 0, 72, VKEY_UP, NONE, false, X(0x48)},
        {"Ctrl+keypad Up", 0, 72, VKEY_UP, CTRL, false, X(0x8D)},
        {"Ctrl+keypad PgUp", 0, 73, VKEY_PRIOR, CTRL, false, X(0x84)},
        {"Ctrl+keypad Left", 0, 75, VKEY_LEFT, CTRL, false, X(0x73)},
        {"keypad 5", 0, 76, VKEY_CLEAR, NONE, false, X(0x4C)},
        {"Ctrl+keypad 5", 0, 76, VKEY_CLEAR, CTRL, false, X(0x8F)},
        {"Alt+keypad 5", 0, 76, VKEY_CLEAR, ALT, false, X(0x4C)},
        {"keypad Right", 0, 77, VKEY_RIGHT, NONE, false, X(0x4D)},
        {"Ctrl+keypad Right", 0, 77, VKEY_RIGHT, CTRL, false, X(0x74)},
        {"keypad 6, Num Lock on", '6', 77, VKEY_NUMPAD6, NONE, false, '6'},
        {"Ctrl+keypad End", 0, 79, VKEY_END, CTRL, false, X(0x75)},
        {"Ctrl+keypad Down", 0, 80, VKEY_DOWN, CTRL, false, X(0x91)},
        {"Ctrl+keypad PgDn", 0, 81, VKEY_NEXT, CTRL, false, X(0x76)},
        {"Ctrl+keypad Ins", 0, 82, VKEY_INSERT, CTRL, false, X(0x92)},
        {"keypad Del", 0, 83, VKEY_DELETE, NONE, false, X(0x53)},
        {"Ctrl+keypad Del", 0, 83, VKEY_DELETE, CTRL, false, X(0x93)},
        {"unlisted row 84", 0, 84, 0, NONE, false, -1},
        {"scan above the table", 0, 89, 0, NONE, false, -1},
        {"scan above the table keeps the character", 'x', 200, 'X', ALT, false, 'x'},
    };
    // `EXPECT_EQ` lets the loop go on after a mismatch, so one run reports every failing row.
    for (const TranslateCase& c : cases)
        EXPECT_EQ(translate_key(c.ch, c.scan, c.vk, c.mods, c.characters_only), c.expected)
            << c.what;
}

// Covers presses with `KEYMOD_EXTENDED` set. The table of its own applies when no character comes
// along; with a character the main table decides, which is why Alt+keypad Enter gives X(0xA6) in
// the first part and X(0x1C) in the second.
TEST(TranslateKey, ExtendedTable) {
    struct Row {
        uint16_t scan;
        // Expected values for the four modifier states. Some are plain characters: keypad Enter
        // gives 13, or 10 with Ctrl, and keypad slash gives 47 (`/`), or 63 (`?`) with Shift.
        int32_t none, shift, ctrl, alt;
    } rows[] = {
        {28, 13, 13, 10, X(0xA6)},                      // keypad Enter
        {53, 47, 63, X(0x95), X(0xA4)},                 // keypad slash
        {71, X(0x47), X(0x47), X(0x77), X(0x97)},       // Home
        {72, X(0x48), X(0x48), X(0x8D), X(0x98)},       // Up
        {73, X(0x49), X(0x49), X(0x84), X(0x99)},       // PgUp
        {75, X(0x4B), X(0x4B), X(0x73), X(0x9B)},       // Left
        {77, X(0x4D), X(0x4D), X(0x74), X(0x9D)},       // Right
        {79, X(0x4F), X(0x4F), X(0x75), X(0x9F)},       // End
        {80, X(0x50), X(0x50), X(0x91), X(0xA0)},       // Down
        {81, X(0x51), X(0x51), X(0x76), X(0xA1)},       // PgDn
        {82, X(0x52), X(0x52), X(0x92), X(0xA2)},       // Ins
        {83, X(0x53), X(0x53), X(0x93), X(0xA3)},       // Del
    };
    for (const Row& r : rows) {
        // The virtual key plays no part here.
        EXPECT_EQ(translate_key(0, r.scan, 0, EXT, false), r.none) << r.scan;
        EXPECT_EQ(translate_key(0, r.scan, 0, EXT | SHIFT, false), r.shift) << r.scan;
        EXPECT_EQ(translate_key(0, r.scan, 0, EXT | CTRL, false), r.ctrl) << r.scan;
        EXPECT_EQ(translate_key(0, r.scan, 0, EXT | ALT, false), r.alt) << r.scan;
        // With characters only set, this table still answers in full, even where the value is a
        // plain character: Ctrl+keypad Enter remains 10. The right-hand modifier bits must act
        // like the general ones.
        EXPECT_EQ(translate_key(0, r.scan, 0, EXT | KEYMOD_RIGHT_CTRL, true), r.ctrl) << r.scan;
        // Shift is added to show that Alt keeps precedence here too.
        EXPECT_EQ(translate_key(0, r.scan, 0, EXT | KEYMOD_RIGHT_ALT | SHIFT, true), r.alt) << r.scan;
    }
    // The last row pairs with scan 77 above: Alt+Right gives X(0x9D) with the extended bit and -1
    // without it.
    const TranslateCase cases[] = {
        {"extended key outside the table", 0, 0x5B, VKEY_LWIN, EXT, false, -1},
        {"keypad Enter with its character goes by the main table", 13, 28, VKEY_RETURN, EXT,
         false, 13},
        {"the same, characters only", 13, 28, VKEY_RETURN, EXT, true, -1},
        {"Alt+keypad Enter with its character", 13, 28, VKEY_RETURN, EXT | ALT, false, X(0x1C)},
        {"keypad slash with its character", '/', 53, 0x6F, EXT, false, '/'},
        {"Right without the extended bit is the keypad key", 0, 77, VKEY_RIGHT, ALT, false, -1},
    };
    for (const TranslateCase& c : cases)
        EXPECT_EQ(translate_key(c.ch, c.scan, c.vk, c.mods, c.characters_only), c.expected)
            << c.what;
}

// Empties the process-wide queue and its flag.
void drain_queue() {
    // `read_key` returns 0 for an empty queue, so 0 ends the loop and cannot serve as a key value
    // in these tests.
    while (read_key() != 0) {
    }
    take_key_flag();
}

// Gives each test an empty queue, a cleared flag and reset screen state, and cleans up again so
// that no key leaks into a later test.
class KeyQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting the screen does not replace draining: the queue outlives a closed screen, as
        // `QueueSurvivesScreenReopening` shows.
        reset_screen_state();
        drain_queue();
    }
    void TearDown() override {
        drain_queue();
        reset_screen_state();
    }
};

TEST_F(KeyQueueTest, KeepsTheLastFifteenOfTwentyKeys) {
    ASSERT_EQ(screen_res(64, 48, 32, 1, -1, 0), 0);
    // Twenty posts into room for fifteen push out the five oldest, 0x41 to 0x45, so the first key
    // read is 0x46.
    for (int32_t i = 1; i <= 20; ++i) post_key(0x40 + i);
    EXPECT_TRUE(key_waiting());
    for (int32_t i = 6; i <= 20; ++i) EXPECT_EQ(read_key(), 0x40 + i) << i;
    EXPECT_EQ(read_key(), 0);
    EXPECT_FALSE(key_waiting());
}

TEST_F(KeyQueueTest, FifteenKeysFitAndWrapAround) {
    // Several rounds move the indices all the way around the ring.
    for (int32_t round = 0; round < 3; ++round) {
        // Values differ between rounds (1 to 15, 1001 to 1015, 2001 to 2015), so a stale slot from
        // an earlier round would be noticed. The added 1 keeps the first value from being 0, the
        // empty result.
        for (int32_t i = 0; i < 15; ++i) post_key(1000 * round + i + 1);
        for (int32_t i = 0; i < 15; ++i) ASSERT_EQ(read_key(), 1000 * round + i + 1);
        ASSERT_EQ(read_key(), 0);
    }
}

// The flag and the queue are separate: taking the flag leaves keys queued, and reading one key
// clears the flag even when more keys remain.
TEST_F(KeyQueueTest, FlagIsSetByEnteringAndClearedByTakingOrReading) {
    EXPECT_EQ(take_key_flag(), 0);
    post_key(97);
    EXPECT_EQ(take_key_flag(), 1);
    EXPECT_EQ(take_key_flag(), 0);
    EXPECT_TRUE(key_waiting()) << "taking the flag leaves the key";
    // Posting sets the flag again while 97 is still queued, so the next read has to clear it with
    // 98 left behind.
    post_key(98);
    EXPECT_EQ(read_key(), 97);
    EXPECT_EQ(take_key_flag(), 0) << "reading a key clears the flag";
    EXPECT_EQ(read_key(), 98);
    EXPECT_EQ(read_key(), 0);
    // Reading an empty queue clears the flag as well.
    key_queue.key_pressed = 1;
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(take_key_flag(), 0);
}

TEST_F(KeyQueueTest, QueueSurvivesScreenReopening) {
    ASSERT_EQ(screen_res(64, 48, 32, 1, -1, 0), 0);
    // The second screen has another size, and the key must still be there after the first one is
    // gone.
    post_key(KEY_CLOSE);
    screen_close();
    ASSERT_EQ(screen_res(32, 32, 32, 1, -1, 0), 0);
    EXPECT_EQ(read_key(), KEY_CLOSE);
}

TEST_F(KeyQueueTest, KeyHandlersOfTheScreen) {
    // No screen: no key text, no waiting, nothing held; the queue is untouched.
    post_key(97);
    EXPECT_EQ(screen_key_string(), "");
    EXPECT_EQ(screen_key_wait(), 0);
    EXPECT_EQ(screen_key_held(30), 0);
    EXPECT_EQ(read_key(), 97);

    ASSERT_EQ(screen_res(64, 48, 32, 1, -1, 0), 0);
    EXPECT_EQ(screen_key_pending(), 0);
    EXPECT_EQ(screen_key_string(), "");
    post_key(97);
    post_key(X(0x4D));
    post_key(KEY_CLOSE);
    // Asking whether a key is pending must not consume it; the next call still gets the 97.
    EXPECT_EQ(screen_key_pending(), KEY_PENDING);
    EXPECT_EQ(screen_key_string(), "a");
    // Each call takes one key. X(0x4D) is 0x4DFF and comes out as two bytes, the 0xFF first and
    // the code after it.
    EXPECT_EQ(screen_key_string(), std::string("\xFF\x4D", 2));
    // Waiting returns the key value as a number and removes it, which leaves the queue empty for
    // the check below.
    EXPECT_EQ(screen_key_wait(), KEY_CLOSE);
    EXPECT_EQ(screen_key_pending(), 0);

    // Sets the held state directly, so no driver has to deliver a key press.
    current_screen->key_down[30] = 1;
    current_screen->key_down[127] = 1;
    struct {
        // A held key reads as -1 and others as 0. Indices outside the range, here 128, -1 and
        // 100000, must also give 0.
        int32_t scan, expected;
    } held[] = {{30, -1}, {31, 0}, {127, -1}, {128, 0}, {-1, 0}, {100000, 0}};
    for (const auto& h : held) EXPECT_EQ(screen_key_held(h.scan), h.expected) << h.scan;
}

// A driver whose lock is real, so that keys can be entered from another thread
// as the window drivers do.
std::mutex test_lock;
// Opens nothing and reports 0, which lets `screen_res` succeed without a window.
int32_t locking_open(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
// The mutex is not recursive, so a thread that already holds it must not lock it again.
void locking_lock() { test_lock.lock(); }
void locking_unlock() { test_lock.unlock(); }
const ScreenDriver locking_driver = {
    .name = "Locking",
    .open = locking_open,
    .lock = locking_lock,
    .unlock = locking_unlock,
};
const ScreenDriver* const locking_list[] = {&locking_driver};

// Enters `code` from a thread of its own after `delay_ms`.
std::thread post_later(int32_t delay_ms, int32_t code) {
    // Both values are captured by copy because the function returns before the thread is done. The
    // sleep comes before the lock, so the waiting side can use the driver during the delay. The
    // caller must join the returned thread.
    return std::thread([delay_ms, code] {
        platform_sleep_ms(delay_ms);
        std::lock_guard<std::mutex> g(test_lock);
        post_key(code);
    });
}

// Uses the steady clock, which changes of the system time do not move. The cast drops fractions of
// a millisecond, so 119.9 ms counts as 119.
int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

// Adds an open screen on the locking driver to the empty queue. Cleanup is inherited from the base
// fixture.
class SleepTest : public KeyQueueTest {
protected:
    void SetUp() override {
        KeyQueueTest::SetUp();
        screen_driver_list = locking_list;
        screen_driver_list_count = 1;
        // The fatal checks stop a test from running its body, and so from timing waits, on a
        // screen that uses another driver.
        ASSERT_EQ(screen_res(64, 48, 32, 1, 0, 0), 0);
        ASSERT_EQ(current_screen->driver, &locking_driver);
    }
};

// A wait of -1 has no time limit. If it held the driver lock throughout, the posting thread could
// never enter its key and the test would hang. The lower bound sits 10 ms under the delay, and the
// key must remain readable afterwards.
TEST_F(SleepTest, WaitWithoutTimeEndsWithAKeyAndLeavesIt) {
    auto start = std::chrono::steady_clock::now();
    std::thread t = post_later(120, 97);
    screen_sleep(-1);
    int64_t took = elapsed_ms(start);
    t.join();
    EXPECT_GE(took, 110);
    EXPECT_LT(took, 2000);
    EXPECT_EQ(read_key(), 97);
}

TEST_F(SleepTest, KeyBeforeTheWaitEndsItAtOnce) {
    post_key(97);
    auto start = std::chrono::steady_clock::now();
    screen_sleep(-1);
    EXPECT_LT(elapsed_ms(start), 40);
    // A timed wait also looks at the flag first.
    post_key(98);
    start = std::chrono::steady_clock::now();
    screen_sleep(250);
    EXPECT_LT(elapsed_ms(start), 40);
    EXPECT_EQ(read_key(), 97);
    EXPECT_EQ(read_key(), 98);
}

TEST_F(SleepTest, TimedWaitLooksForKeysOnlyUntilItsLastFiftyMilliseconds) {
    // A key at 75 ms is seen at the look at 100 ms.
    auto start = std::chrono::steady_clock::now();
    std::thread early = post_later(75, 97);
    screen_sleep(250);
    int64_t took = elapsed_ms(start);
    early.join();
    EXPECT_GE(took, 70);
    // An end before 230 ms shows that the key cut the 250 ms wait short.
    EXPECT_LT(took, 230);
    // The wait left 97 in the queue; without draining, it would end the next wait early and be
    // read before 98.
    drain_queue();

    // A key at 200 ms comes after the last look (150 ms): the wait runs its time.
    start = std::chrono::steady_clock::now();
    std::thread late = post_later(200, 98);
    screen_sleep(250);
    took = elapsed_ms(start);
    // Joining before the read makes sure that 98 has been posted.
    late.join();
    EXPECT_GE(took, 240);
    EXPECT_EQ(read_key(), 98);
}

// A 30 ms wait lies wholly within the last fifty milliseconds, so it never looks for keys. Zero
// and negative times other than -1 return at once rather than waiting without limit.
TEST_F(SleepTest, ShortAndEmptyWaitsIgnoreKeys) {
    post_key(97);
    auto start = std::chrono::steady_clock::now();
    screen_sleep(30);
    EXPECT_GE(elapsed_ms(start), 25) << "a short wait sleeps whatever was typed";
    start = std::chrono::steady_clock::now();
    screen_sleep(0);
    screen_sleep(-5);
    screen_sleep(-100);
    EXPECT_LT(elapsed_ms(start), 20);
    EXPECT_EQ(take_key_flag(), 1) << "none of them took the flag";
}

// The queue starts empty, so the handler really has to wait, and it must let the other thread have
// the driver lock meanwhile. It returns the posted value itself.
TEST_F(SleepTest, KeyWaitHandlerWaitsForAKeyFromTheDriverThread) {
    std::thread t = post_later(60, X(0x85));
    EXPECT_EQ(screen_key_wait(), X(0x85));
    t.join();
}

}  // namespace
