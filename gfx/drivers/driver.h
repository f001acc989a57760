// The window driver contract: the ScreenDriver record, the return conventions
// every driver keeps, and the narrow part of the open screen a driver may read
// and write. A driver's own state lives in a record of its own file; it reaches
// the screen only through the functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/base/screen_surface.h"

// ---------------------------------------------------------------------------
// The record

// A driver is one const record built with designated initialisers; operations
// it leaves out are null and their callers skip them.
struct ScreenDriver {
    const char* name = nullptr;
    int32_t (*open)(const char* title, int32_t width, int32_t height, int32_t depth,
                    int32_t refresh_rate, int32_t flags) = nullptr;
    void (*close)() = nullptr;
    void (*lock)() = nullptr;
    void (*unlock)() = nullptr;
    void (*set_palette)(int32_t index, uint8_t red, uint8_t green, uint8_t blue) = nullptr;
    void (*wait_retrace)() = nullptr;
    int32_t (*read_mouse)(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) = nullptr;
    int32_t (*place_mouse)(int32_t x, int32_t y, int32_t visibility, int32_t clip) = nullptr;
    void (*set_title)(const char* title) = nullptr;
    void (*move_window)(int32_t x, int32_t y) = nullptr;
    int32_t (*list_modes)(int32_t depth, int32_t* modes, int32_t capacity) = nullptr;
    void (*present_now)() = nullptr;
    void (*poll_input)() = nullptr;
};

// Request flags of screen_res; open gets them as they stand for the try.
constexpr int32_t SCREEN_REQUEST_NULL = -1;
constexpr int32_t SCREEN_REQUEST_FULLSCREEN = 0x01;
constexpr int32_t SCREEN_REQUEST_OPENGL = 0x02;
constexpr int32_t SCREEN_REQUEST_NO_MAXIMIZE = 0x04;
constexpr int32_t SCREEN_REQUEST_NO_FRAME = 0x08;
constexpr int32_t SCREEN_REQUEST_SHAPED = 0x10;
constexpr int32_t SCREEN_REQUEST_TOPMOST = 0x20;
constexpr int32_t SCREEN_REQUEST_ALPHA = 0x40;
constexpr int32_t SCREEN_REQUEST_PRIORITY = 0x80;

// ---------------------------------------------------------------------------
// Return conventions, the same for every driver and for the screen's hooks
//
// open        DRIVER_OK when the window is up and its thread presents; any other
//             value refuses (return driver_refuse(reason), below). A refused or
//             failed open releases everything it took. close is called after
//             every failed try and must be harmless then.
// close       Ends the driver thread, waits for it and destroys the window. The
//             screen has already released the driver lock if the program held
//             it: a driver never looks at the screen's lock count.
// read_mouse  DRIVER_OK with the pointer's position in the window, the wheel
//             count and the buttons (1 left, 2 right, 4 middle);
//             DRIVER_NO_POINTER with all four set to -1 while the pointer is
//             outside the window or no window is open.
// place_mouse x, y of 0 or more move the pointer; visibility 0 hides it, above 0
//             shows it; clip 0 frees it, above 0 keeps it in the window; a
//             negative value leaves that setting alone. DRIVER_OK when the
//             request was taken, DRIVER_NO_POINTER without a window.
// key_pending (the screen's console hook) KEY_PENDING when a key waits in the
//             queue, 0 otherwise: the same answer the text console gives.
constexpr int32_t DRIVER_OK = 0;
constexpr int32_t DRIVER_REFUSED = 1;
constexpr int32_t DRIVER_NO_POINTER = -1;
constexpr int32_t KEY_PENDING = -1;

// Records why the driver being tried refuses and returns DRIVER_REFUSED, so a
// refusal is one line: `return driver_refuse("no display");`. The reason is a
// short static text; the screen keeps it for the trial record below.
int32_t driver_refuse(const char* reason);

// ---------------------------------------------------------------------------
// The screen as a driver sees it
//
// Display lines are the window's lines, 0 to height - 1 of open's height. All
// of these must be called with the driver lock held (by the driver thread, or
// on the program thread inside open and close), except screen_conversion_table,
// whose contents are fixed before open is called.

// First pixel of display line `line` of the visible page, null outside the
// page or with no screen open. Pixels are 0xAARRGGBB words (4 bytes), 5-6-5
// values (2 bytes) or colour indexes (1 byte), by the depth open was given.
const uint8_t* screen_visible_line(int32_t line);
// True when display line n + 1 starts width x bytes-per-pixel bytes after line
// n, so a span of lines can be read as one block from its first line.
bool screen_lines_adjacent();

// True when some display line is marked as changed.
bool screen_has_marks();
// The first and last marked display line; false when none is marked.
bool screen_marked_span(int32_t* first, int32_t* last);
// Clears every mark, after presenting. The next mark wakes the driver again.
void screen_clear_marks();
// screen_mark_rows (gfx/base/screen_surface.h) marks lines; drivers call it
// for a repaint.

// ---------------------------------------------------------------------------
// Waking the driver thread when lines are marked
//
// A driver whose thread presents should sleep while nothing is marked, not
// wake on a timer. It installs a wake hook in open (before its thread starts)
// and removes it (nullptr) in close once its thread has ended. After every
// screen_clear_marks, the first screen_mark_rows that marks any line calls the
// hook once; further marks call nothing until the marks are cleared again, so
// the drawing path pays one relaxed atomic load per mark.
//
// The hook runs on whichever thread marked: the program thread, usually with
// the driver lock held, or the driver thread itself (a repaint). It must not
// take the driver lock or block: it signals (an eventfd or pipe write, a Win32
// event, a condition variable with a lock of its own) and returns. The thread
// then presents once the program lets go of the lock, and keeps its own pace
// for the marks that follow (about 10 ms apart).
//
// A driver thread that clears marks it could not present yet (or does not
// clear them) gets no further hook call for them; it decides itself when to
// look again. One hook at a time: installing replaces the last one and
// re-arms it. Closing the screen removes it after the driver's close.
using ScreenWakeHook = void (*)();
void screen_set_wake_hook(ScreenWakeHook hook);

// Key state by PC scan code (0 to 127; higher bits are ignored).
// Enters a key into the screen's key queue (gfx/screen/keys.h); called with
// the driver lock held.
void post_key(int32_t code);
void screen_set_key_down(uint32_t scan, bool down);
// Every key up, when the window loses the keyboard.
void screen_release_keys();
// The display's refresh rate in hertz, 0 when it cannot be told.
void screen_set_refresh_rate(int32_t hertz);

// 512 entries that widen a 5-6-5 pixel with low byte lo and high byte hi:
// table[lo] + table[256 + hi] is its colour 0x00RRGGBB (channels widened by
// bit replication). The screen fills it before open; null with no screen.
const uint32_t* screen_conversion_table();

// Keys are entered with post_key (the key queue, under the driver lock).

// ---------------------------------------------------------------------------
// The drivers and their order of trial

extern const ScreenDriver null_driver;
#ifdef _WIN32
extern const ScreenDriver d2d_driver;    // "Direct2D"
extern const ScreenDriver ddraw_driver;  // "DirectX"
extern const ScreenDriver gdi_driver;    // "GDI"
extern const ScreenDriver wgl_driver;    // "OpenGL"
#else
extern const ScreenDriver x11_driver;
extern const ScreenDriver opengl_driver;  // GLX
#endif

// The ordered trial list. Tests may point `screen_driver_list` at their own.
extern const ScreenDriver* const screen_drivers[];
extern const size_t screen_driver_count;
extern const ScreenDriver* const* screen_driver_list;
extern size_t screen_driver_list_count;

// ---------------------------------------------------------------------------
// The trial record: which driver opened and why the others refused

struct DriverAttempt {
    const char* driver;    // the driver's name
    int32_t refresh_rate;  // of the try
    int32_t flags;         // of the try
    int32_t result;        // what open returned; DRIVER_OK for the one that opened
    char reason[48];       // why it refused, or how the Null driver was chosen
};
constexpr size_t DRIVER_ATTEMPTS_KEPT = 48;

// The tries of the latest opening, in order (at most DRIVER_ATTEMPTS_KEPT).
size_t screen_driver_attempts(const DriverAttempt** attempts);
// The name of the open screen's driver, "" when none is open.
const char* screen_driver_name();
// The latest opening in one line for people, each driver once with its
// different reasons, for example "X11: refused (OpenGL window requested);
// OpenGL: opened", or "Direct2D: refused (no d2d1.dll), then opened with
// flags 0x1" for a driver that opened on a later try.
std::string screen_driver_report();
