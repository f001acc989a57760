// The X window drivers (X11 and OpenGL on GLX) against a plain Xlib program,
// measured in the same run:
//  - presenting a full 800x600 frame and a one-line change: the plain program
//    copies the lines into its XImage and sends them (XPutImage, XFlush); a
//    driver is timed from the program marking the lines to the driver having
//    shown them (its thread woken, the lines copied, sent or drawn), and by
//    the driver thread's own copy-and-show time. Contenders run in
//    interleaved rounds (each round opens every contender in turn and times a
//    batch of frames), compared by their medians;
//  - the processor time of an idle program: child processes that open a
//    window and wait for a key (the program's sleep_wait, which looks for a
//    key every 50 ms) beside a plain X11 program that only waits in
//    XNextEvent, a plain loop that sleeps 50 ms at a time, and a program
//    waiting with no window (the Null screen), all measured over the same
//    intervals from the kernel's per-thread run times (nanoseconds), in
//    several rounds. A window's own cost is its excess over the Null screen.
// Needs DISPLAY. Usage: bench_x11_window [--quick]
#ifdef _WIN32
#include <cstdio>
int main() {
    std::puts("bench_x11_window measures the X window drivers; nothing to do on Windows");
    return 0;
}
#else
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gfx/drivers/x11/x11_stats.h"
#include "gfx/screen/screen.h"
#include "runtime/console.h"
#include "runtime/runtime.h"

// After the project's headers: Xlib defines macros (None, Bool, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t W = 800, H = 600;
int rounds = 7;
int frames_per_round = 15;
double idle_seconds = 6.0;  // per idle round

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A pattern that differs from frame to frame, so every frame carries new pixels.
void paint(uint32_t* pixels, size_t pitch_words, int32_t y0, int32_t y1, uint32_t frame) {
    for (int32_t y = y0; y <= y1; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * pitch_words;
        for (int32_t x = 0; x < W; ++x)
            row[x] = 0xFF000000u | (static_cast<uint32_t>(x * 3 + y) + frame * 77u) % 0xFFFFFFu;
    }
}

// ---------------------------------------------------------------------------
// Presenting

struct PresentTimes {
    std::vector<double> full, line;              // per frame, seconds, program's view
    std::vector<double> driver_full, driver_line;  // the driver thread's own work
};

// A plain Xlib program's present: its own window and XImage.
struct PlainWindow {
    Display* d = nullptr;
    Window w = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    std::vector<uint32_t> page = std::vector<uint32_t>(static_cast<size_t>(W) * H);

    bool open() {
        d = XOpenDisplay(nullptr);
        if (!d) return false;
        const int s = DefaultScreen(d);
        w = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, W, H, 0, 0, 0);
        XSelectInput(d, w, StructureNotifyMask);
        XMapWindow(d, w);
        XEvent ev;
        do XNextEvent(d, &ev);
        while (ev.type != MapNotify);
        gc = XCreateGC(d, w, 0, nullptr);
        auto* data = static_cast<char*>(std::malloc(static_cast<size_t>(W) * H * 4));
        image = XCreateImage(d, DefaultVisual(d, s), static_cast<unsigned>(DefaultDepth(d, s)),
                             ZPixmap, 0, data, W, H, 32, W * 4);
        return image != nullptr;
    }
    void close() {
        if (image) XDestroyImage(image);
        if (gc) XFreeGC(d, gc);
        if (w) XDestroyWindow(d, w);
        if (d) XCloseDisplay(d);
        *this = PlainWindow{};
    }
    // Lines y0..y1 of its page copied into the image and sent.
    void present(int32_t y0, int32_t y1) {
        for (int32_t y = y0; y <= y1; ++y)
            std::memcpy(image->data + static_cast<size_t>(y) * W * 4,
                        page.data() + static_cast<size_t>(y) * W, W * 4);
        XPutImage(d, w, gc, image, 0, y0, 0, y0, W, static_cast<unsigned>(y1 - y0 + 1));
        XFlush(d);
    }
};

void time_plain(PresentTimes* out) {
    PlainWindow p;
    if (!p.open()) {
        std::fprintf(stderr, "plain window not opened\n");
        std::exit(1);
    }
    for (int i = 0; i < frames_per_round + 2; ++i) {
        for (int32_t line : {-1, 300}) {
            const int32_t y0 = line < 0 ? 0 : line, y1 = line < 0 ? H - 1 : line;
            paint(p.page.data(), W, y0, y1, static_cast<uint32_t>(i));
            const auto t0 = Clock::now();
            p.present(y0, y1);
            const double t = seconds_since(t0);
            XSync(p.d, False);  // not timed: the server has taken the frame before the next one
            if (i >= 2) (line < 0 ? out->full : out->line).push_back(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    }
    p.close();
}

bool presented(uint64_t frames_before) {
    if (x11_driver_stats().frames <= frames_before) return false;
    screen_lock();
    const bool clean = !screen_has_marks();
    screen_unlock(SCREEN_MARK_NONE_FIRST, SCREEN_MARK_NONE_LAST);
    return clean;
}

void time_driver(const char* rezav, int32_t flags, PresentTimes* out) {
    setenv("REZAV", rezav, 1);
    if (screen_res(W, H, 32, 1, flags, 0) != 0 || x11_driver_stats().window == 0) {
        std::fprintf(stderr, "%s window not opened: %s\n", rezav, screen_driver_report().c_str());
        std::exit(1);
    }
    ScreenMode* s = current_screen;
    const size_t pitch_words = static_cast<size_t>(s->pitch) / 4;
    auto* page = reinterpret_cast<uint32_t*>(s->visible_pixels);
    // The window's first frames (its mapping, the cleared page) go out first.
    const auto settle = Clock::now();
    while (!presented(0) && seconds_since(settle) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < frames_per_round + 2; ++i) {
        for (int32_t line : {-1, 300}) {
            const int32_t y0 = line < 0 ? 0 : line, y1 = line < 0 ? H - 1 : line;
            const uint64_t before = x11_driver_stats().frames;
            screen_lock();
            paint(page, pitch_words, y0, y1, static_cast<uint32_t>(i));
            const auto t0 = Clock::now();
            screen_unlock(y0, y1);
            while (!presented(before)) std::this_thread::yield();
            const double t = seconds_since(t0);
            const double own = static_cast<double>(x11_driver_stats().last_present_ns) * 1e-9;
            if (i >= 2) {
                (line < 0 ? out->full : out->line).push_back(t);
                (line < 0 ? out->driver_full : out->driver_line).push_back(own);
            }
            // Past the driver's 10 ms pace, so each change is presented as it comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
    }
    screen_close();
    unsetenv("REZAV");
}

void bench_present() {
    struct Contender {
        const char* name;
        const char* rezav;  // null: the plain Xlib program
        int32_t flags;
        std::vector<double> full, line, driver_full, driver_line;  // round medians
    } cs[] = {
        {"plain Xlib (XPutImage)", nullptr, 0, {}, {}, {}, {}},
        {"X11 driver", "x11", 0, {}, {}, {}, {}},
        {"OpenGL driver", "opengl", SCREEN_REQUEST_OPENGL, {}, {}, {}, {}},
    };
    for (int r = 0; r < rounds; ++r)
        for (Contender& c : cs) {
            PresentTimes t;
            if (c.rezav) time_driver(c.rezav, c.flags, &t);
            else time_plain(&t);
            c.full.push_back(median(t.full));
            c.line.push_back(median(t.line));
            c.driver_full.push_back(median(t.driver_full));
            c.driver_line.push_back(median(t.driver_line));
        }
    const double base_full = median(cs[0].full), base_line = median(cs[0].line);
    std::printf("\nPresent, %d rounds x %d frames, medians (ratio to the plain Xlib program):\n",
                rounds, frames_per_round);
    std::printf("  %-24s %22s %22s %24s %24s\n", "", "full 800x600 frame", "one-line change",
                "driver thread: full", "driver thread: line");
    for (const Contender& c : cs) {
        const double f = median(c.full), l = median(c.line);
        std::printf("  %-24s %10.3f ms (%5.2fx) %10.3f ms (%5.2fx)", c.name, f * 1e3, f / base_full,
                    l * 1e3, l / base_line);
        if (c.rezav)
            std::printf(" %12.3f ms (%5.2fx) %12.3f ms (%5.2fx)", median(c.driver_full) * 1e3,
                        median(c.driver_full) / base_full, median(c.driver_line) * 1e3,
                        median(c.driver_line) / base_line);
        std::printf("\n");
    }
    std::printf("  (plain: copy + XPutImage + XFlush; drivers: from marking the lines to the driver\n"
                "   having shown them, thread wake-up included; driver thread: its copy and show)\n");
}

// ---------------------------------------------------------------------------
// Idle processor time

// What a child process does until it is killed.
int idle_child(const std::string& kind) {
    if (kind == "plain") {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return 1;
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, W, H, 0, 0, 0);
        XSelectInput(d, w, ExposureMask | KeyPressMask | StructureNotifyMask);
        XMapWindow(d, w);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            XEvent ev;
            XNextEvent(d, &ev);
        }
    }
    if (kind == "sleeper") {
        // What the key wait does at the least: sleep 50 ms, look, again.
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_STEP_MS));
    }
    int32_t flags = 0;
    if (kind == "null") flags = SCREEN_REQUEST_NULL;
    if (kind == "opengl") flags = SCREEN_REQUEST_OPENGL;
    if (kind != "null") setenv("REZAV", kind.c_str(), 1);
    if (screen_res(W, H, 32, 1, flags, 0) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) sleep_wait(WAIT_FOR_KEY);
}

// Processor time of every thread of a process so far, in seconds, from the
// kernel's scheduler statistics (nanoseconds). Threads that ended are not
// counted: the idle programs keep theirs.
double process_run_time(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    double total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        FILE* f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
        if (!f) continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns) * 1e-9;
        std::fclose(f);
    }
    closedir(d);
    return total;
}

struct Child {
    const char* name;
    const char* kind;
    pid_t pid = -1;
    std::vector<double> shares;  // per round, share of one core
};

pid_t start_child(const char* self, const char* kind) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        execl(self, self, "--idle-child", kind, static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    char buf[16] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n <= 0 || std::strncmp(buf, "ready", 5) != 0) {
        std::fprintf(stderr, "idle child %s did not start\n", kind);
        return -1;
    }
    return pid;
}

void bench_idle(const char* self) {
    Child cs[] = {
        {"plain X11 program (XNextEvent)", "plain", -1, {}},
        {"plain loop sleeping 50 ms", "sleeper", -1, {}},
        {"no window (Null screen)", "null", -1, {}},
        {"X11 driver window", "x11", -1, {}},
        {"OpenGL driver window", "opengl", -1, {}},
    };
    for (Child& c : cs) {
        c.pid = start_child(self, c.kind);
        if (c.pid < 0) std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // first frames and mapping done
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> before;
        for (Child& c : cs) before.push_back(process_run_time(c.pid));
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
        const double wall = seconds_since(t0);
        for (size_t i = 0; i < std::size(cs); ++i)
            cs[i].shares.push_back((process_run_time(cs[i].pid) - before[i]) / wall);
    }
    for (Child& c : cs) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
    }
    std::printf("\nIdle program waiting for a key, %d rounds of %.0f s, all measured over the same "
                "intervals (median, highest round):\n",
                rounds, idle_seconds);
    for (const Child& c : cs) {
        const double worst = *std::max_element(c.shares.begin(), c.shares.end());
        std::printf("  %-32s %8.4f %% of a core   (highest %.4f %%)\n", c.name,
                    median(c.shares) * 100, worst * 100);
    }
    double null_share = 0;
    for (const Child& c : cs)
        if (std::strcmp(c.kind, "null") == 0) null_share = median(c.shares);
    for (const Child& c : cs)
        if (std::strcmp(c.kind, "x11") == 0 || std::strcmp(c.kind, "opengl") == 0)
            std::printf("  %s window's own share (beyond the Null screen's wait): %+.4f %% of a core\n",
                        c.kind, (median(c.shares) - null_share) * 100);
    std::printf("  target: an idle window at most 0.05 %% of a core\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--idle-child") == 0) {
        runtime_init(1, argv);
        return idle_child(argv[2]);
    }
    runtime_init(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        rounds = 3;
        frames_per_round = 8;
        idle_seconds = 3.0;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::fprintf(stderr, "bench_x11_window needs DISPLAY\n");
        return 1;
    }
    XInitThreads();  // before any Xlib call: the drivers' threads use Xlib too
    // A connection held for the whole run: a server that resets when its last
    // client leaves would otherwise turn the next window's connection away.
    Display* held = XOpenDisplay(nullptr);
    bench_present();
    bench_idle("/proc/self/exe");
    if (held) XCloseDisplay(held);
    return 0;
}
#endif
