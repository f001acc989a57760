// Keys as codes: the key codes the runtime hands out, the modifier bits of a
// key message, the virtual-key and scan-code numbers of a PC keyboard, and the
// translation of a key message into a key code. Shared by the text console of
// both platforms, the window drivers and the tests.
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Key codes: 1 to 255 a character (its byte in code page 437); a key without a
// character has an extended code (those of the PC BIOS keyboard services) in
// the second byte and 0xFF in the low byte; 0 is no key.

// The character keys the line editors act on, and the range of characters.
constexpr int32_t KEY_BELL = 7, KEY_BACKSPACE = 8, KEY_ENTER = 13, KEY_ESCAPE = 27;
constexpr int32_t KEY_FIRST_PRINTABLE = 32, KEY_LAST_CHARACTER = 255;

constexpr int32_t KEY_EXTENDED_MARK = 0xFF;
constexpr int32_t extended_key(int32_t code) { return (code << 8) | KEY_EXTENDED_MARK; }

// The window's close box; also the code of Alt+F4 (extended code 0x6B).
constexpr int32_t KEY_CLOSE = extended_key(0x6B);
static_assert(KEY_CLOSE == 0x6BFF);

// ---------------------------------------------------------------------------
// ModifierState: the bits built from the keyboard state for each key message.
// translate_key takes either Alt bit as Alt and either Ctrl bit as Ctrl.

constexpr uint32_t KEYMOD_RIGHT_ALT = 0x01;
constexpr uint32_t KEYMOD_ALT = 0x02;
constexpr uint32_t KEYMOD_RIGHT_CTRL = 0x04;
constexpr uint32_t KEYMOD_CTRL = 0x08;
constexpr uint32_t KEYMOD_SHIFT = 0x10;
constexpr uint32_t KEYMOD_EXTENDED = 0x100;  // the message's extended-key bit

// ---------------------------------------------------------------------------
// Virtual-key numbers as Windows gives them in key messages. Named VKEY_ so
// that they live beside the Windows headers' own VK_ macros.

constexpr uint16_t VKEY_BACK = 0x08, VKEY_TAB = 0x09, VKEY_CLEAR = 0x0C, VKEY_RETURN = 0x0D,
                   VKEY_SHIFT = 0x10, VKEY_CONTROL = 0x11, VKEY_MENU = 0x12, VKEY_PAUSE = 0x13,
                   VKEY_CAPITAL = 0x14, VKEY_ESCAPE = 0x1B, VKEY_SPACE = 0x20, VKEY_PRIOR = 0x21,
                   VKEY_NEXT = 0x22, VKEY_END = 0x23, VKEY_HOME = 0x24, VKEY_LEFT = 0x25,
                   VKEY_UP = 0x26, VKEY_RIGHT = 0x27, VKEY_DOWN = 0x28, VKEY_SNAPSHOT = 0x2C,
                   VKEY_INSERT = 0x2D, VKEY_DELETE = 0x2E, VKEY_LWIN = 0x5B, VKEY_RWIN = 0x5C,
                   VKEY_APPS = 0x5D, VKEY_NUMPAD0 = 0x60, VKEY_MULTIPLY = 0x6A, VKEY_ADD = 0x6B,
                   VKEY_SEPARATOR = 0x6C, VKEY_SUBTRACT = 0x6D, VKEY_DECIMAL = 0x6E,
                   VKEY_DIVIDE = 0x6F, VKEY_F1 = 0x70, VKEY_NUMLOCK = 0x90, VKEY_SCROLL = 0x91,
                   VKEY_OEM_1 = 0xBA, VKEY_OEM_PLUS = 0xBB, VKEY_OEM_COMMA = 0xBC,
                   VKEY_OEM_MINUS = 0xBD, VKEY_OEM_PERIOD = 0xBE, VKEY_OEM_2 = 0xBF,
                   VKEY_OEM_3 = 0xC0, VKEY_OEM_4 = 0xDB, VKEY_OEM_5 = 0xDC, VKEY_OEM_6 = 0xDD,
                   VKEY_OEM_7 = 0xDE, VKEY_OEM_102 = 0xE2;

// F1 to F24 are numbered in order.
constexpr uint16_t vkey_function(int32_t n) { return static_cast<uint16_t>(VKEY_F1 + n - 1); }

// ---------------------------------------------------------------------------
// PC keyboard scan codes (set 1), the rows of translate_key's tables.

constexpr uint16_t SCAN_ESCAPE = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C,
                   SCAN_CTRL = 0x1D, SCAN_LEFT_SHIFT = 0x2A, SCAN_SLASH = 0x35,
                   SCAN_RIGHT_SHIFT = 0x36, SCAN_PRINT = 0x37, SCAN_ALT = 0x38,
                   SCAN_CAPS_LOCK = 0x3A, SCAN_F1 = 0x3B, SCAN_F10 = 0x44, SCAN_NUM_LOCK = 0x45,
                   SCAN_SCROLL_LOCK = 0x46, SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49,
                   SCAN_LEFT = 0x4B, SCAN_KEYPAD_5 = 0x4C, SCAN_RIGHT = 0x4D, SCAN_END = 0x4F,
                   SCAN_DOWN = 0x50, SCAN_PGDN = 0x51, SCAN_INSERT = 0x52, SCAN_DELETE = 0x53,
                   SCAN_F11 = 0x57, SCAN_F12 = 0x58, SCAN_LEFT_WINDOWS = 0x5B,
                   SCAN_RIGHT_WINDOWS = 0x5C, SCAN_MENU = 0x5D;

// F1 to F12: F1 to F10 in a run, F11 and F12 apart.
constexpr uint16_t scan_function(int32_t n) {
    return n <= 10 ? static_cast<uint16_t>(SCAN_F1 + n - 1) : static_cast<uint16_t>(SCAN_F11 + n - 11);
}

// Scan codes 0 to KEY_SCAN_TABLE_ROWS - 1 have a row in the main table.
constexpr int32_t KEY_SCAN_TABLE_ROWS = 89;

// ---------------------------------------------------------------------------
// Key codes as text (the console's and the screen's key_string): empty for
// 0, one byte for a character, else the two bytes 0xFF and the extended code.
std::string key_code_text(int32_t code);

// ---------------------------------------------------------------------------
// Translation

// The character a virtual key gives without modifiers in the keyboard layout,
// as 16 bits; 0 when it gives none. Without a layout service (POSIX) the
// layout is that of a US keyboard. Defined by each platform layer
// (runtime/platform/platform_*.cpp).
uint16_t platform_key_char(uint16_t virtual_key);

// The key code of a key message: ch the character it types (0 for none), scan
// its scan code, vk its virtual key, modifiers its ModifierState. -1 when it
// enters nothing; with characters_only a plain character also gives -1.
int32_t translate_key(uint8_t ch, uint16_t scan, uint16_t vk, uint32_t modifiers,
                      bool characters_only);
