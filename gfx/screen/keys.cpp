// Keyboard input and waiting on the graphics screen: the process-wide key
// queue the window drivers enter keys into, the screen's wait, and its
// key-related console handlers. Key codes and their translation from key
// messages are the runtime's (runtime/keys.h).
#include "gfx/screen/keys.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "gfx/screen/screen_mode.h"
#include "runtime/console.h"
#include "runtime/platform/platform.h"

constinit KeyQueue key_queue = {};

namespace {

// The wait for a key sleeps until post_key signals instead of looking every
// 50 ms: it ends as soon as a key comes, and a program idling in it does not
// wake. It still looks once a second, for a flag set other than by post_key.
// Never held together with the driver lock by the waiting thread.
std::mutex key_signal_lock;
std::condition_variable key_signal;
uint64_t keys_posted = 0;  // under key_signal_lock
constexpr auto KEY_WAIT_LOOK_AGAIN = std::chrono::seconds(1);

void wait_for_key_flag() {
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> hold(key_signal_lock);
            seen = keys_posted;
        }
        if (take_key_flag()) return;
        std::unique_lock<std::mutex> hold(key_signal_lock);
        key_signal.wait_for(hold, KEY_WAIT_LOOK_AGAIN, [&] { return keys_posted != seen; });
    }
}

}  // namespace

void post_key(int32_t code) {
    KeyQueue& q = key_queue;
    q.codes[q.write_index] = code;
    int32_t next = (q.write_index + 1) % KEY_QUEUE_SIZE;
    if (next == q.read_index) q.read_index = (next + 1) % KEY_QUEUE_SIZE;  // the oldest key is lost
    q.write_index = next;
    q.key_pressed = 1;
    {
        std::lock_guard<std::mutex> hold(key_signal_lock);
        ++keys_posted;
    }
    key_signal.notify_all();
}

int32_t take_key_flag() {
    screen_lock();
    int32_t flag = key_queue.key_pressed;
    key_queue.key_pressed = 0;
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return flag;
}

int32_t read_key() {
    screen_lock();
    KeyQueue& q = key_queue;
    int32_t code = 0;
    if (q.read_index != q.write_index) {
        code = q.codes[q.read_index];
        q.read_index = (q.read_index + 1) % KEY_QUEUE_SIZE;
    }
    take_key_flag();
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return code;
}

bool key_waiting() {
    screen_lock();
    bool waiting = key_queue.read_index != key_queue.write_index;
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return waiting;
}

void screen_sleep(int32_t milliseconds) {
    int32_t ms = milliseconds;
    if (ms == WAIT_FOR_KEY) {
        wait_for_key_flag();
        return;
    }
    if (ms >= 2 * WAIT_STEP_MS) {
        do {
            if (take_key_flag()) return;
            platform_sleep_ms(WAIT_STEP_MS);
            ms -= WAIT_STEP_MS;
        } while (ms > WAIT_STEP_MS);
        platform_sleep_ms(ms);
        return;
    }
    if (ms >= 1) platform_sleep_ms(ms);
}

std::string screen_key_string() {
    if (!current_screen) return std::string();
    return key_code_text(read_key());
}

int32_t screen_key_wait() {
    if (!current_screen) return 0;
    for (;;) {
        int32_t code = read_key();
        if (code != 0) return code;
        sleep_wait(KEY_POLL_MS);
        if (!current_screen) return 0;
    }
}

int32_t screen_key_pending() { return key_waiting() ? KEY_PENDING : 0; }

int32_t screen_key_held(int32_t scan_code) {
    // A negative scan code would index before the table.
    if (!current_screen || scan_code < 0 || scan_code >= SCREEN_KEYS) return 0;
    screen_lock();
    int32_t held = current_screen->key_down[scan_code] ? -1 : 0;
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return held;
}
