// Helpers shared by the tests of the X window drivers (X11 and OpenGL): a
// display to talk to, waiting until the driver has presented, keys, and the
// window's pixels read back from the server through a second connection.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "gfx/drivers/x11/x11_stats.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

// After gtest: Xlib defines macros (None, Bool, Status) that clash with its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Mesa leaks a few small blocks per OpenGL window inside its DRI driver (a
// plain GLX program does the same) and unloads that driver when the display
// closes, after which the leak checker cannot tell whose blocks they were.
// The tests keep every DRI driver loaded once an OpenGL window is open
// (keep_dri_drivers_loaded) and tell the leak checker to pass over blocks
// allocated inside one. Each test program includes this header once.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dri.so\n"; }

namespace x11test {

// Makes every DRI driver loaded in the process stay loaded to the end.
inline void keep_dri_drivers_loaded() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        char* path = std::strchr(line, '/');
        if (!path || !std::strstr(path, "_dri.so")) continue;
        path[std::strcspn(path, "\n")] = 0;
        if (void* h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(h);
    }
    std::fclose(maps);
}

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

inline bool all_lines_clean() {
    screen_lock();
    const bool clean = !screen_has_marks();
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return clean;
}

// Every marked line presented, and the driver's frame count past `frames`.
// The driver clears the marks before it sends and counts the frame after, so
// the count must also have stood still for a while: no frame is on its way.
inline bool wait_presented(uint64_t frames, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const uint64_t now = x11_driver_stats().frames;
        if (all_lines_clean() && now > frames) {
            std::this_thread::sleep_for(40ms);
            if (all_lines_clean() && x11_driver_stats().frames == now) return true;
            continue;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

inline void drain_keys() {
    while (read_key() != 0) {
    }
}

// A key code entered within the time limit, or 0.
inline int32_t wait_key(std::chrono::milliseconds limit = 3000ms) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (int32_t k = read_key()) return k;
        std::this_thread::sleep_for(2ms);
    }
    return 0;
}

// The window's pixels as 0x00RRGGBB, row by row; empty when they cannot be read.
inline std::vector<uint32_t> window_pixels(Display* d, Window w, int32_t width, int32_t height) {
    std::vector<uint32_t> out;
    XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
}

// The window's pixels once they equal `want`, else what it shows after the
// limit: the driver sends a frame after clearing the marks, and the server
// handles each connection's requests in their own order.
inline std::vector<uint32_t> settled_pixels(Display* d, Window w, int32_t width, int32_t height,
                                            const std::vector<uint32_t>& want) {
    const auto deadline = Clock::now() + 3s;
    std::vector<uint32_t> got = window_pixels(d, w, width, height);
    while (got != want && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        got = window_pixels(d, w, width, height);
    }
    return got;
}

// A key press or release sent to the window as if typed.
inline void send_key(Display* d, Window w, unsigned keycode, unsigned state, bool press) {
    XKeyEvent k{};
    k.type = press ? KeyPress : KeyRelease;
    k.display = d;
    k.window = w;
    k.root = DefaultRootWindow(d);
    k.time = CurrentTime;
    k.x = k.y = 1;
    k.same_screen = True;
    k.keycode = keycode;
    k.state = state;
    XEvent ev{};
    ev.xkey = k;
    XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, &ev);
    XFlush(d);
}

// The window manager's close request, as the close box sends it.
inline void send_close_box(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

}  // namespace x11test
