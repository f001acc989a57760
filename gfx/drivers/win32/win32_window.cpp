// The window every Windows driver shows: its thread, its messages and the
// present loop. The driver's API appears only through its Win32Api record.
#include "gfx/drivers/win32/win32_libraries.h"
#include "gfx/drivers/win32/win32_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/win32/gdi_convert.h"
#include "runtime/keys.h"
#include "gfx/base/pixel_format.h"
#include "runtime/size_math.h"

namespace {

constexpr UINT MSG_QUIT_DRIVER = WM_APP + 1;  // destroy the window and end the thread
constexpr UINT MSG_SHOW_CURSOR = WM_APP + 2;  // wparam: 0 hide, 1 show
constexpr auto PRESENT_PERIOD = std::chrono::milliseconds(10);
constexpr int32_t REQUEST_WAIT_MS = 1000;  // longest wait of present_now and poll_input
// After the window opens, the whole image is shown again at these times.
// Under wine a window drawn through OpenGL (Direct2D and OpenGL) reaches the
// X display some moments after it is shown, and what was presented before
// then is lost without a repaint message; a program that draws once and then
// waits would keep an empty window. A few presents, none once it has settled.
constexpr std::chrono::milliseconds RESHOW_AFTER_OPEN[] = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(300),
    std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

using Clock = std::chrono::steady_clock;

// Everything the window keeps between calls. Fields marked "thread" are used
// only by the window's thread once it runs.
struct WindowState {
    const Win32Api* api = nullptr;
    std::mutex lock;  // the driver lock: framebuffer, dirty_lines, key queue, key_down
    std::atomic<DWORD> lock_owner{0};  // thread id holding `lock`, 0 when free
    std::thread thread;
    HINSTANCE instance = nullptr;
    ATOM window_class = 0;
    char class_name[40] = {};
    HWND window = nullptr;

    // Handshake of open with the starting thread.
    std::mutex start_lock;
    std::condition_variable started;
    int32_t start_state = 0;  // 0 pending, 1 window ready, -1 failed
    const char* refusal = nullptr;  // why, when it failed

    // Wakes the present loop: set by the screen's wake hook when lines are
    // marked, and by present_now and poll_input.
    HANDLE wake = nullptr;  // auto-reset event
    // Requests of present_now and poll_input, each a count of requests made
    // and of requests served.
    std::mutex request_lock;
    std::condition_variable request_served;
    uint64_t presents_asked = 0, presents_done = 0;
    uint64_t polls_asked = 0, polls_done = 0;

    int32_t width = 0, height = 0, depth = 0, flags = 0;
    int32_t bpp = 0;  // bytes per framebuffer pixel
    std::atomic<int32_t> refresh_rate{0};
    const char* title = nullptr;  // valid during open only
    DWORD windowed_style = 0, windowed_ex_style = 0;
    int32_t window_w = 0, window_h = 0;  // the window's size for the image at 1:1, frame included
    RECT windowed_rect = {};  // thread: where the window goes back to from full screen
    bool fullscreen = false;  // thread

    HDC dc = nullptr;   // thread: the window's own DC (CS_OWNDC)
    Win32View view{};   // thread
    bool presented_all = false;  // thread: the API holds and shows the whole image
    std::unique_ptr<uint32_t[]> frame;  // width * height converted pixels, screens below 32 bits
    // Indexed screens: 0x00RRGGBB by index. set_palette may be called with or
    // without the lock held, so the entries are atomic and copied per frame.
    std::atomic<uint32_t> colors[256] = {};
    uint32_t frame_colors[256] = {};  // thread

    // Where the image lies in the client area, for the pointer.
    std::mutex view_lock;
    RECT pointer_view = {};
    std::atomic<int32_t> wheel{0};
    std::atomic<uint64_t> presents{0};  // completed, for measurements
};

WindowState* win = nullptr;
uint32_t class_serial = 0;

// ---------------------------------------------------------------------------
// The driver lock

void take_lock() {
    win->lock.lock();
    win->lock_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

void release_lock() {
    win->lock_owner.store(0, std::memory_order_relaxed);
    win->lock.unlock();
}

bool caller_holds_lock() {
    return win->lock_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

struct LockGuard {
    LockGuard() { take_lock(); }
    ~LockGuard() { release_lock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

void mark_all() { screen_mark_rows(0, win->height - 1); }

// ---------------------------------------------------------------------------
// Presenting (window thread, lock held)

// Converts display lines first..last (inclusive) of the visible page into frame.
void convert_lines(int32_t first, int32_t last) {
    if (win->bpp == 1)
        for (int32_t i = 0; i < 256; ++i)
            win->frame_colors[i] = win->colors[i].load(std::memory_order_relaxed);
    const uint32_t* table = screen_conversion_table();
    for (int32_t y = first; y <= last; ++y) {
        const uint8_t* src = screen_visible_line(y);
        if (!src) continue;
        uint32_t* dst = win->frame.get() + static_cast<size_t>(y) * static_cast<size_t>(win->width);
        if (win->bpp == 4)
            std::memcpy(dst, src, static_cast<size_t>(win->width) * 4);
        else if (win->bpp == 2)
            gdi_convert_565(src, dst, win->width, table);
        else
            gdi_convert_indexed(src, dst, win->width, win->frame_colors);
    }
}

// Hands the marked span (the whole image after a lost device) to the API's
// upload and clears the marks; true when there is something to show. With
// nothing marked, `forced` still uploads the last line so that a present asked
// for shows the current image.
bool upload_locked(bool forced) {
    if (!screen_visible_line(0)) return false;
    int32_t first = 0, last = 0;
    bool any = screen_marked_span(&first, &last);
    if (last > win->height - 1) last = win->height - 1;
    if (!win->presented_all) {
        first = 0;
        last = win->height - 1;
        any = true;
    }
    screen_clear_marks();
    if (!any && !forced) return false;
    if (win->view.client_w <= 0 || win->view.client_h <= 0) {
        win->presented_all = true;  // nothing to show in; a new size presents all again
        return false;
    }
    if (!any) first = last = win->height - 1;
    const bool direct = win->bpp == 4 && screen_lines_adjacent();
    if (!direct) convert_lines(first, last);
    const uint8_t* rows = direct ? screen_visible_line(0)
                                 : reinterpret_cast<const uint8_t*>(win->frame.get());
    win->presented_all =
        win->api->upload(rows, static_cast<size_t>(win->width) * 4, first, last, win->view);
    return win->presented_all;
}

void present(bool forced) {
    bool show;
    {
        LockGuard g;
        show = upload_locked(forced);
    }
    if (show && win->api->show && !win->api->show(win->view)) win->presented_all = false;
    if (show) win->presents.fetch_add(1, std::memory_order_release);
}

void read_refresh_rate() {
    int32_t rate = gdi32.GetDeviceCaps(win->dc, VREFRESH);
    if (rate <= 1) rate = 0;  // 0 and 1 stand for the hardware's default
    win->refresh_rate.store(rate);
    LockGuard g;
    screen_set_refresh_rate(rate);
}

Win32View view_for(int32_t cw, int32_t ch) {
    Win32View v{};
    v.client_w = cw;
    v.client_h = ch;
    v.image = {0, 0, win->width, win->height};
    v.scaled = cw != win->width || ch != win->height;
    if (!v.scaled || cw <= 0 || ch <= 0) return v;
    int64_t w = cw, h = static_cast<int64_t>(cw) * win->height / win->width;
    if (h > ch) {
        h = ch;
        w = static_cast<int64_t>(ch) * win->width / win->height;
    }
    v.image.left = static_cast<LONG>((cw - w) / 2);
    v.image.top = static_cast<LONG>((ch - h) / 2);
    v.image.right = static_cast<LONG>(v.image.left + w);
    v.image.bottom = static_cast<LONG>(v.image.top + h);
    return v;
}

void client_resized(int32_t cw, int32_t ch) {
    win->view = view_for(cw, ch);
    {
        std::lock_guard<std::mutex> g(win->view_lock);
        win->pointer_view = win->view.image;
    }
    if (win->api->resize) win->api->resize(win->view);
    win->presented_all = false;
}

// ---------------------------------------------------------------------------
// Window and full screen

void set_fullscreen(bool on) {
    HWND w = win->window;
    if (on == win->fullscreen) return;
    if (on) {
        user32.GetWindowRect(w, &win->windowed_rect);
        user32.SetWindowLongA(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        user32.SetWindowLongA(w, GWL_EXSTYLE,
                              static_cast<LONG>(win->windowed_ex_style & ~WS_EX_WINDOWEDGE));
        user32.SetWindowPos(w, HWND_TOP, 0, 0, user32.GetSystemMetrics(SM_CXSCREEN),
                            user32.GetSystemMetrics(SM_CYSCREEN),
                            SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        user32.SetWindowLongA(w, GWL_STYLE, static_cast<LONG>(win->windowed_style | WS_VISIBLE));
        user32.SetWindowLongA(w, GWL_EXSTYLE, static_cast<LONG>(win->windowed_ex_style));
        const RECT& r = win->windowed_rect;
        HWND after = (win->flags & SCREEN_REQUEST_TOPMOST) ? HWND_TOPMOST : HWND_NOTOPMOST;
        user32.SetWindowPos(w, after, r.left, r.top, r.right - r.left, r.bottom - r.top,
                            SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }
    win->fullscreen = on;
    LockGuard g;
    mark_all();
}

// ---------------------------------------------------------------------------
// Keyboard messages

uint32_t modifier_state(LPARAM lparam) {
    auto down = [](int vk) { return (user32.GetKeyState(vk) & 0x8000) != 0; };
    uint32_t mods = 0;
    if (down(VK_SHIFT)) mods |= KEYMOD_SHIFT;
    if (down(VK_CONTROL) || down(VK_LCONTROL)) mods |= KEYMOD_CTRL;
    if (down(VK_RCONTROL)) mods ^= KEYMOD_RIGHT_CTRL;
    if (down(VK_MENU) || down(VK_LMENU)) mods |= KEYMOD_ALT;
    if (down(VK_RMENU)) mods ^= KEYMOD_RIGHT_ALT;
    if (lparam & (1 << 24)) mods |= KEYMOD_EXTENDED;
    return mods;
}

// The character the layout gives for the key in the current state, 0 for none
// or a dead key.
uint8_t key_character(UINT vk, UINT scan) {
    if (user32.MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR) & 0x80000000u) return 0;
    BYTE state[256];
    if (!user32.GetKeyboardState(state)) return 0;
    WORD out[2] = {0, 0};
    if (user32.ToAscii(vk, scan, state, out, 0) != 1) return 0;
    return static_cast<uint8_t>(out[0] & 0xFF);
}

void post_repeated(int32_t code, LPARAM lparam) {
    int32_t repeat = static_cast<int32_t>(lparam & 0xFFFF);
    LockGuard g;
    for (int32_t i = 0; i < repeat; ++i) post_key(code);
}

void set_key_down(UINT scan, bool down) {
    LockGuard g;
    screen_set_key_down(scan, down);
}

void clear_keys_down() {
    LockGuard g;
    screen_release_keys();
}

// A character message: the byte in the ANSI code page, entered as code page 437.
void on_char(WPARAM wparam, LPARAM lparam) {
    if (wparam >= 256) return;
    char in = static_cast<char>(wparam);
    WCHAR wide[2];
    int n = MultiByteToWideChar(CP_ACP, 0, &in, 1, wide, 2);
    if (n <= 0) return;
    char out[4];
    int m = WideCharToMultiByte(437, 0, wide, n, out, sizeof out, nullptr, nullptr);
    if (m <= 0) return;
    uint8_t code = static_cast<uint8_t>(out[0]);
    if (code == 0) return;  // 0 is "no key"
    post_repeated(code, lparam);
}

// Key-down and system-key-down messages. True when the message must not reach
// the default handling.
bool on_key_down(UINT message, WPARAM wparam, LPARAM lparam) {
    const UINT vk = static_cast<UINT>(wparam);
    const UINT scan = static_cast<UINT>((lparam >> 16) & 0xFF);
    set_key_down(scan & 0x7F, true);
    const uint32_t mods = modifier_state(lparam);
    const uint8_t ch = key_character(vk, scan);
    const int32_t code = translate_key(ch, static_cast<uint16_t>(scan), static_cast<uint16_t>(vk),
                                       mods, false);
    if (message == WM_SYSKEYDOWN) {
        // Alt+Enter switches between window and full screen, once per press.
        if (vk == VK_RETURN && (lparam & (1 << 29))) {
            if (!(lparam & (1 << 30)) && !(win->flags & SCREEN_REQUEST_NO_MAXIMIZE) &&
                user32.GetActiveWindow() == win->window)
                set_fullscreen(!win->fullscreen);
            return true;
        }
    } else if (code >= 256) {
        post_repeated(code, lparam);
    }
    return vk == VK_F10 || vk == VK_MENU || code == KEY_CLOSE;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_GETMINMAXINFO && win && win->window_w > 0) {
        // Windows keeps a window no larger than the screen unless told
        // otherwise, and the image would then be scaled down into it: the
        // window may be as large as the image at 1:1, what lies past the
        // screen's edge is off-screen. This arrives first while the window is
        // being created, before its handle is known.
        MINMAXINFO* mm = reinterpret_cast<MINMAXINFO*>(lparam);
        if (mm->ptMaxTrackSize.x < win->window_w) mm->ptMaxTrackSize.x = win->window_w;
        if (mm->ptMaxTrackSize.y < win->window_h) mm->ptMaxTrackSize.y = win->window_h;
        return 0;
    }
    if (!win || hwnd != win->window) return user32.DefWindowProcA(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_CHAR:
        on_char(wparam, lparam);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (on_key_down(message, wparam, lparam)) return 0;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        set_key_down((static_cast<UINT>(lparam) >> 16) & 0x7F, false);
        if (wparam == VK_F10 || wparam == VK_MENU) return 0;
        break;
    case WM_SYSCHAR:
        if (wparam == '\r') return 0;  // Alt+Enter: no beep
        break;
    case WM_CLOSE: {
        LockGuard g;
        post_key(KEY_CLOSE);
        return 0;
    }
    case WM_SYSCOMMAND:
        // No screen saver or monitor sleep while the window is active.
        if ((wparam & 0xFFF0) == SC_SCREENSAVE || (wparam & 0xFFF0) == SC_MONITORPOWER) return 0;
        break;
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_INACTIVE) clear_keys_down();
        break;
    case WM_KILLFOCUS:
        clear_keys_down();
        break;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        user32.BeginPaint(hwnd, &ps);
        user32.EndPaint(hwnd, &ps);
        LockGuard g;
        if (!win->view.scaled)
            screen_mark_rows(ps.rcPaint.top, ps.rcPaint.bottom - 1);
        else
            mark_all();
        return 0;
    }
    case WM_SIZE:
        client_resized(LOWORD(lparam), HIWORD(lparam));
        break;
    case WM_DISPLAYCHANGE:
        read_refresh_rate();
        win->presented_all = false;
        break;
    case WM_MOUSEWHEEL:
        win->wheel.fetch_add(GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA);
        return 0;
    case MSG_SHOW_CURSOR:
        // ShowCursor counts per thread: bring the count to the wanted side of 0.
        if (wparam) {
            while (user32.ShowCursor(TRUE) < 0) {}
        } else {
            while (user32.ShowCursor(FALSE) >= 0) {}
        }
        return 0;
    case MSG_QUIT_DRIVER:
        win->api->detach();
        user32.DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        user32.PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return user32.DefWindowProcA(hwnd, message, wparam, lparam);
}

// ---------------------------------------------------------------------------
// The window's thread

void report_start(int32_t state) {
    std::lock_guard<std::mutex> g(win->start_lock);
    win->start_state = state;
    win->started.notify_all();
}

bool create_window() {
    const int32_t f = win->flags;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!(f & SCREEN_REQUEST_NO_MAXIMIZE)) style |= WS_MAXIMIZEBOX | WS_THICKFRAME;
    if (f & SCREEN_REQUEST_NO_FRAME) style = WS_POPUP;
    DWORD ex_style = 0;
    if (f & SCREEN_REQUEST_TOPMOST) ex_style |= WS_EX_TOPMOST;
    if (f & SCREEN_REQUEST_SHAPED) ex_style |= WS_EX_LAYERED;
    win->windowed_style = style;
    win->windowed_ex_style = ex_style;

    RECT r = {0, 0, win->width, win->height};
    if (!user32.AdjustWindowRectEx(&r, style, FALSE, ex_style)) return false;
    const int32_t ww = r.right - r.left, wh = r.bottom - r.top;
    win->window_w = ww;
    win->window_h = wh;
    // Centred on the primary display; full screen comes back here.
    const int32_t sx = user32.GetSystemMetrics(SM_CXSCREEN),
                  sy = user32.GetSystemMetrics(SM_CYSCREEN);
    int32_t x = sx > ww ? (sx - ww) / 2 : 0, y = sy > wh ? (sy - wh) / 2 : 0;
    win->windowed_rect = {x, y, x + ww, y + wh};

    win->window = user32.CreateWindowExA(ex_style, win->class_name, win->title, style, x, y, ww, wh,
                                         nullptr, nullptr, win->instance, nullptr);
    if (!win->window) return false;
    if (f & SCREEN_REQUEST_SHAPED)
        user32.SetLayeredWindowAttributes(win->window, RGB(0xFF, 0x00, 0xFF), 0, LWA_COLORKEY);
    win->dc = user32.GetDC(win->window);
    RECT client;
    if (!win->dc || !user32.GetClientRect(win->window, &client)) return false;
    win->view = view_for(client.right, client.bottom);
    win->pointer_view = win->view.image;
    read_refresh_rate();
    return true;
}

uint64_t presents_asked() {
    std::lock_guard<std::mutex> g(win->request_lock);
    return win->presents_asked;
}

uint64_t polls_asked() {
    std::lock_guard<std::mutex> g(win->request_lock);
    return win->polls_asked;
}

void serve(uint64_t presents, uint64_t polls) {
    std::lock_guard<std::mutex> g(win->request_lock);
    if (presents > win->presents_done) win->presents_done = presents;
    if (polls > win->polls_done) win->polls_done = polls;
    win->request_served.notify_all();
}

void window_thread() {
    if (win->flags & SCREEN_REQUEST_PRIORITY)
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    // A message queue exists from the first message call on.
    MSG msg;
    user32.PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const char* refusal = create_window() ? nullptr : "window not created";
    if (!refusal) refusal = win->api->attach(win->window, win->dc, win->width, win->height);
    if (refusal) {
        win->refusal = refusal;
        win->api->detach();
        if (win->window) user32.DestroyWindow(win->window);
        win->window = nullptr;
        win->dc = nullptr;
        report_start(-1);
        return;
    }
    if (win->flags & SCREEN_REQUEST_FULLSCREEN) set_fullscreen(true);
    user32.ShowWindow(win->window, SW_SHOW);
    user32.UpdateWindow(win->window);
    user32.SetForegroundWindow(win->window);
    report_start(1);

    // The loop sleeps until a message, a wake-up from the program (lines
    // marked, a request) or the next present that is due. Marked lines are
    // presented at most once a period, and at once when the last present is
    // a period old, so a change shows within about one period.
    const Clock::time_point opened = Clock::now();
    Clock::time_point last_present = opened - PRESENT_PERIOD;
    size_t reshows = 0;
    uint64_t presents_served = 0;
    for (;;) {
        if (reshows < std::size(RESHOW_AFTER_OPEN) &&
            Clock::now() >= opened + RESHOW_AFTER_OPEN[reshows]) {
            win->presented_all = false;
            ++reshows;
        }
        const uint64_t presents = presents_asked();
        if (presents != presents_served) {
            present(true);
            last_present = Clock::now();
            presents_served = presents;
            serve(presents, 0);
        }
        DWORD timeout = INFINITE;
        bool pending;
        {
            LockGuard g;
            pending = screen_has_marks();
        }
        if (pending || !win->presented_all) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point due = last_present + PRESENT_PERIOD;
            if (now >= due) {
                present(false);
                last_present = now;
                continue;
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
            timeout = static_cast<DWORD>(wait.count()) + 1;
        } else if (reshows < std::size(RESHOW_AFTER_OPEN)) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                opened + RESHOW_AFTER_OPEN[reshows] - Clock::now());
            timeout = static_cast<DWORD>(std::max<int64_t>(wait.count(), 0)) + 1;
        }
        user32.MsgWaitForMultipleObjectsEx(1, &win->wake, timeout, QS_ALLINPUT,
                                           MWMO_INPUTAVAILABLE);
        // Polls asked before this point find their messages queued by now.
        const uint64_t polls = polls_asked();
        bool quit = false;
        while (user32.PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                break;
            }
            user32.TranslateMessage(&msg);
            user32.DispatchMessageA(&msg);
        }
        serve(0, polls);
        if (quit) break;
    }
    win->window = nullptr;  // destroyed by MSG_QUIT_DRIVER
    win->dc = nullptr;
    serve(UINT64_MAX, UINT64_MAX);  // nobody waits for a thread that is gone
}

// Asks the thread for a present or a poll, wakes it and waits until it has
// served the request, unless the caller holds the driver lock, which the
// thread needs for both.
void request(bool present_asked) {
    if (!win || !win->window) return;
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> g(win->request_lock);
        ticket = present_asked ? ++win->presents_asked : ++win->polls_asked;
    }
    SetEvent(win->wake);
    if (caller_holds_lock()) return;
    std::unique_lock<std::mutex> g(win->request_lock);
    win->request_served.wait_for(g, std::chrono::milliseconds(REQUEST_WAIT_MS), [&] {
        return (present_asked ? win->presents_done : win->polls_done) >= ticket;
    });
}

// The screen's wake hook: the first mark after a present. It runs on the
// marking thread, often with the driver lock held, and only sets the event.
void wake_on_marks() {
    if (win && win->wake) SetEvent(win->wake);
}

}  // namespace

// ---------------------------------------------------------------------------
// Driver operations

void win32_window_lock() {
    if (win) take_lock();
}

void win32_window_unlock() {
    if (win) release_lock();
}

void win32_window_close() {
    if (!win) return;
    if (win->thread.joinable()) {
        if (win->window) user32.PostMessageA(win->window, MSG_QUIT_DRIVER, 0, 0);
        win->thread.join();
    }
    screen_set_wake_hook(nullptr);
    if (win->window_class) user32.UnregisterClassA(win->class_name, win->instance);
    if (win->wake) CloseHandle(win->wake);
    delete win;
    win = nullptr;
}

int32_t win32_window_open(const Win32Api* api, const char* title, int32_t width, int32_t height,
                          int32_t depth, int32_t flags) {
    if (win) win32_window_close();
    if (!api || !screen_conversion_table() || !screen_visible_line(0))
        return driver_refuse("no screen to show");
    if (width <= 0 || height <= 0) return driver_refuse("empty size");
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 32)
        return driver_refuse("depth not shown");
    if (!win32_libraries_load()) return driver_refuse("user32.dll or gdi32.dll not loaded");

    win = new (std::nothrow) WindowState;
    if (!win) return driver_refuse("out of memory");
    win->api = api;
    win->width = width;
    win->height = height;
    win->depth = depth;
    win->bpp = depth <= 8 ? 1 : depth / 8;
    win->flags = flags;
    win->title = title ? title : "";
    win->instance = GetModuleHandleA(nullptr);
    win->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!win->wake) {
        win32_window_close();
        return driver_refuse("no event");
    }
    screen_set_wake_hook(wake_on_marks);

    // Converted lines for screens that are not presented straight from the page.
    size_t pixels = 0;
    if (!checked_mul(static_cast<size_t>(width), static_cast<size_t>(height), &pixels) ||
        !checked_mul(pixels, 4, &pixels)) {
        win32_window_close();
        return driver_refuse("size too large");
    }
    if (depth != 32 || !screen_lines_adjacent()) {
        win->frame.reset(new (std::nothrow) uint32_t[pixels / 4]());
        if (!win->frame) {
            win32_window_close();
            return driver_refuse("out of memory");
        }
    }

    std::snprintf(win->class_name, sizeof win->class_name, "kvgfxclass_%lx",
                  static_cast<unsigned long>(GetCurrentProcessId() * 256u + (class_serial++ & 0xFF)));
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = win->instance;
    wc.hIcon = user32.LoadIconA(win->instance, "KV_PROGRAM_ICON");
    if (!wc.hIcon) wc.hIcon = user32.LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.hCursor = user32.LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = nullptr;
    wc.lpszClassName = win->class_name;
    win->window_class = user32.RegisterClassExA(&wc);
    if (!win->window_class) {
        win32_window_close();
        return driver_refuse("window class not registered");
    }

    win->thread = std::thread(window_thread);
    {
        std::unique_lock<std::mutex> g(win->start_lock);
        win->started.wait(g, [] { return win->start_state != 0; });
    }
    win->title = nullptr;
    if (win->start_state < 0) {
        const char* refusal = win->refusal;
        win32_window_close();
        return driver_refuse(refusal);
    }
    return DRIVER_OK;
}

void win32_window_set_palette(int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (!win || index < 0 || index > 255) return;
    uint32_t c = argb(0, red, green, blue);
    // Shaped windows show the mask index through the colour key.
    if (index == 0 && (win->flags & SCREEN_REQUEST_SHAPED)) c = GDI_COLOR_KEY;
    win->colors[index].store(c, std::memory_order_relaxed);
    // The screen marks the lines dirty, so the next frame shows the colour.
}

void win32_window_wait_retrace() {
    const int32_t rate = win ? win->refresh_rate.load() : 0;
    Sleep(rate > 0 ? static_cast<DWORD>(1000 / rate) : 16);
}

namespace {
int32_t no_pointer(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    for (int32_t* out : {x, y, wheel, buttons})
        if (out) *out = -1;
    return DRIVER_NO_POINTER;
}
}  // namespace

int32_t win32_window_read_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    if (!win || !win->window) return no_pointer(x, y, wheel, buttons);
    POINT p;
    if (!user32.GetCursorPos(&p) || !user32.ScreenToClient(win->window, &p))
        return no_pointer(x, y, wheel, buttons);
    RECT v;
    {
        std::lock_guard<std::mutex> g(win->view_lock);
        v = win->pointer_view;
    }
    const int32_t vw = v.right - v.left, vh = v.bottom - v.top;
    const bool inside = p.x >= v.left && p.x < v.right && p.y >= v.top && p.y < v.bottom;
    if (vw <= 0 || vh <= 0 || !inside) return no_pointer(x, y, wheel, buttons);
    const int32_t mx = static_cast<int32_t>(static_cast<int64_t>(p.x - v.left) * win->width / vw);
    const int32_t my = static_cast<int32_t>(static_cast<int64_t>(p.y - v.top) * win->height / vh);
    int32_t b = 0;
    if (user32.GetAsyncKeyState(VK_LBUTTON) & 0x8000) b |= 1;
    if (user32.GetAsyncKeyState(VK_RBUTTON) & 0x8000) b |= 2;
    if (user32.GetAsyncKeyState(VK_MBUTTON) & 0x8000) b |= 4;
    if (x) *x = mx;
    if (y) *y = my;
    if (wheel) *wheel = win->wheel.load();
    if (buttons) *buttons = b;
    return DRIVER_OK;
}

int32_t win32_window_place_mouse(int32_t x, int32_t y, int32_t visibility, int32_t clip) {
    if (!win || !win->window) return DRIVER_NO_POINTER;
    RECT v;
    {
        std::lock_guard<std::mutex> g(win->view_lock);
        v = win->pointer_view;
    }
    if (x >= 0 && y >= 0) {
        POINT p = {static_cast<LONG>(v.left + static_cast<int64_t>(x) * (v.right - v.left) / win->width),
                   static_cast<LONG>(v.top + static_cast<int64_t>(y) * (v.bottom - v.top) / win->height)};
        user32.ClientToScreen(win->window, &p);
        user32.SetCursorPos(p.x, p.y);
    }
    if (visibility >= 0) user32.PostMessageA(win->window, MSG_SHOW_CURSOR, visibility > 0, 0);
    if (clip == 0) {
        user32.ClipCursor(nullptr);
    } else if (clip > 0) {
        POINT a = {v.left, v.top}, b = {v.right, v.bottom};
        user32.ClientToScreen(win->window, &a);
        user32.ClientToScreen(win->window, &b);
        RECT r = {a.x, a.y, b.x, b.y};
        user32.ClipCursor(&r);
    }
    return DRIVER_OK;
}

void win32_window_set_title(const char* title) {
    if (!win || !win->window || !title) return;
    // SetWindowText waits for the window's thread, which may be waiting for the lock.
    const bool held = caller_holds_lock();
    if (held) release_lock();
    user32.SetWindowTextA(win->window, title);
    if (held) take_lock();
}

void win32_window_present_now() { request(true); }

uint64_t win32_window_presents() {
    return win ? win->presents.load(std::memory_order_acquire) : 0;
}

void win32_window_poll_input() { request(false); }

uint32_t win32_windows_version() {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return 0;
    return (v.dwMajorVersion << 8) | (v.dwMinorVersion & 0xFF);
}
