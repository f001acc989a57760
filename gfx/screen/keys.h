// Keyboard input and waiting on the graphics screen: the key queue that the
// window drivers fill, the screen's wait and its key-related console handlers.
// Key codes, modifier bits and translate_key are the runtime's, included here.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/keys.h"

// The ring holds KEY_QUEUE_SIZE - 1 keys; entering one more drops the oldest.
constexpr int32_t KEY_QUEUE_SIZE = 16;

// Process-wide, zero at start and never reset (it outlives screens). Entering
// and reading are serialised by the driver lock.
struct KeyQueue {
    int32_t codes[KEY_QUEUE_SIZE];
    int32_t write_index;
    int32_t read_index;
    int32_t key_pressed;  // set by post_key, cleared by take_key_flag and read_key
};
extern KeyQueue key_queue;

// post_key, which the window drivers enter keys with, is declared with the
// rest of what the screen gives drivers (gfx/drivers/driver.h).
// The oldest key, 0 when none; also clears the key-pressed flag.
int32_t read_key();
// The key-pressed flag (0 or 1), cleared.
int32_t take_key_flag();
bool key_waiting();
// The screen's sleep_wait: -1 waits for a key (sleeping until post_key enters
// one, so it ends at once and costs nothing meanwhile), 100 ms or more looks for one
// every 50 ms until the last 50, shorter waits ignore keys, 0 and other
// negative values return at once. The key stays in the queue.
void screen_sleep(int32_t milliseconds);

// ConsoleHooks handlers of the key layer.
std::string screen_key_string();
int32_t screen_key_wait();
int32_t screen_key_pending();
int32_t screen_key_held(int32_t scan_code);
