// The X11 driver's keyboard mapping: X keycodes (evdev numbering, as Xvfb and
// Xorg use) to PC scan codes, and what each key press enters into the key queue.
#include <gtest/gtest.h>

#include <vector>

// After gtest: X.h defines macros (None, Bool) that clash with its templates.
#include <X11/X.h>
#include <X11/keysym.h>

#include "gfx/drivers/x11/x11_keys.h"
#include "gfx/screen/screen.h"

namespace {

// Checks, by tables of expected values, how an X key press becomes a PC scan code, a virtual key,
// a code page 437 character and the codes put in the key queue. The early tests take the
// conversions one at a time; the large table then passes whole presses through x11_key_press,
// which hands back up to two codes and the scan code. EXT separates keys that share a scan code,
// such as Home and KP_Home, both 0x47, so an expected value without it stands for a different key.
constexpr uint16_t EXT = KEYMOD_EXTENDED;

TEST(X11Keys, KeycodeToScanCode) {
    struct Case {
        uint32_t keycode;
        uint16_t scan;
        const char* key;
    };
    // X keycodes are evdev codes plus 8, and on the main block the evdev code equals the scan
    // code: "a" is 38 - 8 = 30 = 0x1E. From KP_Enter at 104 on, the two numberings part and each
    // key needs its own entry. Num_Lock and Pause share 0x45 and differ only in EXT. Keycodes 0
    // and 7 would wrap round if 8 were taken from them unsigned, so they must give 0, the answer
    // for no PC key.
    const Case cases[] = {
        {9, 0x01, "Escape"},         {10, 0x02, "1"},
        {19, 0x0B, "0"},             {22, 0x0E, "BackSpace"},
        {23, 0x0F, "Tab"},           {36, 0x1C, "Return"},
        {37, 0x1D, "Control_L"},     {38, 0x1E, "a"},
        {50, 0x2A, "Shift_L"},       {64, 0x38, "Alt_L"},
        {65, 0x39, "space"},         {67, 0x3B, "F1"},
        {76, 0x44, "F10"},           {77, 0x45 | EXT, "Num_Lock"},
        {79, 0x47, "KP_7 / KP_Home"}, {91, 0x53, "KP_Decimal"},
        {94, 0x56, "less (102nd key)"}, {95, 0x57, "F11"},
        {96, 0x58, "F12"},           {104, 0x1C | EXT, "KP_Enter"},
        {105, 0x1D | EXT, "Control_R"}, {106, 0x35 | EXT, "KP_Divide"},
        {108, 0x38 | EXT, "Alt_R"},  {110, 0x47 | EXT, "Home"},
        {111, 0x48 | EXT, "Up"},     {112, 0x49 | EXT, "Prior"},
        {113, 0x4B | EXT, "Left"},   {114, 0x4D | EXT, "Right"},
        {115, 0x4F | EXT, "End"},    {116, 0x50 | EXT, "Down"},
        {117, 0x51 | EXT, "Next"},   {118, 0x52 | EXT, "Insert"},
        {119, 0x53 | EXT, "Delete"}, {127, 0x45, "Pause"},
        {133, 0x5B | EXT, "Super_L"}, {135, 0x5D | EXT, "Menu"},
        {0, 0, "below the keycode range"}, {7, 0, "below the keycode range"},
        {8, 0, "evdev code 0"},      {100, 0, "evdev 92, not a PC key"},
        {255, 0, "unassigned"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11_scan_code(c.keycode), c.scan) << c.key << " keycode " << c.keycode;
}

TEST(X11Keys, VirtualKeys) {
    struct Case {
        // base is the keysym of the key without modifiers, keysym the one this press gives; they
        // differ under Shift or Num Lock.
        uint32_t base, keysym;
        uint16_t scan;
        uint16_t vk;
        const char* key;
    };
    // Neither keysym is enough alone. Shift+1 arrives as XK_exclam and needs the base XK_1 to give
    // '1', while the keypad 7 has the base XK_KP_Home with Num Lock on or off, and only keysym
    // separates 0x67 from 0x24. On the French digit row it is the base that is no digit. A key
    // without a virtual key gives 0.
    const Case cases[] = {
        {XK_a, XK_a, 0x1E, 'A', "a"},
        {XK_a, XK_A, 0x1E, 'A', "shift+a"},
        {XK_1, XK_exclam, 0x02, '1', "shift+1"},
        {XK_F1, XK_F1, 0x3B, 0x70, "F1"},
        {XK_F12, XK_F12, 0x58, 0x7B, "F12"},
        {XK_Right, XK_Right, 0x4D | EXT, 0x27, "Right"},
        {XK_Home, XK_Home, 0x47 | EXT, 0x24, "Home"},
        {XK_Next, XK_Next, 0x51 | EXT, 0x22, "Next"},
        {XK_Delete, XK_Delete, 0x53 | EXT, 0x2E, "Delete"},
        {XK_Return, XK_Return, 0x1C, 0x0D, "Return"},
        {XK_Tab, XK_ISO_Left_Tab, 0x0F, 0x09, "shift+Tab"},
        {XK_KP_Home, XK_KP_Home, 0x47, 0x24, "KP_Home, Num Lock off"},
        {XK_KP_Home, XK_KP_7, 0x47, 0x67, "KP_7, Num Lock on"},
        {XK_KP_Enter, XK_KP_Enter, 0x1C | EXT, 0x0D, "KP_Enter"},
        {XK_KP_Divide, XK_KP_Divide, 0x35 | EXT, 0x6F, "KP_Divide"},
        {XK_semicolon, XK_colon, 0x27, 0xBA, "shift+semicolon"},
        {XK_bracketleft, XK_bracketleft, 0x1A, 0xDB, "bracketleft"},
        {XK_Shift_L, XK_Shift_L, 0x2A, 0x10, "Shift_L"},
        {XK_ampersand, XK_1, 0x02, '1', "French layout digit row"},
        {XK_EuroSign, XK_EuroSign, 0x12, 0, "no virtual key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11_virtual_key(c.base, c.keysym, c.scan), c.vk) << c.key;
}

TEST(X11Keys, Latin1ToCodePage437) {
    // Pairs of Latin-1 byte and code page 437 byte. An accented letter found in both sets changes
    // its number, as e acute does from 0xE9 to 130; what has neither a place in 437 nor a plain
    // letter, such as the three quarters sign 0xBE, becomes '?'.
    const uint8_t cases[][2] = {
        {0x00, 0x00}, {'a', 'a'}, {0x7F, 0x7F},  // ASCII stays
        {0xE9, 130},  {0xFC, 0x81}, {0xC7, 0x80}, {0xE4, 0x84}, {0xF1, 0xA4}, {0xD1, 0xA5},
        {0xDF, 0xE1}, {0xB5, 0xE6}, {0xB0, 0xF8}, {0xA3, 0x9C}, {0xBF, 0xA8}, {0xA0, 0xFF},
        {0xA7, 0x15}, {0xF7, 0xF6},
        {0xC0, 'A'},  {0xF5, 'o'},  {0xFD, 'y'},  // no such letter in 437: the plain one
        {0xBE, '?'},  {0x85, '?'},
    };
    // The cast to int makes a failure print the byte's number instead of a raw character.
    for (const auto& c : cases)
        EXPECT_EQ(latin1_to_cp437(c[0]), c[1]) << "Latin-1 " << int(c[0]);
}

// A press as the X event reports it, and the codes the window must enter.
struct Press {
    const char* key;
    uint32_t keycode;
    uint32_t base, keysym;
    const char* text;  // what XLookupString returns
    // Given apart from text because ctrl+2 types a single NUL, which strlen would count as no
    // bytes.
    int32_t text_length;
    // Modifiers change the code as well as the text: F1 enters 0x3B, 0x54 with Shift and 0x5E with
    // Ctrl, and Ctrl turns Return from 13 into 10. With Mod1Mask, which is Alt, nothing is entered
    // at all.
    uint32_t state;
    // In queue order; empty when the press must leave the queue as it was.
    std::vector<int32_t> entered;
};

TEST(X11Keys, WhatAKeyPressEnters) {
    // The text from X cannot be taken as it comes. Delete types 127 but must enter its extended
    // code, and ctrl+3 types 27 but enters nothing. For accented letters the keysym decides: e
    // acute gives 130 whether the text is one Latin-1 byte or two UTF-8 bytes, and also as
    // 0x10000E9, which is 0x1000000 plus the code point 0xE9. The scaron byte 0xB9 would be
    // another character in Latin-1, so it enters nothing.
    const Press cases[] = {
        {"a", 38, XK_a, XK_a, "a", 1, 0, {97}},
        {"shift+a", 38, XK_a, XK_A, "A", 1, ShiftMask, {65}},
        {"caps lock a", 38, XK_a, XK_A, "A", 1, LockMask, {65}},
        {"ctrl+a", 38, XK_a, XK_a, "\x01", 1, ControlMask, {1}},
        {"ctrl+z", 52, XK_z, XK_z, "\x1a", 1, ControlMask, {26}},
        {"space", 65, XK_space, XK_space, " ", 1, 0, {32}},
        {"Return", 36, XK_Return, XK_Return, "\r", 1, 0, {13}},
        {"ctrl+Return", 36, XK_Return, XK_Return, "\r", 1, ControlMask, {10}},
        {"Escape", 9, XK_Escape, XK_Escape, "\x1b", 1, 0, {27}},
        {"BackSpace", 22, XK_BackSpace, XK_BackSpace, "\b", 1, 0, {8}},
        {"ctrl+BackSpace", 22, XK_BackSpace, XK_BackSpace, "\b", 1, ControlMask, {127}},
        {"Tab", 23, XK_Tab, XK_Tab, "\t", 1, 0, {9}},
        {"shift+Tab (X types nothing)", 23, XK_Tab, XK_ISO_Left_Tab, "", 0, ShiftMask,
         {extended_key(0x0F), 9}},
        {"ctrl+2", 11, XK_2, XK_2, "\0", 1, ControlMask, {}},
        {"ctrl+3", 12, XK_3, XK_3, "\x1b", 1, ControlMask, {}},
        {"eacute", 26, XK_eacute, XK_eacute, "\xe9", 1, 0, {130}},
        // In a UTF-8 locale X gives the text as UTF-8; the character is still Latin-1's.
        {"eacute, UTF-8 text", 26, XK_eacute, XK_eacute, "\xc3\xa9", 2, 0, {130}},
        {"shift+udiaeresis, UTF-8 text", 34, XK_udiaeresis, XK_Udiaeresis, "\xc3\x9c", 2,
         ShiftMask, {154}},
        {"Unicode keysym of eacute", 26, 0x10000E9, 0x10000E9, "\xc3\xa9", 2, 0, {130}},
        {"scaron, one byte in a Latin-2 locale", 26, XK_scaron, XK_scaron, "\xb9", 1, 0, {}},
        {"EuroSign", 26, XK_EuroSign, XK_EuroSign, "", 0, 0, {}},
        {"F1", 67, XK_F1, XK_F1, "", 0, 0, {extended_key(0x3B)}},
        {"shift+F1", 67, XK_F1, XK_F1, "", 0, ShiftMask, {extended_key(0x54)}},
        {"ctrl+F1", 67, XK_F1, XK_F1, "", 0, ControlMask, {extended_key(0x5E)}},
        {"F11", 95, XK_F11, XK_F11, "", 0, 0, {extended_key(0x85)}},
        {"shift+F11", 95, XK_F11, XK_F11, "", 0, ShiftMask, {extended_key(0x87)}},
        {"F12", 96, XK_F12, XK_F12, "", 0, 0, {extended_key(0x86)}},
        {"Right", 114, XK_Right, XK_Right, "", 0, 0, {extended_key(0x4D)}},
        {"ctrl+Right", 114, XK_Right, XK_Right, "", 0, ControlMask, {extended_key(0x74)}},
        {"shift+Right", 114, XK_Right, XK_Right, "", 0, ShiftMask, {extended_key(0x4D)}},
        {"Left", 113, XK_Left, XK_Left, "", 0, 0, {extended_key(0x4B)}},
        {"Up", 111, XK_Up, XK_Up, "", 0, 0, {extended_key(0x48)}},
        {"Down", 116, XK_Down, XK_Down, "", 0, 0, {extended_key(0x50)}},
        {"Home", 110, XK_Home, XK_Home, "", 0, 0, {extended_key(0x47)}},
        {"End", 115, XK_End, XK_End, "", 0, 0, {extended_key(0x4F)}},
        {"Prior", 112, XK_Prior, XK_Prior, "", 0, 0, {extended_key(0x49)}},
        {"Next", 117, XK_Next, XK_Next, "", 0, 0, {extended_key(0x51)}},
        {"Insert", 118, XK_Insert, XK_Insert, "", 0, 0, {extended_key(0x52)}},
        {"Delete (X types 127)", 119, XK_Delete, XK_Delete, "\x7f", 1, 0, {extended_key(0x53)}},
        {"ctrl+Delete", 119, XK_Delete, XK_Delete, "\x7f", 1, ControlMask, {extended_key(0x93)}},
        {"KP_Enter", 104, XK_KP_Enter, XK_KP_Enter, "\r", 1, 0, {13}},
        {"ctrl+KP_Enter", 104, XK_KP_Enter, XK_KP_Enter, "\r", 1, ControlMask, {10}},
        {"KP_Divide", 106, XK_KP_Divide, XK_KP_Divide, "/", 1, 0, {47}},
        {"KP_Home, Num Lock off", 79, XK_KP_Home, XK_KP_Home, "", 0, 0, {extended_key(0x47)}},
        {"KP_7, Num Lock on", 79, XK_KP_Home, XK_KP_7, "7", 1, Mod2Mask, {55}},
        {"ctrl+KP_Left", 83, XK_KP_Left, XK_KP_Left, "", 0, ControlMask, {extended_key(0x73)}},
        // System keys and modifiers alone enter nothing.
        {"F10", 76, XK_F10, XK_F10, "", 0, 0, {}},
        {"shift+F10", 76, XK_F10, XK_F10, "", 0, ShiftMask, {}},
        {"alt+x", 53, XK_x, XK_x, "x", 1, Mod1Mask, {}},
        {"alt+F4", 70, XK_F4, XK_F4, "", 0, Mod1Mask, {}},
        {"alt+Right", 114, XK_Right, XK_Right, "", 0, Mod1Mask, {}},
        {"alt+Return", 36, XK_Return, XK_Return, "\r", 1, Mod1Mask, {}},
        {"Shift_L", 50, XK_Shift_L, XK_Shift_L, "", 0, 0, {}},
        {"Shift_R", 62, XK_Shift_R, XK_Shift_R, "", 0, 0, {}},
        {"Control_L", 37, XK_Control_L, XK_Control_L, "", 0, 0, {}},
        {"Control_R", 105, XK_Control_R, XK_Control_R, "", 0, 0, {}},
        {"Alt_L", 64, XK_Alt_L, XK_Alt_L, "", 0, 0, {}},
        {"Caps_Lock", 66, XK_Caps_Lock, XK_Caps_Lock, "", 0, 0, {}},
        {"Num_Lock", 77, XK_Num_Lock, XK_Num_Lock, "", 0, 0, {}},
        {"Scroll_Lock", 78, XK_Scroll_Lock, XK_Scroll_Lock, "", 0, 0, {}},
        {"keycode outside the PC keys", 100, XK_eacute, XK_eacute, "\xe9", 1, 0, {130}},
        {"spare keycode 8, UTF-8 text", 8, XK_udiaeresis, XK_udiaeresis, "\xc3\xbc", 2, 0, {129}},
        {"keycode outside the PC keys, no character", 100, XK_F13, XK_F13, "", 0, 0, {}},
        {"alt + keycode outside the PC keys", 100, XK_a, XK_a, "a", 1, Mod1Mask, {}},
    };
    for (const Press& c : cases) {
        // The odd start values expose a result that was never written: a slot counted in n but not
        // filled shows up as -7, and a scan left at 0xFFFF fails the last check.
        int32_t out[2] = {-7, -7};
        uint16_t scan = 0xFFFF;
        const int32_t n = x11_key_press(c.keycode, c.base, c.keysym, c.text, c.text_length,
                                        c.state, out, &scan);
        // Both bounds are asserted before out + n is formed, since a count outside 0..2 would read
        // beyond the array. Shift+Tab is the case that fills both slots.
        ASSERT_GE(n, 0) << c.key;
        ASSERT_LE(n, 2) << c.key;
        EXPECT_EQ(std::vector<int32_t>(out, out + n), c.entered) << c.key;
        // The scan code is due even when no code is entered, as for Shift_L alone, and it stays
        // that of the key: shift+F1 enters 0x54 but still reports 0x3B.
        EXPECT_EQ(scan, x11_scan_code(c.keycode)) << c.key;
    }
}

TEST(X11Keys, ModifierState) {
    // Pairs of X state and expected KEYMOD bits, compared for equality, so a stray bit fails too.
    // Locks must not count as Shift: Caps Lock has already had its effect on the keysym, which is
    // XK_A in the press table.
    const uint32_t cases[][2] = {
        {0, 0},
        {ShiftMask, KEYMOD_SHIFT},
        {ControlMask, KEYMOD_CTRL},
        {Mod1Mask, KEYMOD_ALT},
        {ShiftMask | ControlMask | Mod1Mask, KEYMOD_SHIFT | KEYMOD_CTRL | KEYMOD_ALT},
        {LockMask | Mod2Mask | Mod4Mask | Mod5Mask | Button1Mask, 0},  // locks, AltGr, pointer
    };
    for (const auto& c : cases) EXPECT_EQ(x11_modifiers(c[0]), c[1]) << "state " << c[0];
}

}  // namespace
