// Translation of key messages into key codes: the main table by scan code and
// modifier, the table of keys that carry the extended-key bit, and the rules
// that choose between them. Used by the text console and the window drivers.
#include "runtime/keys.h"


namespace {

// Columns of both tables.
enum Column { COL_NONE = 0, COL_SHIFT = 1, COL_CTRL = 2, COL_ALT = 3 };

// An extended code as it is stored in the tables: the code in the high byte.
constexpr uint16_t X(int32_t code) { return static_cast<uint16_t>(code << 8); }

struct KeyRow {
    uint16_t col[4];
};

struct MainTableHolder {
    KeyRow rows[KEY_SCAN_TABLE_ROWS];
};

constexpr MainTableHolder build_main_table() {
    MainTableHolder t{};
    auto alt_run = [&t](int first_scan, int last_scan, uint16_t first_code) {
        for (int s = first_scan; s <= last_scan; ++s)
            t.rows[s].col[COL_ALT] = X(static_cast<uint16_t>(first_code + (s - first_scan)));
    };
    t.rows[SCAN_ESCAPE].col[COL_ALT] = X(0x01);
    alt_run(2, 13, 0x78);               // 1 to 0, minus, equals
    t.rows[3].col[COL_CTRL] = X(0x03);  // Ctrl+2
    t.rows[SCAN_BACKSPACE].col[COL_ALT] = X(0xE0);
    t.rows[SCAN_TAB] = {{0, X(0x0F), X(0x94), X(0x0F)}};
    alt_run(16, 25, 0x10);              // Q to P
    alt_run(26, 28, 0x1A);              // brackets, Enter
    alt_run(30, 38, 0x1E);              // A to L
    alt_run(39, 41, 0x27);              // semicolon, apostrophe, grave accent
    alt_run(44, 53, 0x2C);              // Z to M, comma, period, slash
    for (uint16_t i = 0; i < 10; ++i)  // F1 to F10
        t.rows[SCAN_F1 + i] = {{X(0x3B + i), X(0x54 + i), X(0x5E + i), X(0x68 + i)}};
    t.rows[SCAN_HOME] = {{X(0x47), 0, X(0x77), 0}};    // keypad 7 / Home
    t.rows[SCAN_UP] = {{X(0x48), 0, X(0x8D), 0}};      // keypad 8 / Up
    t.rows[SCAN_PGUP] = {{X(0x49), 0, X(0x84), 0}};    // keypad 9 / PgUp
    t.rows[SCAN_LEFT] = {{X(0x4B), 0, X(0x73), 0}};    // keypad 4 / Left
    t.rows[SCAN_KEYPAD_5] = {{X(0x4C), 0, X(0x8F), X(0x4C)}};
    t.rows[SCAN_RIGHT] = {{X(0x4D), 0, X(0x74), 0}};   // keypad 6 / Right
    t.rows[SCAN_END] = {{X(0x4F), 0, X(0x75), 0}};     // keypad 1 / End
    t.rows[SCAN_DOWN] = {{X(0x50), 0, X(0x91), 0}};    // keypad 2 / Down
    t.rows[SCAN_PGDN] = {{X(0x51), 0, X(0x76), 0}};    // keypad 3 / PgDn
    t.rows[SCAN_INSERT] = {{X(0x52), 0, X(0x92), 0}};  // keypad 0 / Ins
    t.rows[SCAN_DELETE] = {{X(0x53), 0, X(0x93), 0}};  // keypad . / Del
    t.rows[SCAN_F11] = {{X(0x85), X(0x87), X(0x89), X(0x8B)}};
    t.rows[SCAN_F12] = {{X(0x86), X(0x88), X(0x8A), X(0x8C)}};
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
    {SCAN_ENTER, {13, 13, 10, X(0xA6)}},                    // keypad Enter
    {SCAN_SLASH, {47, 63, X(0x95), X(0xA4)}},               // keypad slash
    {SCAN_HOME, {X(0x47), X(0x47), X(0x77), X(0x97)}},
    {SCAN_UP, {X(0x48), X(0x48), X(0x8D), X(0x98)}},
    {SCAN_PGUP, {X(0x49), X(0x49), X(0x84), X(0x99)}},
    {SCAN_LEFT, {X(0x4B), X(0x4B), X(0x73), X(0x9B)}},
    {SCAN_RIGHT, {X(0x4D), X(0x4D), X(0x74), X(0x9D)}},
    {SCAN_END, {X(0x4F), X(0x4F), X(0x75), X(0x9F)}},
    {SCAN_DOWN, {X(0x50), X(0x50), X(0x91), X(0xA0)}},
    {SCAN_PGDN, {X(0x51), X(0x51), X(0x76), X(0xA1)}},
    {SCAN_INSERT, {X(0x52), X(0x52), X(0x92), X(0xA2)}},
    {SCAN_DELETE, {X(0x53), X(0x53), X(0x93), X(0xA3)}},
};

constexpr int32_t as_key_code(uint16_t entry) {
    return entry >= 256 ? extended_key(entry >> 8) : entry;
}

Column modifier_column(uint32_t mods) {
    if (mods & (KEYMOD_ALT | KEYMOD_RIGHT_ALT)) return COL_ALT;
    if (mods & (KEYMOD_CTRL | KEYMOD_RIGHT_CTRL)) return COL_CTRL;
    if (mods & KEYMOD_SHIFT) return COL_SHIFT;
    return COL_NONE;
}

uint16_t swap_case(uint16_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(c - 'A' + 'a');
    return c;
}

}  // namespace

std::string key_code_text(int32_t code) {
    if (code == 0) return std::string();
    if (code < 256) return std::string(1, static_cast<char>(code));
    return std::string{static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF)};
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
    if (scan < KEY_SCAN_TABLE_ROWS) {
        uint16_t base = platform_key_char(vk);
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

