// The X window drivers with a real window, each test for X11 and for OpenGL
// (GLX), which share the window: opening, presenting what is drawn in every
// depth, typing and the close box through events sent by a second connection,
// keys ending the program's wait, the title, losing the window, and closing.
// Needs DISPLAY; skipped without one. Prints the idle processor time and the
// time to present a full 800x600 frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "gfx/drivers/x11/x11_stats.h"
#include "gfx/screen/screen.h"
#include "runtime/console.h"
#include "runtime/runtime.h"
#include "x11_test_support.h"

// After gtest: Xlib defines macros (None, Bool, Status) that clash with its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using namespace x11test;

int32_t screen_mouse_get_for_test(int32_t* x, int32_t* y) {
    int32_t wheel = 0, buttons = 0;
    return console_hooks().mouse_get(x, y, &wheel, &buttons);
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A driver of the X window and how a program asks for it.
struct WindowDriver {
    const char* name;
    const char* rezav;
    int32_t flags;
    const ScreenDriver* driver;
};
void PrintTo(const WindowDriver& d, std::ostream* out) { *out << d.name; }
const WindowDriver window_drivers[] = {
    {"X11", "x11", 0, &x11_driver},
    {"OpenGL", "opengl", SCREEN_REQUEST_OPENGL, &opengl_driver},
};

// The program's drivers with the one under test preferred.
class X11Window : public ::testing::TestWithParam<WindowDriver> {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no DISPLAY";
        setenv("REZAV", GetParam().rezav, 1);
        probe_ = XOpenDisplay(nullptr);
        ASSERT_NE(probe_, nullptr);
        drain_keys();
    }
    void TearDown() override {
        screen_close();
        if (probe_) XCloseDisplay(probe_);
        unsetenv("REZAV");
    }

    Window open_window(int32_t width, int32_t height, int32_t depth) {
        EXPECT_EQ(screen_res(width, height, depth, 1, GetParam().flags, 0), 0)
            << screen_driver_report();
        if (!current_screen) return 0;
        EXPECT_EQ(current_screen->driver, GetParam().driver);
        if (GetParam().flags & SCREEN_REQUEST_OPENGL) keep_dri_drivers_loaded();
        const Window w = static_cast<Window>(x11_driver_stats().window);
        EXPECT_NE(w, 0u);
        return w;
    }

    // The window's pixel at (x, y) as 0xRRGGBB, read back from the server.
    uint32_t window_pixel(Window w, int x, int y) {
        XImage* img = XGetImage(probe_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0xDEADBEEF;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }

    // The window's pixel once it shows `want`, or what it shows after the time
    // limit: the driver sends a frame after it has cleared the dirty marks, and
    // the server handles this connection's requests in their own order.
    uint32_t settled_pixel(Window w, int x, int y, uint32_t want,
                           std::chrono::milliseconds limit = 3000ms) {
        const auto deadline = Clock::now() + limit;
        uint32_t p = window_pixel(w, x, y);
        while (p != want && Clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            p = window_pixel(w, x, y);
        }
        return p;
    }

    void send_key(Window w, unsigned keycode, unsigned state, bool press) {
        x11test::send_key(probe_, w, keycode, state, press);
    }

    bool window_exists(Window w) {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        XSync(probe_, False);
        if (!XQueryTree(probe_, DefaultRootWindow(probe_), &root, &parent, &children, &count))
            return false;
        const bool found = std::find(children, children + count, w) != children + count;
        if (children) XFree(children);
        return found;
    }

    std::string net_wm_name(Window w) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(probe_, w, XInternAtom(probe_, "_NET_WM_NAME", False), 0, 256,
                               False, XInternAtom(probe_, "UTF8_STRING", False), &type, &format,
                               &items, &after, &data) == Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return out;
    }

    Display* probe_ = nullptr;
};

TEST_P(X11Window, OpensAFixedSizeWindowThatClosesCleanly) {
    const Window w = open_window(800, 600, 32);
    ASSERT_NE(w, 0u);

    Window root;
    int x, y;
    unsigned width, height, border, depth;
    ASSERT_TRUE(XGetGeometry(probe_, w, &root, &x, &y, &width, &height, &border, &depth));
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(probe_, w, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, 800);
    EXPECT_EQ(hints.max_width, 800);
    EXPECT_EQ(hints.min_height, 600);
    EXPECT_EQ(hints.max_height, 600);

    Atom* protocols = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetWMProtocols(probe_, w, &protocols, &count));
    const Atom del = XInternAtom(probe_, "WM_DELETE_WINDOW", False);
    EXPECT_NE(std::find(protocols, protocols + count, del), protocols + count);
    XFree(protocols);

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(probe_, w, &name));
    EXPECT_STREQ(name, window_title);  // the program's file name
    XFree(name);
    EXPECT_EQ(net_wm_name(w), window_title);

    screen_close();
    EXPECT_EQ(x11_driver_stats().window, 0u);
    EXPECT_FALSE(window_exists(w));

    // A second window opens after the first closed.
    EXPECT_NE(open_window(320, 200, 32), 0u);
}

TEST_P(X11Window, PresentsWhatIsDrawnAndMeasuresIt) {
    const Window w = open_window(800, 600, 32);
    ASSERT_NE(w, 0u);
    ScreenMode* s = current_screen;

    // A rectangle drawn into the visible page reaches the window.
    screen_lock();
    for (int row = 100; row < 200; ++row) {
        auto* line = reinterpret_cast<uint32_t*>(s->visible_pixels + row * s->pitch);
        std::fill(line + 200, line + 400, 0xFF20A040u);
    }
    screen_unlock(100, 199);
    ASSERT_TRUE(wait_presented(0));
    EXPECT_EQ(settled_pixel(w, 300, 150, 0x20A040u), 0x20A040u);
    EXPECT_EQ(settled_pixel(w, 200, 100, 0x20A040u), 0x20A040u);
    EXPECT_EQ(settled_pixel(w, 399, 199, 0x20A040u), 0x20A040u);
    EXPECT_EQ(window_pixel(w, 199, 150), 0x000000u);  // the cleared screen around it
    EXPECT_EQ(window_pixel(w, 300, 200), 0x000000u);
    EXPECT_EQ(window_pixel(w, 799, 599), 0x000000u);

    // Only the marked span is sent.
    uint64_t before = x11_driver_stats().lines;
    uint64_t frames = x11_driver_stats().frames;
    screen_lock();
    reinterpret_cast<uint32_t*>(s->visible_pixels + 300 * s->pitch)[10] = 0xFFFFFFFFu;
    screen_unlock(300, 301);
    ASSERT_TRUE(wait_presented(frames));
    EXPECT_EQ(x11_driver_stats().lines - before, 2u);
    EXPECT_EQ(settled_pixel(w, 10, 300, 0xFFFFFFu), 0xFFFFFFu);

    // Full frames: mark every line and time the driver's present.
    std::vector<uint64_t> times;
    for (int i = 0; i < 10; ++i) {
        frames = x11_driver_stats().frames;
        screen_lock();
        screen_unlock(0, -1);
        ASSERT_TRUE(wait_presented(frames));
        times.push_back(x11_driver_stats().last_present_ns);
    }
    std::sort(times.begin(), times.end());
    std::printf("[ measure  ] %s: full 800x600 frame (copy and show): median %.3f ms, "
                "max %.3f ms over %zu frames\n",
                GetParam().name, static_cast<double>(times[times.size() / 2]) * 1e-6,
                static_cast<double>(times.back()) * 1e-6, times.size());

    // Idle: nothing drawn for 5 s.
    frames = x11_driver_stats().frames;
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(5s);
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("[ measure  ] %s: idle window: %.1f ms processor time over %.2f s (%.3f %%)\n",
                GetParam().name, cpu * 1e3, wall, 100.0 * cpu / wall);
    EXPECT_EQ(x11_driver_stats().frames, frames);  // nothing changed, nothing sent
}

// Pixel formats: a page value and the colour the window must show.
TEST_P(X11Window, ConvertsEveryDepth) {
    struct Case {
        int32_t depth;
        uint32_t value;  // the page's pixel
        uint32_t rgb;    // what the window shows
        bool set_entry;  // palette entry 5 set to (10, 20, 30) first
    };
    const Case cases[] = {
        {32, 0xFF123456u, 0x123456u, false},
        {32, 0x00ABCDEFu, 0xABCDEFu, false},  // alpha plays no part
        {16, 0xF800u, 0xFF0000u, false},
        {16, 0x07E0u, 0x00FF00u, false},
        {16, 0x001Fu, 0x0000FFu, false},
        {16, 0x8410u, 0x848284u, false},
        {16, 0xFFFFu, 0xFFFFFFu, false},
        {8, 15u, 0xFFFFFFu, false},  // default palette: white
        {8, 5u, 0x0A141Eu, true},
        {4, 5u, 0x0A141Eu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " value " << c.value);
        const Window w = open_window(64, 32, c.depth);
        ASSERT_NE(w, 0u);
        ScreenMode* s = current_screen;
        if (c.set_entry) set_palette_entry(5, 10, 20, 30);
        const uint64_t frames = x11_driver_stats().frames;
        screen_lock();
        uint8_t* p = s->visible_pixels + 7 * s->pitch + 9 * s->bpp;
        std::memcpy(p, &c.value, static_cast<size_t>(s->bpp));
        screen_unlock(7, 7);
        ASSERT_TRUE(wait_presented(frames));
        EXPECT_EQ(settled_pixel(w, 9, 7, c.rgb), c.rgb);
        EXPECT_EQ(window_pixel(w, 8, 7), 0x000000u);
        screen_close();
    }
}

TEST_P(X11Window, TypedKeysAndTheCloseBoxEnterKeys) {
    const Window w = open_window(320, 200, 32);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_presented(0));

    struct Case {
        unsigned keycode, state;
        int32_t code;
        int32_t scan;  // the key_down entry held while the key is down
        const char* key;
    };
    const Case cases[] = {
        {38, 0, 97, 0x1E, "a"},
        {38, ShiftMask, 65, 0x1E, "shift+a"},
        {114, 0, extended_key(0x4D), 0x4D, "Right"},
        {95, 0, extended_key(0x85), 0x57, "F11"},
        {114, ControlMask, extended_key(0x74), 0x4D, "ctrl+Right"},
        {104, 0, 13, 0x1C, "KP_Enter"},
    };
    for (const Case& c : cases) {
        send_key(w, c.keycode, c.state, true);
        EXPECT_EQ(wait_key(), c.code) << c.key;
        EXPECT_EQ(screen_key_held(c.scan), -1) << c.key << " held";
        send_key(w, c.keycode, c.state, false);
        const auto deadline = Clock::now() + 2s;
        while (screen_key_held(c.scan) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(screen_key_held(c.scan), 0) << c.key << " released";
    }

    // F10, alt+x and alt+F4 enter nothing: the next key is the one after them.
    send_key(w, 76, 0, true);
    send_key(w, 53, Mod1Mask, true);
    send_key(w, 70, Mod1Mask, true);
    send_key(w, 39, 0, true);  // s
    EXPECT_EQ(wait_key(), 's');

    // The close box enters KEY_CLOSE and leaves the window open.
    send_close_box(probe_, w);
    EXPECT_EQ(wait_key(), KEY_CLOSE);
    EXPECT_TRUE(window_exists(w));
}

// A key typed, or the close box, while the program sleeps in a wait that keys
// end: the wait ends at once and the key stays in the queue.
TEST_P(X11Window, KeysAndTheCloseBoxEndTheWait) {
    const Window w = open_window(320, 200, 32);
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(wait_presented(0));
    struct Case {
        const char* what;
        void (*send)(Display*, Window);
        int32_t code;
    } cases[] = {
        {"key a", [](Display* d, Window win) { x11test::send_key(d, win, 38, 0, true); }, 97},
        {"close box", send_close_box, KEY_CLOSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread typist([&] {
            std::this_thread::sleep_for(150ms);  // the wait has begun
            c.send(probe_, w);
        });
        const auto t0 = Clock::now();
        sleep_wait(5000);
        const auto waited = Clock::now() - t0;
        typist.join();
        EXPECT_GE(waited, 140ms);
        EXPECT_LT(waited, 1500ms) << "the wait did not end at the key";
        EXPECT_EQ(read_key(), c.code);
    }
    EXPECT_TRUE(window_exists(w));
}

TEST_P(X11Window, TitleChangesReachTheWindow) {
    const Window w = open_window(320, 200, 32);
    ASSERT_NE(w, 0u);
    const std::string saved = window_title;
    set_window_title("x11 driver title");
    std::string name;
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline && name != "x11 driver title") {
        char* n = nullptr;
        if (XFetchName(probe_, w, &n) && n) {
            name = n;
            XFree(n);
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(name, "x11 driver title");
    EXPECT_EQ(net_wm_name(w), "x11 driver title");
    set_window_title(saved);
}

// Another client destroys the window or kills its connection: the close key
// ends the wait at once, closing works, and the next window opens as usual.
TEST_P(X11Window, LosingTheWindowEntersTheCloseKey) {
    struct Case {
        const char* how;
        void (*lose)(Display*, Window);
    } cases[] = {
        {"destroyed", [](Display* d, Window w) { XDestroyWindow(d, w); }},
        {"connection killed", [](Display* d, Window w) { XKillClient(d, w); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const Window w = open_window(320, 200, 32);
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(wait_presented(0));
        c.lose(probe_, w);
        XSync(probe_, False);
        const auto t0 = Clock::now();
        EXPECT_EQ(wait_key(1000ms), KEY_CLOSE);
        EXPECT_LT(Clock::now() - t0, 500ms);
        EXPECT_EQ(x11_driver_stats().window, 0u);
        int32_t mx = 0, my = 0;
        EXPECT_EQ(screen_mouse_get_for_test(&mx, &my), DRIVER_NO_POINTER);
        // Drawing goes on in memory without a window to show it.
        screen_lock();
        screen_unlock(0, -1);
        EXPECT_EQ(read_key(), 0);  // one close key, no more
        screen_close();
        EXPECT_FALSE(window_exists(w));
    }
    EXPECT_NE(open_window(64, 32, 32), 0u);
    ASSERT_TRUE(wait_presented(0));
}

// Without a display, or asked for OpenGL, the X11 driver refuses and leaves nothing open.
TEST(X11Refusal, NoDisplayOrOpenGLLeavesNoScreen) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    setenv("REZAV", "x11", 1);
    setenv("DISPLAY", ":987654", 1);
    EXPECT_EQ(screen_res(320, 200, 32, 1, 0, 0), 1);
    EXPECT_EQ(current_screen, nullptr);
    EXPECT_EQ(x11_driver_stats().window, 0u);
    EXPECT_NE(screen_driver_report().find("X11: refused (no X display)"), std::string::npos)
        << screen_driver_report();
    if (old) setenv("DISPLAY", saved.c_str(), 1);
    else unsetenv("DISPLAY");

    if (have_display()) {
        // X11 alone in the list: an OpenGL request finds no driver.
        const ScreenDriver* const only_x11[] = {&x11_driver};
        screen_driver_list = only_x11;
        screen_driver_list_count = 1;
        EXPECT_EQ(screen_res(320, 200, 32, 1, SCREEN_REQUEST_OPENGL, 0), 1);
        screen_driver_list = screen_drivers;
        screen_driver_list_count = screen_driver_count;
        EXPECT_EQ(current_screen, nullptr);
        EXPECT_EQ(x11_driver_stats().window, 0u);
        EXPECT_NE(screen_driver_report().find("X11: refused (OpenGL window requested)"),
                  std::string::npos)
            << screen_driver_report();
        EXPECT_EQ(screen_res(320, 200, 32, 1, 0, 0), 0);  // and opens normally after
        EXPECT_NE(x11_driver_stats().window, 0u);
        screen_close();
    }
    unsetenv("REZAV");
}

INSTANTIATE_TEST_SUITE_P(Drivers, X11Window, ::testing::ValuesIn(window_drivers),
                         [](const ::testing::TestParamInfo<WindowDriver>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
