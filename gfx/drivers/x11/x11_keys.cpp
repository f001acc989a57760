// Keyboard mapping of the X11 window driver. Pure functions, no Xlib calls, so
// the same rules can be checked without a display.
#include "gfx/drivers/x11/x11_keys.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>

#include "runtime/keys.h"

namespace {

bool modifier_only(uint16_t scan) {
    switch (scan) {
        case SCAN_CTRL:
        case SCAN_LEFT_SHIFT:
        case SCAN_RIGHT_SHIFT:
        case SCAN_ALT:
        case SCAN_CAPS_LOCK:
        case SCAN_NUM_LOCK:
        case SCAN_SCROLL_LOCK:
        case SCAN_LEFT_WINDOWS:
        case SCAN_RIGHT_WINDOWS:
            return true;
        default:
            return false;
    }
}

// Virtual keys of the function, cursor and keypad keysyms (0xFFxx).
uint16_t special_virtual_key(uint32_t ks) {
    if (ks >= XK_F1 && ks <= XK_F24) return static_cast<uint16_t>(VKEY_F1 + (ks - XK_F1));
    if (ks >= XK_KP_0 && ks <= XK_KP_9) return static_cast<uint16_t>(VKEY_NUMPAD0 + (ks - XK_KP_0));
    switch (ks) {
        case XK_BackSpace: return VKEY_BACK;
        case XK_Tab: case XK_ISO_Left_Tab: case XK_KP_Tab: return VKEY_TAB;
        case XK_Return: case XK_KP_Enter: return VKEY_RETURN;
        case XK_Escape: return VKEY_ESCAPE;
        case XK_Delete: case XK_KP_Delete: return VKEY_DELETE;
        case XK_Insert: case XK_KP_Insert: return VKEY_INSERT;
        case XK_Home: case XK_KP_Home: return VKEY_HOME;
        case XK_End: case XK_KP_End: return VKEY_END;
        case XK_Prior: case XK_KP_Prior: return VKEY_PRIOR;
        case XK_Next: case XK_KP_Next: return VKEY_NEXT;
        case XK_Left: case XK_KP_Left: return VKEY_LEFT;
        case XK_Up: case XK_KP_Up: return VKEY_UP;
        case XK_Right: case XK_KP_Right: return VKEY_RIGHT;
        case XK_Down: case XK_KP_Down: return VKEY_DOWN;
        case XK_Begin: case XK_KP_Begin: case XK_Clear: return VKEY_CLEAR;
        case XK_KP_Space: return VKEY_SPACE;
        case XK_KP_Multiply: return VKEY_MULTIPLY;
        case XK_KP_Add: return VKEY_ADD;
        case XK_KP_Separator: return VKEY_SEPARATOR;
        case XK_KP_Subtract: return VKEY_SUBTRACT;
        case XK_KP_Decimal: return VKEY_DECIMAL;
        case XK_KP_Divide: return VKEY_DIVIDE;
        case XK_Pause: return VKEY_PAUSE;
        case XK_Scroll_Lock: return VKEY_SCROLL;
        case XK_Print: case XK_Sys_Req: return VKEY_SNAPSHOT;
        case XK_Menu: return VKEY_APPS;
        case XK_Num_Lock: return VKEY_NUMLOCK;
        case XK_Caps_Lock: return VKEY_CAPITAL;
        case XK_Shift_L: case XK_Shift_R: return VKEY_SHIFT;
        case XK_Control_L: case XK_Control_R: return VKEY_CONTROL;
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return VKEY_MENU;
        case XK_Super_L: return VKEY_LWIN;
        case XK_Super_R: return VKEY_RWIN;
        default: return 0;
    }
}

uint16_t character_virtual_key(uint32_t ks) {
    if (ks >= XK_a && ks <= XK_z) return static_cast<uint16_t>('A' + (ks - XK_a));
    if (ks >= XK_A && ks <= XK_Z) return static_cast<uint16_t>(ks);
    if (ks >= XK_0 && ks <= XK_9) return static_cast<uint16_t>(ks);
    switch (ks) {
        case XK_space: return VKEY_SPACE;
        case XK_semicolon: return VKEY_OEM_1;
        case XK_equal: return VKEY_OEM_PLUS;
        case XK_comma: return VKEY_OEM_COMMA;
        case XK_minus: return VKEY_OEM_MINUS;
        case XK_period: return VKEY_OEM_PERIOD;
        case XK_slash: return VKEY_OEM_2;
        case XK_grave: return VKEY_OEM_3;
        case XK_bracketleft: return VKEY_OEM_4;
        case XK_backslash: return VKEY_OEM_5;
        case XK_bracketright: return VKEY_OEM_6;
        case XK_apostrophe: return VKEY_OEM_7;
        case XK_less: return VKEY_OEM_102;
        default: return 0;
    }
}

// Virtual keys by key position (US layout), for keys whose keysym has none
// (the digit row of layouts that put other characters there first).
uint16_t position_virtual_key(uint16_t scan) {
    if (scan >= 2 && scan <= 10) return static_cast<uint16_t>('1' + (scan - 2));
    if (scan == 11) return '0';
    return 0;
}

// Latin-1 0x80-0xFF to code page 437.
constexpr std::array<uint8_t, 128> latin1_high = {
    // 0x80-0x9F: C1 controls, never typed
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',
    '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?',
    // 0xA0: nbsp ¡ ¢ £ ¤ ¥ ¦ § ¨ © ª « ¬ shy ® ¯
    0xFF, 0xAD, 0x9B, 0x9C, '?', 0x9D, '|', 0x15, '"', 'c', 0xA6, 0xAE, 0xAA, '-', 'R', '_',
    // 0xB0: ° ± ² ³ ´ µ ¶ · ¸ ¹ º » ¼ ½ ¾ ¿
    0xF8, 0xF1, 0xFD, '3', '\'', 0xE6, 0x14, 0xFA, ',', '1', 0xA7, 0xAF, 0xAC, 0xAB, '?', 0xA8,
    // 0xC0: À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    'A', 'A', 'A', 'A', 0x8E, 0x8F, 0x92, 0x80, 'E', 0x90, 'E', 'E', 'I', 'I', 'I', 'I',
    // 0xD0: Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    'D', 0xA5, 'O', 'O', 'O', 'O', 0x99, 'x', 'O', 'U', 'U', 'U', 0x9A, 'Y', '?', 0xE1,
    // 0xE0: à á â ã ä å æ ç è é ê ë ì í î ï
    0x85, 0xA0, 0x83, 'a', 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    // 0xF0: ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    'd', 0xA4, 0x95, 0xA2, 0x93, 'o', 0x94, 0xF6, 'o', 0x97, 0xA3, 0x96, 0x81, 'y', '?', 0x98,
};

// The Latin-1 character a key types, 0 for none. XLookupString gives the text
// in the encoding of the program's locale (UTF-8 in most, one byte per
// character in others), so beyond ASCII the character comes from the keysym
// the text was made from, whose Latin-1 and Unicode forms name it in any locale.
uint8_t latin1_char(uint32_t keysym, const char* text, int32_t text_length) {
    if (text_length <= 0) return 0;
    const uint8_t first = static_cast<uint8_t>(text[0]);
    if (text_length == 1 && first < 0x80) return first;
    if (keysym >= 0xA0 && keysym <= 0xFF) return static_cast<uint8_t>(keysym);
    if (keysym >= 0x10000A0 && keysym <= 0x10000FF) return static_cast<uint8_t>(keysym);
    return 0;  // a character Latin-1 lacks
}

}  // namespace

uint16_t x11_scan_code(uint32_t keycode) {
    if (keycode < 8 || keycode > 255) return 0;
    uint32_t code = keycode - 8;  // Linux input code
    switch (code) {
        case 69: return SCAN_NUM_LOCK | KEYMOD_EXTENDED;  // Pause shares 0x45 without the bit
        case 96: return SCAN_ENTER | KEYMOD_EXTENDED;     // keypad Enter
        case 97: return SCAN_CTRL | KEYMOD_EXTENDED;      // right Ctrl
        case 98: return SCAN_SLASH | KEYMOD_EXTENDED;     // keypad slash
        case 99: return SCAN_PRINT | KEYMOD_EXTENDED;     // Print Screen
        case 100: return SCAN_ALT | KEYMOD_EXTENDED;      // right Alt
        case 102: return SCAN_HOME | KEYMOD_EXTENDED;
        case 103: return SCAN_UP | KEYMOD_EXTENDED;
        case 104: return SCAN_PGUP | KEYMOD_EXTENDED;
        case 105: return SCAN_LEFT | KEYMOD_EXTENDED;
        case 106: return SCAN_RIGHT | KEYMOD_EXTENDED;
        case 107: return SCAN_END | KEYMOD_EXTENDED;
        case 108: return SCAN_DOWN | KEYMOD_EXTENDED;
        case 109: return SCAN_PGDN | KEYMOD_EXTENDED;
        case 110: return SCAN_INSERT | KEYMOD_EXTENDED;
        case 111: return SCAN_DELETE | KEYMOD_EXTENDED;
        case 119: return SCAN_NUM_LOCK;                   // Pause
        case 125: return SCAN_LEFT_WINDOWS | KEYMOD_EXTENDED;
        case 126: return SCAN_RIGHT_WINDOWS | KEYMOD_EXTENDED;
        case 127: return SCAN_MENU | KEYMOD_EXTENDED;
        default: break;
    }
    // The main block, function keys F1-F12 and the keypad are numbered as on a PC.
    if (code >= 1 && code <= 88) return static_cast<uint16_t>(code);
    return 0;
}

uint16_t x11_virtual_key(uint32_t base, uint32_t shifted, uint16_t scan) {
    // The keypad's meaning follows Num Lock: take the keysym of the current state.
    uint32_t ks = (base >= XK_KP_Space && base <= XK_KP_Equal) ? shifted : base;
    uint16_t vk = (ks & 0xFFFFFF00u) == 0xFF00u || (ks & 0xFFFFFF00u) == 0xFE00u
                      ? special_virtual_key(ks)
                      : character_virtual_key(ks);
    if (vk == 0) vk = position_virtual_key(scan & 0xFF);
    return vk;
}

uint8_t latin1_to_cp437(uint8_t ch) { return ch < 0x80 ? ch : latin1_high[ch - 0x80]; }

uint32_t x11_modifiers(uint32_t state) {
    uint32_t m = 0;
    if (state & ShiftMask) m |= KEYMOD_SHIFT;
    if (state & ControlMask) m |= KEYMOD_CTRL;
    if (state & Mod1Mask) m |= KEYMOD_ALT;
    return m;
}

int32_t x11_key_entries(uint16_t scan, uint16_t vk, uint8_t ch, uint32_t modifiers,
                        int32_t out[2]) {
    const uint16_t code = scan & 0xFF;
    const bool extended = (scan & KEYMOD_EXTENDED) != 0;
    // Keys typed with Alt held and F10 are system keys: they enter nothing.
    if (modifiers & (KEYMOD_ALT | KEYMOD_RIGHT_ALT)) return 0;
    if (code == SCAN_F10 || modifier_only(code)) return 0;
    // A key without a PC scan code (a spare keycode a program mapped a keysym
    // to, or a multimedia key) enters only the character it types.
    if (code == 0) {
        if (ch == 0) return 0;
        out[0] = ch;
        return 1;
    }

    // Only keypad Enter and keypad slash type a character among the extended
    // keys (X gives Delete the character 127, a PC keyboard does not).
    if (extended && code != SCAN_ENTER && code != SCAN_SLASH) ch = 0;
    if (modifiers & (KEYMOD_CTRL | KEYMOD_RIGHT_CTRL)) {
        // The control characters a PC keyboard types, where X differs.
        if (vk == VKEY_RETURN) ch = 10;
        else if (vk == VKEY_BACK) ch = 127;
        else if (vk == VKEY_SPACE) ch = ' ';
        else if ((vk >= '0' && vk <= '9') || vk == VKEY_OEM_2) ch = 0;
    }

    int32_t n = 0;
    int32_t r = translate_key(ch, code, vk, modifiers | (extended ? KEYMOD_EXTENDED : 0), false);
    if (r >= 256) out[n++] = r;
    if (ch != 0) out[n++] = ch;  // what the character message enters
    return n;
}

int32_t x11_key_press(uint32_t keycode, uint32_t base, uint32_t keysym, const char* text,
                      int32_t text_length, uint32_t x_state, int32_t out[2], uint16_t* scan) {
    const uint16_t sc = x11_scan_code(keycode);
    if (scan) *scan = sc;
    uint8_t ch = latin1_to_cp437(latin1_char(keysym, text, text_length));
    // Shift+Tab is ISO_Left_Tab in X, which types nothing; a PC types a tab.
    if (keysym == XK_ISO_Left_Tab && text_length == 0) ch = '\t';
    return x11_key_entries(sc, x11_virtual_key(base, keysym, sc), ch, x11_modifiers(x_state), out);
}
