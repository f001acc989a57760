// Keyboard mapping of the X11 window driver: X keycodes to PC scan codes,
// keysyms to Windows virtual-key codes, Latin-1 to code page 437, and the
// decision which key codes a key press enters.
#pragma once

#include <cstdint>

// The PC set-1 scan code of an X keycode (evdev: keycode - 8 is the Linux input
// code), with KEYMOD_EXTENDED (0x100) for the keys that carry the extended-key bit
// on a PC keyboard. 0 for keys without one.
uint16_t x11_scan_code(uint32_t keycode);

// The Windows virtual-key code for a keysym, 0 when there is none. `base` is the
// keysym of the key without modifiers, `shifted` the one the current state gives
// (used for the keypad, whose meaning follows Num Lock), scan the key's scan
// code (for keys whose keysym names no virtual key).
uint16_t x11_virtual_key(uint32_t base, uint32_t shifted, uint16_t scan);

// Code page 437 byte of a Latin-1 character; characters 437 lacks fall back to a
// similar letter, else '?'. 0 stays 0.
uint8_t latin1_to_cp437(uint8_t ch);

// ModifierState bits of an X event state (Shift, Control, Mod1 = Alt).
uint32_t x11_modifiers(uint32_t state);

// Key codes a key press enters into the key queue, in order: writes up to two
// codes to out and returns how many. scan carries KEYMOD_EXTENDED for extended
// keys, modifiers are the bits of x11_modifiers, ch the character the key types
// (code page 437, 0 for none).
int32_t x11_key_entries(uint16_t scan, uint16_t vk, uint8_t ch, uint32_t modifiers,
                        int32_t out[2]);

// Everything a key press enters, from what the X event gives: the keycode, the
// keysym without modifiers (base) and with them (keysym), the text XLookupString
// gives (in the locale's encoding) and the event's modifier state. Writes up to two codes to out,
// returns how many, and stores the key's scan code (with KEYMOD_EXTENDED) in *scan.
int32_t x11_key_press(uint32_t keycode, uint32_t base, uint32_t keysym, const char* text,
                      int32_t text_length, uint32_t x_state, int32_t out[2], uint16_t* scan);
