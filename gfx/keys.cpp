// Keyboard input and waiting: the process-wide key queue, translation of
// keyboard messages into key codes, and the key-related console handlers of
// the graphics screen.
#ifdef _WIN32
#include <windows.h>
#endif

#include "gfx/screen.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"

KeyQueue key_queue = {};

namespace {

constexpr int32_t QUEUE_SIZE = 16;
constexpr int32_t MAIN_TABLE_ROWS = 89;  // scan codes 0 to 88

// Columns of both tables.
enum Column { COL_NONE = 0, COL_SHIFT = 1, COL_CTRL = 2, COL_ALT = 3 };

// An extended code as it is stored in the tables: the code in the high byte.
constexpr uint16_t X(uint16_t code) { return static_cast<uint16_t>(code << 8); }

struct KeyRow {
    uint16_t col[4];
};

using MainTable = KeyRow[MAIN_TABLE_ROWS];

struct MainTableHolder {
    KeyRow rows[MAIN_TABLE_ROWS];
};

constexpr MainTableHolder build_main_table() {
    MainTableHolder t{};
    auto alt_run = [&t](int first_scan, int last_scan, uint16_t first_code) {
        for (int s = first_scan; s <= last_scan; ++s)
            t.rows[s].col[COL_ALT] = X(static_cast<uint16_t>(first_code + (s - first_scan)));
    };
    t.rows[1].col[COL_ALT] = X(0x01);  // Esc
    alt_run(2, 13, 0x78);               // 1 to 0, minus, equals
    t.rows[3].col[COL_CTRL] = X(0x03);  // Ctrl+2
    t.rows[14].col[COL_ALT] = X(0xE0);  // Backspace
    t.rows[15] = {{0, X(0x0F), X(0x94), X(0x0F)}};  // Tab
    alt_run(16, 25, 0x10);              // Q to P
    alt_run(26, 28, 0x1A);              // brackets, Enter
    alt_run(30, 38, 0x1E);              // A to L
    alt_run(39, 41, 0x27);              // semicolon, apostrophe, grave accent
    alt_run(44, 53, 0x2C);              // Z to M, comma, period, slash
    for (int s = 59; s <= 68; ++s) {    // F1 to F10
        uint16_t i = static_cast<uint16_t>(s - 59);
        t.rows[s] = {{X(0x3B + i), X(0x54 + i), X(0x5E + i), X(0x68 + i)}};
    }
    t.rows[71] = {{X(0x47), 0, X(0x77), 0}};  // keypad 7 / Home
    t.rows[72] = {{X(0x48), 0, X(0x8D), 0}};  // keypad 8 / Up
    t.rows[73] = {{X(0x49), 0, X(0x84), 0}};  // keypad 9 / PgUp
    t.rows[75] = {{X(0x4B), 0, X(0x73), 0}};  // keypad 4 / Left
    t.rows[76] = {{X(0x4C), 0, X(0x8F), X(0x4C)}};  // keypad 5
    t.rows[77] = {{X(0x4D), 0, X(0x74), 0}};  // keypad 6 / Right
    t.rows[79] = {{X(0x4F), 0, X(0x75), 0}};  // keypad 1 / End
    t.rows[80] = {{X(0x50), 0, X(0x91), 0}};  // keypad 2 / Down
    t.rows[81] = {{X(0x51), 0, X(0x76), 0}};  // keypad 3 / PgDn
    t.rows[82] = {{X(0x52), 0, X(0x92), 0}};  // keypad 0 / Ins
    t.rows[83] = {{X(0x53), 0, X(0x93), 0}};  // keypad . / Del
    t.rows[87] = {{X(0x85), X(0x87), X(0x89), X(0x8B)}};  // F11
    t.rows[88] = {{X(0x86), X(0x88), X(0x8A), X(0x8C)}};  // F12
    return t;
}

constexpr MainTableHolder main_table = build_main_table();

// Keys whose messages carry the extended-key bit. Entries below 256 are
// characters, the others extended codes in the high byte.
struct ExtendedRow {
    uint16_t scan;
    uint16_t col[4];
};

constexpr ExtendedRow extended_table[] = {
    {28, {13, 13, 10, X(0xA6)}},               // keypad Enter
    {53, {47, 63, X(0x95), X(0xA4)}},          // keypad slash
    {71, {X(0x47), X(0x47), X(0x77), X(0x97)}},  // Home
    {72, {X(0x48), X(0x48), X(0x8D), X(0x98)}},  // Up
    {73, {X(0x49), X(0x49), X(0x84), X(0x99)}},  // PgUp
    {75, {X(0x4B), X(0x4B), X(0x73), X(0x9B)}},  // Left
    {77, {X(0x4D), X(0x4D), X(0x74), X(0x9D)}},  // Right
    {79, {X(0x4F), X(0x4F), X(0x75), X(0x9F)}},  // End
    {80, {X(0x50), X(0x50), X(0x91), X(0xA0)}},  // Down
    {81, {X(0x51), X(0x51), X(0x76), X(0xA1)}},  // PgDn
    {82, {X(0x52), X(0x52), X(0x92), X(0xA2)}},  // Ins
    {83, {X(0x53), X(0x53), X(0x93), X(0xA3)}},  // Del
};

constexpr int32_t as_key_code(uint16_t entry) {
    return entry >= 256 ? ((entry >> 8) << 8) | 0xFF : entry;
}

Column modifier_column(uint32_t mods) {
    if (mods & (KEYMOD_ALT | KEYMOD_RIGHT_ALT)) return COL_ALT;
    if (mods & (KEYMOD_CTRL | KEYMOD_RIGHT_CTRL)) return COL_CTRL;
    if (mods & KEYMOD_SHIFT) return COL_SHIFT;
    return COL_NONE;
}

// The character a virtual key maps to without modifiers, as 16 bits.
uint16_t virtual_key_char(uint16_t vk) {
#ifdef _WIN32
    return static_cast<uint16_t>(MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR) & 0xFFFF);
#else
    // The mapping of the US layout, for platforms without the keyboard-layout service.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
    if (vk >= 0x60 && vk <= 0x69) return static_cast<uint16_t>('0' + (vk - 0x60));  // keypad digits
    switch (vk) {
    case 0x08: return 8;     // Backspace
    case 0x09: return 9;     // Tab
    case 0x0D: return 13;    // Enter
    case 0x1B: return 27;    // Esc
    case 0x20: return ' ';
    case 0x6A: return '*';
    case 0x6B: return '+';
    case 0x6D: return '-';
    case 0x6E: return '.';
    case 0x6F: return '/';
    case 0xBA: return ';';
    case 0xBB: return '=';
    case 0xBC: return ',';
    case 0xBD: return '-';
    case 0xBE: return '.';
    case 0xBF: return '/';
    case 0xC0: return '`';
    case 0xDB: return '[';
    case 0xDC: return '\\';
    case 0xDD: return ']';
    case 0xDE: return '\'';
    default: return 0;
    }
#endif
}

uint16_t swap_case(uint16_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(c - 'A' + 'a');
    return c;
}

}  // namespace

void post_key(int32_t code) {
    KeyQueue& q = key_queue;
    q.codes[q.write_index] = code;
    int32_t next = (q.write_index + 1) % QUEUE_SIZE;
    if (next == q.read_index) q.read_index = (next + 1) % QUEUE_SIZE;  // the oldest key is lost
    q.write_index = next;
    q.key_pressed = 1;
}

int32_t take_key_flag() {
    screen_lock();
    int32_t flag = key_queue.key_pressed;
    key_queue.key_pressed = 0;
    screen_unlock(1, 0);
    return flag;
}

int32_t read_key() {
    screen_lock();
    KeyQueue& q = key_queue;
    int32_t code = 0;
    if (q.read_index != q.write_index) {
        code = q.codes[q.read_index];
        q.read_index = (q.read_index + 1) % QUEUE_SIZE;
    }
    take_key_flag();
    screen_unlock(1, 0);
    return code;
}

bool key_waiting() {
    screen_lock();
    bool waiting = key_queue.read_index != key_queue.write_index;
    screen_unlock(1, 0);
    return waiting;
}

int32_t translate_key(uint8_t ch, uint16_t scan, uint16_t vk, uint32_t modifiers,
                      bool characters_only) {
    Column column = modifier_column(modifiers);
    if ((modifiers & KEYMOD_EXTENDED) && ch == 0) {
        for (const ExtendedRow& row : extended_table) {
            if (row.scan != scan) continue;
            uint16_t entry = row.col[column];
            if (entry == 0) return -1;
            return as_key_code(entry);
        }
        return -1;
    }
    if (scan < MAIN_TABLE_ROWS) {
        uint16_t base = virtual_key_char(vk);
        uint16_t swapped = swap_case(base);
        uint16_t entry;
        if (column == COL_NONE && ch != 0)
            entry = base;
        else
            entry = main_table.rows[scan].col[column];
        if (entry >= 256 && (ch == base || ch == swapped)) return as_key_code(entry);
    }
    if (ch != 0 && !characters_only) return ch;
    return -1;
}

void screen_sleep(int32_t milliseconds) {
    int32_t ms = milliseconds;
    if (ms == -1) {
        while (!take_key_flag()) platform_sleep_ms(50);
        return;
    }
    if (ms >= 100) {
        do {
            if (take_key_flag()) return;
            platform_sleep_ms(50);
            ms -= 50;
        } while (ms > 50);
        platform_sleep_ms(ms);
        return;
    }
    if (ms >= 1) platform_sleep_ms(ms);
}

std::string screen_key_string() {
    if (!current_screen) return std::string();
    int32_t code = read_key();
    if (code == 0) return std::string();
    if (code < 256) return std::string(1, static_cast<char>(code));
    std::string s(2, '\0');
    s[0] = static_cast<char>(code & 0xFF);
    s[1] = static_cast<char>((code >> 8) & 0xFF);
    return s;
}

int32_t screen_key_wait() {
    if (!current_screen) return 0;
    for (;;) {
        int32_t code = read_key();
        if (code != 0) return code;
        sleep_wait(20);
        if (!current_screen) return 0;
    }
}

int32_t screen_key_pending() { return key_waiting() ? 1 : 0; }

int32_t screen_key_held(int32_t scan_code) {
    // A negative scan code would index before the table.
    if (!current_screen || scan_code < 0 || scan_code >= SCREEN_KEYS) return 0;
    screen_lock();
    int32_t held = current_screen->key_down[scan_code] ? -1 : 0;
    screen_unlock(1, 0);
    return held;
}
