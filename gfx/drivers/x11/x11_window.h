// The X window that the X11 and OpenGL (GLX) drivers share: the window and its
// properties, the driver thread with its event handling (keys, close box,
// repaint, pointer, losing the window or the connection), the wake-ups of the
// idle thread, and the driver operations that do not depend on how pixels
// reach the window. A presenter supplies that part.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

#include "gfx/drivers/driver.h"

// How one driver gets the visible page into the window. Every hook returns a
// reason text when it fails and null when it succeeds, unless it has no result.
struct X11Presenter {
    // Program thread, in open, with the display connected: fills the visual
    // the window is to be created with.
    const char* (*prepare)(Display* display, int screen, XVisualInfo* visual);
    // Program thread, in open, once the window exists and is mapped.
    const char* (*attach)(Display* display, Window window);
    // Driver thread, before the first frame.
    const char* (*start)();
    // Driver thread, driver lock held: converts display lines first..last of
    // the visible page into the presenter's own buffer.
    void (*copy)(int32_t first, int32_t last);
    // Driver thread, without the lock: shows lines first..last of that buffer.
    void (*show)(int32_t first, int32_t last);
    // Driver thread, on its way out while the connection lives.
    void (*stop)();
    // Program thread, in close; `connection_alive` false means the display may
    // not be used any more.
    void (*release)(bool connection_alive);
    // Palette entry changed (depth 8 or less), as 0x00RRGGBB.
    void (*set_palette)(int32_t index, uint32_t rgb);
};

// Opens the shared window for a driver: connects, lets the presenter choose
// the visual, creates and maps the window, attaches the presenter and starts
// the driver thread. DRIVER_OK or the refusal (driver_refuse) with its reason.
int32_t x11_window_open(const X11Presenter* presenter, const char* title, int32_t width,
                        int32_t height, int32_t depth, int32_t flags);

// Keeps a block Xlib allocated for a connection that died: it cannot be freed
// without the connection, and kept here it stays reachable for leak checks.
void x11_window_abandon(void* block);

// Asks the driver thread to present at once (even with nothing marked) and
// handle every event that has arrived, and waits until it has, at most about
// 100 ms. Returns at once while the program holds the driver lock (the thread
// would need it) or when no window is open.
void x11_window_present_now();
void x11_window_poll_input();

// The driver operations every X window driver shares.
void x11_window_close();
void x11_window_lock();
void x11_window_unlock();
void x11_window_set_palette(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
void x11_window_wait_retrace();
int32_t x11_window_read_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons);
int32_t x11_window_place_mouse(int32_t x, int32_t y, int32_t visibility, int32_t clip);
void x11_window_set_title(const char* title);

// An X window driver's record: its name and open, and the operations above
// that every X window driver shares. with_input also fills present_now and
// poll_input (the OpenGL driver, for page_copy).
constexpr ScreenDriver x11_window_driver(const char* name, decltype(ScreenDriver::open) open,
                                         bool with_input = false) {
    return ScreenDriver{.name = name,
                        .open = open,
                        .close = x11_window_close,
                        .lock = x11_window_lock,
                        .unlock = x11_window_unlock,
                        .set_palette = x11_window_set_palette,
                        .wait_retrace = x11_window_wait_retrace,
                        .read_mouse = x11_window_read_mouse,
                        .place_mouse = x11_window_place_mouse,
                        .set_title = x11_window_set_title,
                        .present_now = with_input ? x11_window_present_now : nullptr,
                        .poll_input = with_input ? x11_window_poll_input : nullptr};
}
