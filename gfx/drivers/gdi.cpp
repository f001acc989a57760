// The GDI window driver for Windows: a window of its own thread that presents
// the changed lines of the visible page about every 10 ms and turns the
// window's keyboard messages into key codes.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/gdi_convert.h"
#include "gfx/keys.h"
#include "runtime/size_math.h"

namespace {

constexpr UINT MSG_QUIT_DRIVER = WM_APP + 1;   // destroy the window and end the thread
constexpr UINT MSG_SHOW_CURSOR = WM_APP + 2;   // wparam: 0 hide, 1 show
constexpr ULONGLONG PRESENT_PERIOD_MS = 10;

// Everything the driver keeps between calls. Fields marked "thread" are used
// only by the driver thread once it runs.
struct GdiState {
    std::mutex lock;  // the driver lock: framebuffer, dirty_lines, key queue, key_down
    std::thread thread;
    HINSTANCE instance = nullptr;
    ATOM window_class = 0;
    char class_name[40] = {};
    HWND window = nullptr;

    // Handshake of open with the starting thread.
    std::mutex start_lock;
    std::condition_variable started;
    int32_t start_state = 0;  // 0 pending, 1 window ready, -1 failed

    int32_t width = 0, height = 0, depth = 0, flags = 0;
    int32_t bpp = 0;                  // bytes per framebuffer pixel
    bool program_holds_lock = false;  // set by gdi_lock, cleared by gdi_unlock (program thread)
    std::atomic<int32_t> refresh_rate{0};
    const char* title = nullptr;  // valid during open only
    DWORD windowed_style = 0, windowed_ex_style = 0;
    RECT windowed_rect = {};  // thread: where the window goes back to from full screen
    bool fullscreen = false;  // thread

    HDC dc = nullptr;                  // thread: the window's own DC (CS_OWNDC)
    int32_t client_w = 0, client_h = 0;  // thread
    BITMAPINFO info = {};              // the persistent DIB header; only its height changes
    std::unique_ptr<uint32_t[]> frame;  // width * height converted pixels, screens below 32 bits
    // Indexed screens: 0x00RRGGBB by index. set_palette may be called with or
    // without the lock held, so the entries are atomic and copied per frame.
    std::atomic<uint32_t> colors[256] = {};
    uint32_t frame_colors[256] = {};  // thread

    // Where the image lies in the client area, for the pointer.
    std::mutex view_lock;
    RECT view = {};
    std::atomic<int32_t> wheel{0};
};

GdiState* gdi = nullptr;
uint32_t class_serial = 0;

// ---------------------------------------------------------------------------
// Presenting

// Converts display lines first..last (inclusive) of the visible page into frame.
void convert_lines(int32_t first, int32_t last) {
    if (gdi->bpp == 1)
        for (int32_t i = 0; i < 256; ++i)
            gdi->frame_colors[i] = gdi->colors[i].load(std::memory_order_relaxed);
    const uint32_t* table = screen_conversion_table();
    for (int32_t y = first; y <= last; ++y) {
        const uint8_t* src = screen_visible_line(y);
        if (!src) continue;
        uint32_t* dst = gdi->frame.get() + static_cast<size_t>(y) * static_cast<size_t>(gdi->width);
        if (gdi->bpp == 4)
            std::memcpy(dst, src, static_cast<size_t>(gdi->width) * 4);
        else if (gdi->bpp == 2)
            gdi_convert_565(src, dst, gdi->width, table);
        else
            gdi_convert_indexed(src, dst, gdi->width, gdi->frame_colors);
    }
}

// Where the image goes in a client area of cw x ch: the whole area at the
// screen's own size, else scaled with its aspect kept and centred.
RECT view_rect(int32_t cw, int32_t ch) {
    RECT r = {0, 0, gdi->width, gdi->height};
    if (cw == gdi->width && ch == gdi->height) return r;
    int64_t w = cw, h = static_cast<int64_t>(cw) * gdi->height / gdi->width;
    if (h > ch) {
        h = ch;
        w = static_cast<int64_t>(ch) * gdi->width / gdi->height;
    }
    r.left = static_cast<LONG>((cw - w) / 2);
    r.top = static_cast<LONG>((ch - h) / 2);
    r.right = static_cast<LONG>(r.left + w);
    r.bottom = static_cast<LONG>(r.top + h);
    return r;
}

void update_view() {
    RECT r = view_rect(gdi->client_w, gdi->client_h);
    std::lock_guard<std::mutex> g(gdi->view_lock);
    gdi->view = r;
}

// Copies the span of changed lines to the window and clears the marks. Runs on
// the driver thread with the driver lock held.
void present_locked() {
    const int32_t lines = gdi->height;
    int32_t first = 0, last = 0;
    if (!screen_marked_span(&first, &last)) return;
    if (last > lines - 1) last = lines - 1;

    const bool direct = gdi->bpp == 4 && screen_lines_adjacent();
    if (gdi->client_w > 0 && gdi->client_h > 0) {
        const bool scaled = gdi->client_w != gdi->width || gdi->client_h != gdi->height;
        if (scaled) {
            first = 0;  // a scaled image is drawn whole
            last = lines - 1;
        }
        if (!direct) convert_lines(first, last);
        const uint8_t* base = direct ? screen_visible_line(0)
                                     : reinterpret_cast<const uint8_t*>(gdi->frame.get());
        const size_t stride = static_cast<size_t>(gdi->width) * 4;
        const int32_t count = last - first + 1;
        // The DIB covers exactly the span, top-down.
        gdi->info.bmiHeader.biHeight = -count;
        const void* bits = base + static_cast<size_t>(first) * stride;
        if (!scaled) {
            SetDIBitsToDevice(gdi->dc, 0, first, static_cast<DWORD>(gdi->width),
                              static_cast<DWORD>(count), 0, 0, 0, static_cast<UINT>(count), bits,
                              &gdi->info, DIB_RGB_COLORS);
        } else {
            RECT v = view_rect(gdi->client_w, gdi->client_h);
            HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            RECT bars[4] = {{0, 0, gdi->client_w, v.top},
                            {0, v.bottom, gdi->client_w, gdi->client_h},
                            {0, v.top, v.left, v.bottom},
                            {v.right, v.top, gdi->client_w, v.bottom}};
            for (const RECT& b : bars)
                if (b.right > b.left && b.bottom > b.top) FillRect(gdi->dc, &b, black);
            SetStretchBltMode(gdi->dc, COLORONCOLOR);
            StretchDIBits(gdi->dc, v.left, v.top, v.right - v.left, v.bottom - v.top, 0, 0,
                          gdi->width, count, bits, &gdi->info, DIB_RGB_COLORS, SRCCOPY);
        }
        GdiFlush();
    }
    screen_clear_marks();
}

void mark_lines(int32_t first, int32_t last) { screen_mark_rows(first, last); }

void read_refresh_rate() {
    int32_t rate = GetDeviceCaps(gdi->dc, VREFRESH);
    if (rate <= 1) rate = 0;  // 0 and 1 stand for the hardware's default
    gdi->refresh_rate.store(rate);
    std::lock_guard<std::mutex> g(gdi->lock);
    screen_set_refresh_rate(rate);
}

// ---------------------------------------------------------------------------
// Window and full screen

void set_fullscreen(bool on) {
    HWND w = gdi->window;
    if (on == gdi->fullscreen) return;
    if (on) {
        GetWindowRect(w, &gdi->windowed_rect);
        SetWindowLongA(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        SetWindowLongA(w, GWL_EXSTYLE,
                       static_cast<LONG>(gdi->windowed_ex_style & ~WS_EX_WINDOWEDGE));
        SetWindowPos(w, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                     GetSystemMetrics(SM_CYSCREEN), SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        SetWindowLongA(w, GWL_STYLE, static_cast<LONG>(gdi->windowed_style | WS_VISIBLE));
        SetWindowLongA(w, GWL_EXSTYLE, static_cast<LONG>(gdi->windowed_ex_style));
        const RECT& r = gdi->windowed_rect;
        HWND after = (gdi->flags & SCREEN_REQUEST_TOPMOST) ? HWND_TOPMOST : HWND_NOTOPMOST;
        SetWindowPos(w, after, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }
    gdi->fullscreen = on;
    std::lock_guard<std::mutex> g(gdi->lock);
    mark_lines(0, gdi->height - 1);
}

// ---------------------------------------------------------------------------
// Keyboard messages

uint32_t modifier_state(LPARAM lparam) {
    auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) != 0; };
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
    if (MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR) & 0x80000000u) return 0;
    BYTE state[256];
    if (!GetKeyboardState(state)) return 0;
    WORD out[2] = {0, 0};
    if (ToAscii(vk, scan, state, out, 0) != 1) return 0;
    return static_cast<uint8_t>(out[0] & 0xFF);
}

void post_repeated(int32_t code, LPARAM lparam) {
    int32_t repeat = static_cast<int32_t>(lparam & 0xFFFF);
    std::lock_guard<std::mutex> g(gdi->lock);
    for (int32_t i = 0; i < repeat; ++i) post_key(code);
}

void set_key_down(UINT scan, bool down) {
    std::lock_guard<std::mutex> g(gdi->lock);
    screen_set_key_down(scan, down);
}

void clear_keys_down() {
    std::lock_guard<std::mutex> g(gdi->lock);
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
            if (!(lparam & (1 << 30)) && !(gdi->flags & SCREEN_REQUEST_NO_MAXIMIZE) &&
                GetActiveWindow() == gdi->window)
                set_fullscreen(!gdi->fullscreen);
            return true;
        }
    } else if (code >= 256) {
        post_repeated(code, lparam);
    }
    return vk == VK_F10 || vk == VK_MENU || code == KEY_CLOSE;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (!gdi || hwnd != gdi->window) return DefWindowProcA(hwnd, message, wparam, lparam);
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
        std::lock_guard<std::mutex> g(gdi->lock);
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
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        std::lock_guard<std::mutex> g(gdi->lock);
        if (gdi->client_w == gdi->width && gdi->client_h == gdi->height)
            mark_lines(ps.rcPaint.top, ps.rcPaint.bottom - 1);
        else
            mark_lines(0, gdi->height - 1);
        return 0;
    }
    case WM_SIZE:
        gdi->client_w = LOWORD(lparam);
        gdi->client_h = HIWORD(lparam);
        update_view();
        {
            std::lock_guard<std::mutex> g(gdi->lock);
            mark_lines(0, gdi->height - 1);
        }
        break;
    case WM_DISPLAYCHANGE:
        read_refresh_rate();
        {
            std::lock_guard<std::mutex> g(gdi->lock);
            mark_lines(0, gdi->height - 1);
        }
        break;
    case WM_MOUSEWHEEL:
        gdi->wheel.fetch_add(GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA);
        return 0;
    case MSG_SHOW_CURSOR:
        // ShowCursor counts per thread: bring the count to the wanted side of 0.
        if (wparam) {
            while (ShowCursor(TRUE) < 0) {}
        } else {
            while (ShowCursor(FALSE) >= 0) {}
        }
        return 0;
    case MSG_QUIT_DRIVER:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

// ---------------------------------------------------------------------------
// The driver thread

void report_start(int32_t state) {
    std::lock_guard<std::mutex> g(gdi->start_lock);
    gdi->start_state = state;
    gdi->started.notify_all();
}

bool create_window() {
    const int32_t f = gdi->flags;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (!(f & SCREEN_REQUEST_NO_MAXIMIZE)) style |= WS_MAXIMIZEBOX | WS_THICKFRAME;
    if (f & SCREEN_REQUEST_NO_FRAME) style = WS_POPUP;
    DWORD ex_style = 0;
    if (f & SCREEN_REQUEST_TOPMOST) ex_style |= WS_EX_TOPMOST;
    if (f & SCREEN_REQUEST_SHAPED) ex_style |= WS_EX_LAYERED;
    gdi->windowed_style = style;
    gdi->windowed_ex_style = ex_style;

    RECT r = {0, 0, gdi->width, gdi->height};
    if (!AdjustWindowRectEx(&r, style, FALSE, ex_style)) return false;
    const int32_t ww = r.right - r.left, wh = r.bottom - r.top;
    // Centred on the primary display; full screen comes back here.
    const int32_t sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    int32_t x = sx > ww ? (sx - ww) / 2 : 0, y = sy > wh ? (sy - wh) / 2 : 0;
    gdi->windowed_rect = {x, y, x + ww, y + wh};

    gdi->window = CreateWindowExA(ex_style, gdi->class_name, gdi->title, style, x, y, ww, wh,
                                  nullptr, nullptr, gdi->instance, nullptr);
    if (!gdi->window) return false;
    if (f & SCREEN_REQUEST_SHAPED)
        SetLayeredWindowAttributes(gdi->window, RGB(0xFF, 0x00, 0xFF), 0, LWA_COLORKEY);
    gdi->dc = GetDC(gdi->window);
    if (!gdi->dc) {
        DestroyWindow(gdi->window);
        gdi->window = nullptr;
        return false;
    }
    RECT client;
    GetClientRect(gdi->window, &client);
    gdi->client_w = client.right;
    gdi->client_h = client.bottom;
    update_view();
    read_refresh_rate();
    return true;
}

void driver_thread() {
    if (gdi->flags & SCREEN_REQUEST_PRIORITY)
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    // A message queue exists from the first message call on.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    if (!create_window()) {
        report_start(-1);
        return;
    }
    if (gdi->flags & SCREEN_REQUEST_FULLSCREEN) set_fullscreen(true);
    ShowWindow(gdi->window, SW_SHOW);
    UpdateWindow(gdi->window);
    SetForegroundWindow(gdi->window);
    report_start(1);

    // Messages are handled as they come; between them the thread sleeps until
    // the next present is due, every PRESENT_PERIOD_MS.
    ULONGLONG next = GetTickCount64() + PRESENT_PERIOD_MS;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= next) {
            {
                std::lock_guard<std::mutex> g(gdi->lock);
                present_locked();
            }
            next += PRESENT_PERIOD_MS;
            if (next <= now) next = now + PRESENT_PERIOD_MS;  // fell behind: no catching up
            continue;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(next - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        bool quit = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (quit) break;
    }
    gdi->window = nullptr;  // destroyed by MSG_QUIT_DRIVER
    gdi->dc = nullptr;
}

// ---------------------------------------------------------------------------
// Driver operations

void gdi_lock() {
    if (!gdi) return;
    gdi->lock.lock();
    gdi->program_holds_lock = true;
}

void gdi_unlock() {
    if (!gdi) return;
    gdi->program_holds_lock = false;
    gdi->lock.unlock();
}

void gdi_close() {
    if (!gdi) return;
    if (gdi->thread.joinable()) {
        if (gdi->window) PostMessageA(gdi->window, MSG_QUIT_DRIVER, 0, 0);
        gdi->thread.join();
    }
    if (gdi->window_class) UnregisterClassA(gdi->class_name, gdi->instance);
    delete gdi;
    gdi = nullptr;
}

int32_t gdi_open(const char* title, int32_t width, int32_t height, int32_t depth,
                 int32_t refresh_rate, int32_t flags) {
    (void)refresh_rate;  // a window takes the display's rate as it is
    if (gdi) gdi_close();
    if (flags & SCREEN_REQUEST_OPENGL) return driver_refuse("OpenGL window requested");
    const uint32_t* table = screen_conversion_table();
    if (!table || !screen_visible_line(0)) return driver_refuse("no screen to show");
    if (width <= 0 || height <= 0) return driver_refuse("empty size");
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 32)
        return driver_refuse("depth not shown");

    gdi = new (std::nothrow) GdiState;
    if (!gdi) return driver_refuse("out of memory");
    gdi->width = width;
    gdi->height = height;
    gdi->depth = depth;
    gdi->bpp = depth <= 8 ? 1 : depth / 8;
    gdi->flags = flags;
    gdi->title = title ? title : "";
    gdi->instance = GetModuleHandleA(nullptr);

    // Converted lines for screens that are not presented straight from the page.
    size_t pixels = 0;
    if (!checked_mul(static_cast<size_t>(width), static_cast<size_t>(height), &pixels) ||
        !checked_mul(pixels, 4, &pixels)) {
        gdi_close();
        return driver_refuse("size too large");
    }
    if (depth != 32 || !screen_lines_adjacent()) {
        gdi->frame.reset(new (std::nothrow) uint32_t[pixels / 4]());
        if (!gdi->frame) {
            gdi_close();
            return driver_refuse("out of memory");
        }
    }
    BITMAPINFOHEADER& h = gdi->info.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = -height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;

    std::snprintf(gdi->class_name, sizeof gdi->class_name, "kvgfxclass_%lx",
                  static_cast<unsigned long>(GetCurrentProcessId() * 256u + (class_serial++ & 0xFF)));
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = gdi->instance;
    wc.hIcon = LoadIconA(gdi->instance, "KV_PROGRAM_ICON");
    if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = nullptr;
    wc.lpszClassName = gdi->class_name;
    gdi->window_class = RegisterClassExA(&wc);
    if (!gdi->window_class) {
        gdi_close();
        return driver_refuse("window class not registered");
    }

    gdi->thread = std::thread(driver_thread);
    {
        std::unique_lock<std::mutex> g(gdi->start_lock);
        gdi->started.wait(g, [] { return gdi->start_state != 0; });
    }
    gdi->title = nullptr;
    if (gdi->start_state < 0) {
        gdi_close();
        return driver_refuse("window not created");
    }
    return DRIVER_OK;
}

void gdi_set_palette(int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (!gdi || index < 0 || index > 255) return;
    uint32_t c = (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
    // Shaped windows show the mask index through the colour key.
    if (index == 0 && (gdi->flags & SCREEN_REQUEST_SHAPED)) c = GDI_COLOR_KEY;
    gdi->colors[index].store(c, std::memory_order_relaxed);
    // The screen marks the lines dirty, so the next frame shows the colour.
}

void gdi_wait_retrace() {
    const int32_t rate = gdi ? gdi->refresh_rate.load() : 0;
    Sleep(rate > 0 ? static_cast<DWORD>(1000 / rate) : 16);
}

int32_t no_pointer(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    for (int32_t* out : {x, y, wheel, buttons})
        if (out) *out = -1;
    return DRIVER_NO_POINTER;
}

int32_t gdi_read_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    if (!gdi || !gdi->window) return no_pointer(x, y, wheel, buttons);
    POINT p;
    if (!GetCursorPos(&p) || !ScreenToClient(gdi->window, &p))
        return no_pointer(x, y, wheel, buttons);
    RECT v;
    {
        std::lock_guard<std::mutex> g(gdi->view_lock);
        v = gdi->view;
    }
    const int32_t vw = v.right - v.left, vh = v.bottom - v.top;
    const bool inside = p.x >= v.left && p.x < v.right && p.y >= v.top && p.y < v.bottom;
    if (vw <= 0 || vh <= 0 || !inside) return no_pointer(x, y, wheel, buttons);
    const int32_t mx = static_cast<int32_t>(static_cast<int64_t>(p.x - v.left) * gdi->width / vw);
    const int32_t my = static_cast<int32_t>(static_cast<int64_t>(p.y - v.top) * gdi->height / vh);
    int32_t b = 0;
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) b |= 1;
    if (GetAsyncKeyState(VK_RBUTTON) & 0x8000) b |= 2;
    if (GetAsyncKeyState(VK_MBUTTON) & 0x8000) b |= 4;
    if (x) *x = mx;
    if (y) *y = my;
    if (wheel) *wheel = gdi->wheel.load();
    if (buttons) *buttons = b;
    return DRIVER_OK;
}

int32_t gdi_place_mouse(int32_t x, int32_t y, int32_t visibility, int32_t clip) {
    if (!gdi || !gdi->window) return DRIVER_NO_POINTER;
    RECT v;
    {
        std::lock_guard<std::mutex> g(gdi->view_lock);
        v = gdi->view;
    }
    if (x >= 0 && y >= 0) {
        POINT p = {static_cast<LONG>(v.left + static_cast<int64_t>(x) * (v.right - v.left) / gdi->width),
                   static_cast<LONG>(v.top + static_cast<int64_t>(y) * (v.bottom - v.top) / gdi->height)};
        ClientToScreen(gdi->window, &p);
        SetCursorPos(p.x, p.y);
    }
    if (visibility >= 0) PostMessageA(gdi->window, MSG_SHOW_CURSOR, visibility > 0, 0);
    if (clip == 0) {
        ClipCursor(nullptr);
    } else if (clip > 0) {
        POINT a = {v.left, v.top}, b = {v.right, v.bottom};
        ClientToScreen(gdi->window, &a);
        ClientToScreen(gdi->window, &b);
        RECT r = {a.x, a.y, b.x, b.y};
        ClipCursor(&r);
    }
    return DRIVER_OK;
}

void gdi_set_title(const char* title) {
    if (!gdi || !gdi->window || !title) return;
    // SetWindowText waits for the driver thread, which may be waiting for the lock.
    const bool held = gdi->program_holds_lock;
    if (held) gdi->lock.unlock();
    SetWindowTextA(gdi->window, title);
    if (held) gdi->lock.lock();
}

}  // namespace

const ScreenDriver gdi_driver = {
    .name = "GDI",
    .open = gdi_open,
    .close = gdi_close,
    .lock = gdi_lock,
    .unlock = gdi_unlock,
    .set_palette = gdi_set_palette,
    .wait_retrace = gdi_wait_retrace,
    .read_mouse = gdi_read_mouse,
    .place_mouse = gdi_place_mouse,
    .set_title = gdi_set_title,
};
