// The X window shared by the X11 and OpenGL drivers: a fixed-size window
// showing the visible page, presented from a thread of its own that also
// handles the window's events and enters keys into the key queue. How the
// pixels reach the window is the presenter's part (x11.cpp, glx.cpp).
//
// Threads: after open only the driver thread calls Xlib. The program thread
// hands title changes and pointer requests over through a small request
// record; the framebuffer, dirty_lines, key_down and the key queue are shared
// only under the driver lock.
//
// The driver thread sleeps in poll() on the X connection and a wake-up event:
// with nothing marked it sleeps until an X event arrives or lines are marked
// (the screen's wake hook writes the event), so an idle window costs no
// processor time; a change is presented as soon as the program lets go of the
// lock, further changes at most every 10 ms.
//
// Losing the window: when another client destroys it (DestroyNotify) or the
// connection to the server goes, the driver enters KEY_CLOSE as the close box
// does, stops drawing and waits to be closed; the program ends on its normal
// path. The thread looks for the connection's end itself before each round of
// Xlib calls; should Xlib meet it first, its I/O error exit handler returns
// instead of ending the process. Either way the dead connection is never used
// again, and SIGPIPE is blocked on the driver thread so that writing to it
// fails instead of killing the process.
#include "gfx/drivers/x11/x11_window.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "gfx/drivers/driver.h"
#include "gfx/drivers/x11/x11_keys.h"
#include "gfx/drivers/x11/x11_stats.h"
#include "gfx/drivers/x11/xlib.h"
#include "runtime/keys.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto PRESENT_INTERVAL = std::chrono::milliseconds(10);
constexpr int32_t MAX_WINDOW_SIDE = 32767;  // X window sizes are 16-bit

// Work the program thread hands to the driver thread, and the pointer state the
// driver thread keeps for read_mouse. Guarded by request_lock, never held
// together with an Xlib call on the program thread.
struct Requests {
    std::string title;
    bool title_pending = false;
    bool warp_pending = false;
    int32_t warp_x = 0, warp_y = 0;
    int32_t visibility = -1;  // 0 hide, 1 show, -1 no change pending
    int32_t clip = -1;        // 0 release, 1 confine, -1 no change pending
    bool pointer_inside = false;
    int32_t mouse_x = 0, mouse_y = 0, wheel = 0, buttons = 0;
};

// Everything the open window owns.
struct X11State {
    // The driver lock: the one screen_lock takes and the driver thread holds
    // while it presents or enters keys.
    std::mutex lock;
    std::atomic<int> x_error{0};  // the last X error code seen, 0 none

    const X11Presenter* presenter = nullptr;
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;  // made for the presenter's visual, 0 when the default one is used
    Cursor blank_cursor = 0;
    Atom wm_protocols = 0, wm_delete_window = 0;
    int32_t width = 0, height = 0;  // window size; height counts display lines
    bool pointer_grabbed = false;
    bool program_holds_lock = false;  // program thread only: between lock and unlock
    // Set under the driver lock the first time the program releases it after
    // open. Until then the pages may still be in the making (the screen clears
    // them after the driver opens), so the driver does not read them.
    bool pages_ready = false;

    std::thread thread;
    std::atomic<bool> stop{false};
    int wake_fd = -1;  // eventfd: marks, the program's requests and close wake the thread
    // Driver thread only (the program thread reads them after joining it).
    bool window_lost = false;      // destroyed by another client
    bool connection_lost = false;  // Xlib reported a fatal I/O error

    // present_now and poll_input: rounds the program asked for and rounds the
    // thread completed, under round_lock.
    std::mutex round_lock;
    std::condition_variable round_done;
    uint64_t rounds_asked = 0, rounds_done = 0;
    bool force_present = false;
    bool thread_gone = false;  // the thread no longer completes rounds
    std::mutex request_lock;
    Requests requests;

    std::atomic<uint64_t> window_id{0}, frames{0}, lines{0}, last_present_ns{0},
        max_present_ns{0};
};

X11State state;

int record_x_error(Display*, XErrorEvent* e) {
    state.x_error.store(e->error_code ? e->error_code : -1);
    return 0;
}

// A fatal I/O error on a connection: say nothing (Xlib's default handler
// prints a message) and let the exit handler decide.
int ignore_io_error(Display*) { return 0; }

// Called by Xlib after a fatal I/O error on the window's connection, on the
// driver thread, inside the Xlib call that failed. Returning keeps the process
// alive; the driver thread sees the flag after that call and stops using the
// connection.
void connection_gone(Display*, void* data) { static_cast<X11State*>(data)->connection_lost = true; }

void wake_thread(X11State& st) {
    const uint64_t one = 1;
    if (st.wake_fd >= 0 && write(st.wake_fd, &one, sizeof one) < 0) {
        // The counter cannot overflow in practice; a failed write leaves the
        // thread to wake on its own next event.
    }
}

// The screen's wake hook: lines were marked after the last present.
void wake_for_marks() { wake_thread(state); }

uint64_t elapsed_ns(Clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

// Has the presenter copy the marked span of the visible page under the driver
// lock, then show it without the lock. False when nothing was marked and the
// present was not forced.
bool present(X11State& st, bool forced) {
    const auto start = Clock::now();
    int32_t first = -1, last = -1;
    {
        std::lock_guard<std::mutex> hold(st.lock);
        if (!st.pages_ready) return false;
        if (screen_marked_span(&first, &last)) {
            last = std::min(last, st.height - 1);
            st.presenter->copy(first, last);
            screen_clear_marks();
        } else if (!forced) {
            return false;
        }
    }
    if (first < 0) first = last = 0;  // forced with nothing new: show the kept frame again
    st.presenter->show(first, last);
    const uint64_t ns = elapsed_ns(start);
    st.frames.fetch_add(1);
    st.lines.fetch_add(static_cast<uint64_t>(last - first + 1));
    st.last_present_ns.store(ns);
    if (ns > st.max_present_ns.load()) st.max_present_ns.store(ns);
    return true;
}

// ---------------------------------------------------------------------------
// Window properties

// True when the bytes are well-formed UTF-8.
bool valid_utf8(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t extra = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c & 0xF0) == 0xE0 ? 2
                     : (c >= 0xF0 && c <= 0xF4) ? 3 : 99;
        if (extra == 99 || extra >= bytes.size() - i) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

// The title bytes as UTF-8: kept when they already are UTF-8, else read as Latin-1.
std::string title_utf8(const std::string& bytes) {
    if (valid_utf8(bytes)) return bytes;
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void apply_title(X11State& st, const std::string& title) {
    xlib.StoreName(st.display, st.window, title.c_str());
    const std::string utf8 = title_utf8(title);
    xlib.ChangeProperty(st.display, st.window, xlib.InternAtom(st.display, "_NET_WM_NAME", False),
                        xlib.InternAtom(st.display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()),
                        static_cast<int>(utf8.size()));
}

void set_window_properties(X11State& st, const char* title, int32_t flags) {
    Display* d = st.display;
    XSizeHints* hints = xlib.AllocSizeHints();
    if (hints) {
        hints->flags = PSize | PMinSize | PMaxSize;
        hints->width = hints->min_width = hints->max_width = st.width;
        hints->height = hints->min_height = hints->max_height = st.height;
        xlib.SetWMNormalHints(d, st.window, hints);
        xlib.Free(hints);
    }
    XWMHints* wm = xlib.AllocWMHints();
    if (wm) {
        wm->flags = InputHint | StateHint;
        wm->input = True;
        wm->initial_state = NormalState;
        xlib.SetWMHints(d, st.window, wm);
        xlib.Free(wm);
    }
    XClassHint* cls = xlib.AllocClassHint();
    if (cls) {
        std::string name = title && *title ? title : "fontsheet";
        cls->res_name = name.data();
        cls->res_class = const_cast<char*>("fontsheet");
        xlib.SetClassHint(d, st.window, cls);
        xlib.Free(cls);
    }
    apply_title(st, title ? title : "");

    st.wm_protocols = xlib.InternAtom(d, "WM_PROTOCOLS", False);
    st.wm_delete_window = xlib.InternAtom(d, "WM_DELETE_WINDOW", False);
    xlib.SetWMProtocols(d, st.window, &st.wm_delete_window, 1);

    if (flags & SCREEN_REQUEST_NO_FRAME) {
        // flags = decorations given, decorations = none
        long motif[5] = {2, 0, 0, 0, 0};
        Atom a = xlib.InternAtom(d, "_MOTIF_WM_HINTS", False);
        xlib.ChangeProperty(d, st.window, a, a, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(motif), 5);
    }
    Atom wm_state[2];
    int n = 0;
    if (flags & SCREEN_REQUEST_TOPMOST)
        wm_state[n++] = xlib.InternAtom(d, "_NET_WM_STATE_ABOVE", False);
    if (flags & SCREEN_REQUEST_FULLSCREEN)
        wm_state[n++] = xlib.InternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    if (n)
        xlib.ChangeProperty(d, st.window, xlib.InternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(wm_state), n);
}

// ---------------------------------------------------------------------------
// Events (driver thread)

void mark_display_lines(X11State& st, int32_t top, int32_t count) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> hold(st.lock);
    screen_mark_rows(top, top + count - 1);
}

void handle_key(X11State& st, XKeyEvent* ev, bool pressed) {
    if (!pressed) {
        const uint16_t scan = x11_scan_code(ev->keycode);
        std::lock_guard<std::mutex> hold(st.lock);
        screen_set_key_down(scan, false);
        return;
    }
    char text[8];
    KeySym keysym = NoSymbol;
    const int n = xlib.LookupString(ev, text, sizeof text, &keysym, nullptr);
    const KeySym base = xlib.LookupKeysym(ev, 0);
    int32_t codes[2];
    uint16_t scan = 0;
    const int32_t count =
        x11_key_press(ev->keycode, static_cast<uint32_t>(base), static_cast<uint32_t>(keysym),
                      text, n, ev->state, codes, &scan);
    std::lock_guard<std::mutex> hold(st.lock);
    if (scan) screen_set_key_down(scan, true);
    for (int32_t i = 0; i < count; ++i) post_key(codes[i]);
}

// Button numbers as bits: left 1, right 2, middle 4.
int32_t button_bit(unsigned button) {
    switch (button) {
        case Button1: return 1;
        case Button3: return 2;
        case Button2: return 4;
        default: return 0;
    }
}

void handle_event(X11State& st, XEvent& ev) {
    switch (ev.type) {
        case Expose:
            mark_display_lines(st, ev.xexpose.y, ev.xexpose.height);
            break;
        case KeyPress:
            handle_key(st, &ev.xkey, true);
            break;
        case KeyRelease:
            handle_key(st, &ev.xkey, false);
            break;
        case FocusOut: {
            std::lock_guard<std::mutex> hold(st.lock);
            screen_release_keys();
            break;
        }
        case DestroyNotify:
            if (ev.xdestroywindow.window == st.window) st.window_lost = true;
            break;
        case ClientMessage:
            if (ev.xclient.message_type == st.wm_protocols && ev.xclient.format == 32 &&
                static_cast<Atom>(ev.xclient.data.l[0]) == st.wm_delete_window) {
                // The close box enters a key; the window stays.
                std::lock_guard<std::mutex> hold(st.lock);
                post_key(KEY_CLOSE);
            }
            break;
        case MappingNotify:
            if (ev.xmapping.request != MappingPointer) xlib.RefreshKeyboardMapping(&ev.xmapping);
            break;
        case MotionNotify: {
            std::lock_guard<std::mutex> hold(st.request_lock);
            st.requests.mouse_x = ev.xmotion.x;
            st.requests.mouse_y = ev.xmotion.y;
            st.requests.pointer_inside = true;
            break;
        }
        case EnterNotify:
        case LeaveNotify: {
            std::lock_guard<std::mutex> hold(st.request_lock);
            st.requests.mouse_x = ev.xcrossing.x;
            st.requests.mouse_y = ev.xcrossing.y;
            st.requests.pointer_inside = ev.type == EnterNotify;
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            std::lock_guard<std::mutex> hold(st.request_lock);
            Requests& r = st.requests;
            r.mouse_x = ev.xbutton.x;
            r.mouse_y = ev.xbutton.y;
            if (ev.type == ButtonPress && ev.xbutton.button == Button4) ++r.wheel;
            else if (ev.type == ButtonPress && ev.xbutton.button == Button5) --r.wheel;
            else if (ev.type == ButtonPress) r.buttons |= button_bit(ev.xbutton.button);
            else r.buttons &= ~button_bit(ev.xbutton.button);
            break;
        }
        default:
            break;
    }
}

Cursor blank_cursor(X11State& st) {
    if (st.blank_cursor) return st.blank_cursor;
    static const char empty[1] = {0};
    Pixmap p = xlib.CreateBitmapFromData(st.display, st.window, empty, 1, 1);
    if (!p) return 0;
    XColor black{};
    st.blank_cursor = xlib.CreatePixmapCursor(st.display, p, p, &black, &black, 0, 0);
    xlib.FreePixmap(st.display, p);
    return st.blank_cursor;
}

// Carries out what the program thread asked for.
void apply_requests(X11State& st) {
    Requests r;
    {
        std::lock_guard<std::mutex> hold(st.request_lock);
        if (!st.requests.title_pending && !st.requests.warp_pending &&
            st.requests.visibility < 0 && st.requests.clip < 0)
            return;
        r = st.requests;
        st.requests.title_pending = false;
        st.requests.warp_pending = false;
        st.requests.visibility = -1;
        st.requests.clip = -1;
    }
    if (r.title_pending) apply_title(st, r.title);
    if (r.warp_pending)
        xlib.WarpPointer(st.display, None, st.window, 0, 0, 0, 0, r.warp_x, r.warp_y);
    if (r.visibility == 0) {
        if (Cursor c = blank_cursor(st)) xlib.DefineCursor(st.display, st.window, c);
    } else if (r.visibility > 0) {
        xlib.UndefineCursor(st.display, st.window);
    }
    if (r.clip > 0 && !st.pointer_grabbed) {
        st.pointer_grabbed =
            xlib.GrabPointer(st.display, st.window, True,
                             PointerMotionMask | ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                             GrabModeAsync, st.window, None, CurrentTime) == GrabSuccess;
    } else if (r.clip == 0 && st.pointer_grabbed) {
        xlib.UngrabPointer(st.display, CurrentTime);
        st.pointer_grabbed = false;
    }
    xlib.Flush(st.display);
}

// Blocks Xlib allocated for connections that died: they cannot be freed
// without the connection, so they are kept (and stay reachable for leak checks).
void* abandoned[16];
size_t abandoned_count = 0;

// True when the server has closed the connection: the socket reads as ended.
bool connection_closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLERR | POLLNVAL)) return true;
    if (!(p.revents & (POLLIN | POLLHUP))) return false;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The window is gone or the connection with it: the close key ends the
// program's wait, and nothing more is drawn.
void lose_window(X11State& st) {
    // The window is recorded as gone before the key that tells of it, so a
    // program woken by that key already sees no window.
    st.window_id.store(0);
    {
        std::lock_guard<std::mutex> hold(st.lock);
        post_key(KEY_CLOSE);
        screen_release_keys();
    }
    if (st.connection_lost) {
        x11_window_abandon(st.display);
        st.display = nullptr;
        st.window = 0;
        st.colormap = 0;
        st.blank_cursor = 0;
        st.pointer_grabbed = false;
    }
}

// Handles every event that has arrived; false once the connection is gone.
bool drain_events(X11State& st) {
    while (!st.connection_lost && xlib.Pending(st.display) > 0) {
        XEvent ev;
        xlib.NextEvent(st.display, &ev);
        if (st.connection_lost) break;
        handle_event(st, ev);
    }
    return !st.connection_lost;
}

void read_wake(X11State& st) {
    uint64_t count;
    if (read(st.wake_fd, &count, sizeof count) < 0) {
        // Nothing to read: the wake-up was taken by an earlier read.
    }
}

// Takes a round asked for by present_now or poll_input: whether to present
// even without marks, and the round's number (0 none).
uint64_t take_round(X11State& st, bool* forced) {
    std::lock_guard<std::mutex> hold(st.round_lock);
    *forced = st.force_present;
    st.force_present = false;
    return st.rounds_asked > st.rounds_done ? st.rounds_asked : 0;
}

void finish_round(X11State& st, uint64_t round, bool gone) {
    std::lock_guard<std::mutex> hold(st.round_lock);
    if (round > st.rounds_done) st.rounds_done = round;
    if (gone) st.thread_gone = true;
    st.round_done.notify_all();
}

void driver_thread(X11State* stp) {
    X11State& st = *stp;
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    if (const char* failed = st.presenter->start()) {
        (void)failed;  // nothing can be shown: the window counts as lost
        st.window_lost = true;
    }
    {
        std::lock_guard<std::mutex> hold(st.lock);
        screen_mark_rows(0, st.height - 1);
    }
    auto next_present = Clock::now();
    const int x_fd = ConnectionNumber(st.display);
    bool lost = false;
    while (!st.stop.load()) {
        int timeout_ms = -1;
        if (!lost) {
            bool forced = false;
            const uint64_t round = take_round(st, &forced);
            if (connection_closed(x_fd)) st.connection_lost = true;
            if (!st.connection_lost && !st.window_lost &&
                (forced || Clock::now() >= next_present) && present(st, forced))
                next_present = Clock::now() + PRESENT_INTERVAL;
            if (!st.connection_lost) apply_requests(st);
            if (!st.connection_lost) drain_events(st);
            if (st.window_lost || st.connection_lost) {
                lost = true;
                lose_window(st);
                finish_round(st, round, true);
                continue;
            }
            if (round) finish_round(st, round, false);
            // With marks waiting, sleep until the next present is due;
            // without, until an event or a wake-up (marks, requests, close).
            std::lock_guard<std::mutex> hold(st.lock);
            if (st.pages_ready && screen_has_marks()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_present -
                                                                              Clock::now());
                timeout_ms = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 10));
            }
        }
        pollfd fds[2] = {{st.wake_fd, POLLIN, 0}, {lost ? -1 : x_fd, POLLIN, 0}};
        poll(fds, 2, timeout_ms);
        if (fds[0].revents & POLLIN) read_wake(st);
    }
    if (!st.connection_lost) st.presenter->stop();
    finish_round(st, 0, true);
}

// ---------------------------------------------------------------------------
// Setting up and tearing down

// Frees whatever the window owns; safe on a half-built state.
void release_window(X11State& st) {
    if (st.presenter && st.presenter->release) st.presenter->release(st.display != nullptr);
    st.presenter = nullptr;
    if (st.wake_fd >= 0) close(st.wake_fd);
    st.wake_fd = -1;
    Display* d = st.display;
    if (d) {
        if (st.pointer_grabbed) xlib.UngrabPointer(d, CurrentTime);
        if (st.blank_cursor) xlib.FreeCursor(d, st.blank_cursor);
        if (st.window && !st.window_lost) xlib.DestroyWindow(d, st.window);
        if (st.colormap) xlib.FreeColormap(d, st.colormap);
        xlib.CloseDisplay(d);
    }
    st.display = nullptr;
    st.window = 0;
    st.colormap = 0;
    st.blank_cursor = 0;
    st.pointer_grabbed = false;
    st.window_id.store(0);
    st.requests = Requests{};
    st.window_lost = false;
    st.connection_lost = false;
}

// Waits up to about two seconds for the window to be mapped, leaving other events queued.
void wait_mapped(X11State& st) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    XEvent ev;
    while (Clock::now() < deadline) {
        if (xlib.CheckTypedWindowEvent(st.display, st.window, MapNotify, &ev)) return;
        pollfd pfd{ConnectionNumber(st.display), POLLIN, 0};
        poll(&pfd, 1, 10);
    }
}

int32_t refuse(X11State& st, const char* reason) {
    release_window(st);
    return driver_refuse(reason);
}

// Asks for a round of the driver thread and waits for it, up to about 100 ms.
void run_round(bool force_present) {
    X11State& st = state;
    if (!st.thread.joinable() || st.program_holds_lock) return;
    std::unique_lock<std::mutex> hold(st.round_lock);
    if (st.thread_gone) return;
    const uint64_t round = ++st.rounds_asked;
    if (force_present) st.force_present = true;
    wake_thread(st);
    st.round_done.wait_for(hold, std::chrono::milliseconds(100),
                           [&] { return st.rounds_done >= round || st.thread_gone; });
}

}  // namespace

int32_t x11_window_open(const X11Presenter* presenter, const char* title, int32_t width,
                        int32_t height, int32_t depth, int32_t flags) {
    X11State& st = state;
    if (st.display || st.thread.joinable()) return driver_refuse("a window is already open");
    if (!screen_conversion_table() || !screen_visible_line(0))
        return driver_refuse("no screen to show");
    if (width <= 0 || height <= 0 || width > MAX_WINDOW_SIDE || height > MAX_WINDOW_SIDE)
        return driver_refuse("size beyond an X window's");
    switch (depth) {
        case 1: case 2: case 4: case 8: case 16: case 32: break;
        default: return driver_refuse("depth not shown");
    }

    if (!xlib_load()) return driver_refuse("libX11.so.6 not loaded");
    st.display = xlib.OpenDisplay(nullptr);
    if (!st.display) return driver_refuse("no X display");
    st.presenter = presenter;
    xlib.SetErrorHandler(record_x_error);
    xlib.SetIOErrorHandler(ignore_io_error);
    xlib.SetIOErrorExitHandler(st.display, connection_gone, &st);
    st.x_error.store(0);
    st.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (st.wake_fd < 0) return refuse(st, "no wake-up event");

    st.width = width;
    st.height = height;
    Display* d = st.display;
    const int screen = DefaultScreen(d);
    XVisualInfo visual{};
    if (const char* why = presenter->prepare(d, screen, &visual)) return refuse(st, why);

    XSetWindowAttributes attrs{};
    attrs.background_pixel = BlackPixel(d, screen);
    attrs.border_pixel = BlackPixel(d, screen);
    attrs.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                       StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    unsigned long mask = CWBackPixel | CWBorderPixel | CWEventMask;
    if (visual.visual != DefaultVisual(d, screen)) {
        st.colormap = xlib.CreateColormap(d, RootWindow(d, screen), visual.visual, AllocNone);
        attrs.colormap = st.colormap;
        mask |= CWColormap;
    }
    st.window = xlib.CreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, visual.depth, InputOutput,
                                  visual.visual, mask, &attrs);
    if (!st.window) return refuse(st, "window not created");
    set_window_properties(st, title, flags);
    xlib.SetDetectableAutoRepeat(d, True, nullptr);  // held keys repeat without fake releases
    xlib.MapWindow(d, st.window);
    xlib.Sync(d, False);
    if (st.x_error.load() != 0) return refuse(st, "X error while creating the window");
    wait_mapped(st);
    if (const char* why = presenter->attach(d, st.window)) return refuse(st, why);
    xlib.Sync(d, False);
    if (st.x_error.load() != 0) return refuse(st, "X error while preparing the window");

    st.frames.store(0);
    st.lines.store(0);
    st.last_present_ns.store(0);
    st.max_present_ns.store(0);
    st.window_id.store(st.window);
    st.pages_ready = false;
    st.program_holds_lock = false;
    st.rounds_asked = st.rounds_done = 0;
    st.force_present = false;
    st.thread_gone = false;
    st.stop.store(false);
    screen_set_wake_hook(wake_for_marks);
    st.thread = std::thread(driver_thread, &st);
    return DRIVER_OK;
}

void x11_window_abandon(void* block) {
    if (block && abandoned_count < std::size(abandoned)) abandoned[abandoned_count++] = block;
}

void x11_window_present_now() { run_round(true); }
void x11_window_poll_input() { run_round(false); }

void x11_window_close() {
    X11State& st = state;
    if (st.thread.joinable()) {
        st.stop.store(true);
        wake_thread(st);
        st.thread.join();
        screen_set_wake_hook(nullptr);
    }
    release_window(st);
}

void x11_window_lock() {
    state.lock.lock();
    state.program_holds_lock = true;
}

// The first release after open lets the driver thread read the pages: it is
// woken for the marks it had to leave waiting until then.
void x11_window_unlock() {
    X11State& st = state;
    st.program_holds_lock = false;
    if (!st.pages_ready) {
        st.pages_ready = true;
        wake_thread(st);
    }
    st.lock.unlock();
}

void x11_window_set_palette(int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    const X11Presenter* p = state.presenter;
    if (index < 0 || index > 255 || !p || !p->set_palette) return;
    p->set_palette(index, static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue);
}

// The window does not learn the display's rate: one refresh counts as 16 ms.
void x11_window_wait_retrace() { std::this_thread::sleep_for(std::chrono::milliseconds(16)); }

int32_t x11_window_read_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    X11State& st = state;
    bool inside = false;
    Requests r;
    if (st.window_id.load() != 0) {
        std::lock_guard<std::mutex> hold(st.request_lock);
        r = st.requests;
        inside = r.pointer_inside;
    }
    if (!inside) r.mouse_x = r.mouse_y = r.wheel = r.buttons = -1;
    if (x) *x = r.mouse_x;
    if (y) *y = r.mouse_y;
    if (wheel) *wheel = r.wheel;
    if (buttons) *buttons = r.buttons;
    return inside ? DRIVER_OK : DRIVER_NO_POINTER;
}

// The driver thread carries the request out.
int32_t x11_window_place_mouse(int32_t x, int32_t y, int32_t visibility, int32_t clip) {
    X11State& st = state;
    if (st.window_id.load() == 0) return DRIVER_NO_POINTER;
    std::lock_guard<std::mutex> hold(st.request_lock);
    Requests& r = st.requests;
    if (x >= 0 && y >= 0) {
        r.warp_pending = true;
        r.warp_x = std::min(x, st.width - 1);
        r.warp_y = std::min(y, st.height - 1);
    }
    if (visibility >= 0) r.visibility = visibility > 0 ? 1 : 0;
    if (clip >= 0) r.clip = clip > 0 ? 1 : 0;
    wake_thread(st);
    return DRIVER_OK;
}

// The driver thread applies the title, so this never waits for the driver lock.
void x11_window_set_title(const char* title) {
    X11State& st = state;
    if (st.window_id.load() == 0) return;
    std::lock_guard<std::mutex> hold(st.request_lock);
    st.requests.title = title ? title : "";
    st.requests.title_pending = true;
    wake_thread(st);
}

X11DriverStats x11_driver_stats() {
    return X11DriverStats{
        .window = state.window_id.load(),
        .frames = state.frames.load(),
        .lines = state.lines.load(),
        .last_present_ns = state.last_present_ns.load(),
        .max_present_ns = state.max_present_ns.load(),
    };
}
