// Keyboard input and waiting on the graphics screen: the process-wide key
// queue the window drivers enter keys into, the screen's wait, and its
// key-related console handlers. Key codes and their translation from key
// messages are the runtime's (runtime/keys.h).
#include "gfx/keys.h"

#include "gfx/screen.h"
#include "runtime/console.h"
#include "runtime/platform.h"

constinit KeyQueue key_queue = {};

void post_key(int32_t code) {
    KeyQueue& q = key_queue;
    q.codes[q.write_index] = code;
    int32_t next = (q.write_index + 1) % KEY_QUEUE_SIZE;
    if (next == q.read_index) q.read_index = (next + 1) % KEY_QUEUE_SIZE;  // the oldest key is lost
    q.write_index = next;
    q.key_pressed = 1;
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
        while (!take_key_flag()) platform_sleep_ms(WAIT_STEP_MS);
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
