// What every Windows window driver does the same way: the window class and
// the window on a thread of its own, its message handling (keys, the close
// box, repaints, full screen, the mouse), the palette and the conversion of
// the visible page to 32-bit display lines, and the present thread, which
// sleeps until lines are marked, a message arrives or a caller asks, and then
// hands the changed span to the driver's API.
//
// A driver supplies a Win32Api record with what is particular to its API and
// forwards its ScreenDriver operations to the win32_window_* functions below.
// Only one window exists at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "gfx/drivers/driver.h"

// Where the image goes in the client area: the whole area at the screen's own
// size, else scaled with its aspect kept and centred (black bars around it).
struct Win32View {
    int32_t client_w, client_h;  // the client area
    RECT image;                  // the image's place in it
    bool scaled;                 // image differs from the screen's own size
};

// The part of a driver that belongs to its API. Every member is called on the
// window's thread, so objects tied to one thread (a GL context) stay on it.
struct Win32Api {
    const char* name;
    // After the window exists and before it is shown: create the API's
    // objects for a width x height image. Null on success, else why the
    // driver refuses (a short static text); detach then releases what was taken.
    const char* (*attach)(HWND window, HDC dc, int32_t width, int32_t height);
    // Under the driver lock: take the changed lines into the API's own copy of
    // the image. Lines first to last (inclusive) are given as 0x00RRGGBB
    // words, line y at rows + y * stride bytes; the API's copy of the other
    // lines is still current. False when the API lost its device or target
    // and the whole image must be given again at the next present.
    bool (*upload)(const uint8_t* rows, size_t stride, int32_t first, int32_t last,
                   const Win32View& view);
    // After upload, without the lock: show the API's copy in the window.
    // False as for upload. May be null when upload already shows the lines.
    bool (*show)(const Win32View& view);
    // The client area changed size (view is the new one). May be null.
    void (*resize)(const Win32View& view);
    // Before the window is destroyed, and after a failed attach: release
    // everything attach took. Must be harmless when attach took nothing.
    void (*detach)();
};

// Opens the window and starts its thread: DRIVER_OK, or DRIVER_REFUSED with
// the reason recorded (driver_refuse) when the window or the API could not be
// set up; everything taken is released again.
int32_t win32_window_open(const Win32Api* api, const char* title, int32_t width, int32_t height,
                          int32_t depth, int32_t flags);
// Ends the thread, waits for it, destroys the window and releases it all.
// Harmless when nothing is open.
void win32_window_close();

// The driver operations every Windows driver shares.
void win32_window_lock();
void win32_window_unlock();
void win32_window_set_palette(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
void win32_window_wait_retrace();
int32_t win32_window_read_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons);
int32_t win32_window_place_mouse(int32_t x, int32_t y, int32_t visibility, int32_t clip);
void win32_window_set_title(const char* title);
// Asks the window's thread to present the marked lines at once (without
// waiting for the next period) and waits until it has. From a thread that
// holds the driver lock it only asks: the present follows the unlock.
void win32_window_present_now();
// Lets the window's thread handle every message already queued (keys, the
// close box) and waits until it has; only asks while the caller holds the lock.
void win32_window_poll_input();

// A Windows driver's record: its name, open and close, and the operations
// above that every Windows driver shares. with_input also fills present_now
// and poll_input (the OpenGL driver, for page_copy).
constexpr ScreenDriver win32_window_driver(const char* name, decltype(ScreenDriver::open) open,
                                           decltype(ScreenDriver::close) close, bool with_input = false) {
    return ScreenDriver{.name = name,
                        .open = open,
                        .close = close,
                        .lock = win32_window_lock,
                        .unlock = win32_window_unlock,
                        .set_palette = win32_window_set_palette,
                        .wait_retrace = win32_window_wait_retrace,
                        .read_mouse = win32_window_read_mouse,
                        .place_mouse = win32_window_place_mouse,
                        .set_title = win32_window_set_title,
                        .present_now = with_input ? win32_window_present_now : nullptr,
                        .poll_input = with_input ? win32_window_poll_input : nullptr};
}

// How many presents the window's thread has completed (shown in the window),
// for measurements; 0 when no window is open.
uint64_t win32_window_presents();

// The Windows version as major * 256 + minor (5.1 for XP, 6.1 for 7).
uint32_t win32_windows_version();
// A procedure of a DLL loaded by name, as the pointer type wanted.
template <typename T>
T win32_proc(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
