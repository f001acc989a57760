// Opens an 800x600x32 screen (arguments: request flags, page count; both
// optional, 0 and 1 by default), draws a known pattern and then answers
// commands read line by line from standard input, one answer line each:
//   wait           sleep_wait(-1); answers "woke"
//   keys           takes every queued key; answers "keys" and the codes in decimal
//   dump PATH      writes the visible page (rows top-down, 4 bytes a pixel as
//                  stored) to PATH; answers "dumped"
//   band Y0 Y1 C   fills rows Y0..Y1 with colour C (hex) and marks them; answers "band"
//   present N [Y0 Y1]  marks every line (or lines Y0..Y1) N times and waits each
//                  time until the driver has presented them; answers
//                  "present MIN_US MEDIAN_US"
//   flip SRC DST C fills page SRC with colour C (hex), marks the visible page's
//                  first line and calls page_copy(SRC, DST); answers "flip RESULT
//                  CLEAN DST_PIXEL": its result, whether every mark was presented
//                  when it returned (1/0) and the first pixel of page DST (hex)
//   cpu            answers "cpu MS": processor time of the process so far
//   quit           ends the program with the screen open
// After opening it answers "open RESULT DRIVER WIDTH HEIGHT" and "ready".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "gfx/drivers/win32/win32_window.h"
#endif

#include "gfx/screen/screen.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"

namespace {

void answer(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

// A pattern in which neighbouring pixels, rows and channels all differ.
uint32_t pattern(int32_t x, int32_t y) {
    uint32_t r = static_cast<uint32_t>(x * 3 + y) & 0xFF;
    uint32_t g = static_cast<uint32_t>(y * 5 ^ x) & 0xFF;
    uint32_t b = static_cast<uint32_t>((x / 16 + y / 16) * 37) & 0xFF;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

void fill_rows(int32_t y0, int32_t y1, bool use_pattern, uint32_t colour) {
    ScreenMode* s = current_screen;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, s->height - 1);
    screen_lock();
    for (int32_t y = y0; y <= y1; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(s->visible_pixels + static_cast<size_t>(y) * static_cast<size_t>(s->pitch));
        for (int32_t x = 0; x < s->width; ++x) row[x] = use_pattern ? pattern(x, y) : colour;
    }
    screen_unlock(y0, y1);
}

bool all_presented() {
    ScreenMode* s = current_screen;
    screen_lock();
    bool clean = true;
    for (int32_t y = 0; y < s->height * s->line_repeat; ++y)
        if (s->dirty_lines[y]) {
            clean = false;
            break;
        }
    screen_unlock(1, 0);
    return clean;
}

double cpu_ms() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return -1;
    auto ticks = [](const FILETIME& f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
#else
    return static_cast<double>(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
#endif
}

// Completed presents so far, where the driver counts them.
uint64_t presents_done() {
#ifdef _WIN32
    return win32_window_presents();
#else
    return 0;
#endif
}

// Each round starts from an idle window (nothing presented for 30 ms), so it
// measures the wake-up and the present itself, not the wait for the period.
void present_timing(int32_t rounds, int32_t first, int32_t last) {
    std::vector<long long> us;
    for (int32_t i = 0; i < rounds; ++i) {
        platform_sleep_ms(30);
        const uint64_t before = presents_done();
        auto start = std::chrono::steady_clock::now();
        screen_lock();
        screen_unlock(first, last);
        while (!all_presented()) platform_sleep_ms(0);
        if (before != 0)
            while (presents_done() == before) platform_sleep_ms(0);
        us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count());
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) us.push_back(0);
    answer("present " + std::to_string(us.front()) + " " + std::to_string(us[us.size() / 2]));
}

void flip(int32_t source, int32_t destination, uint32_t colour) {
    ScreenMode* s = current_screen;
    if (source < 0 || source >= s->page_count || destination < 0 ||
        destination >= s->page_count) {
        answer("flip bad page");
        return;
    }
    screen_lock();
    uint32_t* pixels = reinterpret_cast<uint32_t*>(s->pages[source]);
    for (size_t i = 0; i < static_cast<size_t>(s->width) * static_cast<size_t>(s->height); ++i) pixels[i] = colour;
    screen_unlock(0, 0);  // the work page is the visible page 0
    int32_t result = page_copy(source, destination);
    bool clean = all_presented();
    char text[64];
    std::snprintf(text, sizeof text, "flip %d %d %08x", static_cast<int>(result), clean ? 1 : 0,
                  static_cast<unsigned>(*reinterpret_cast<uint32_t*>(s->pages[destination])));
    answer(text);
}

}  // namespace

int main(int argc, char** argv) {
    runtime_init(argc, argv);
    const int32_t flags = argc > 1 ? static_cast<int32_t>(std::strtol(argv[1], nullptr, 0)) : 0;
    const int32_t pages = argc > 2 ? static_cast<int32_t>(std::strtol(argv[2], nullptr, 0)) : 1;
    int32_t result = screen_res(800, 600, 32, pages, flags, 0);
    ScreenMode* s = current_screen;
    answer("open " + std::to_string(result) + " " +
           (s && s->driver && s->driver->name ? s->driver->name : "none") + " " +
           std::to_string(s ? s->width : 0) + " " + std::to_string(s ? s->height : 0));
    if (result != 0) runtime_end(0);
    fill_rows(0, s->height - 1, true, 0);
    answer("ready");

    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\r\n")] = 0;
        char path[1000];
        int y0 = 0, y1 = 0, rounds = 0;
        unsigned colour = 0;
        if (std::strcmp(line, "wait") == 0) {
            sleep_wait(-1);
            answer("woke");
        } else if (std::strcmp(line, "keys") == 0) {
            std::string out = "keys";
            for (int32_t code; (code = read_key()) != 0;) out += " " + std::to_string(code);
            answer(out);
        } else if (std::sscanf(line, "dump %999[^\n]", path) == 1) {
            std::FILE* f = std::fopen(path, "wb");
            bool ok = f != nullptr;
            screen_lock();
            for (int32_t y = 0; ok && y < s->height; ++y)
                ok = std::fwrite(s->visible_pixels + static_cast<size_t>(y) * static_cast<size_t>(s->pitch), 1,
                                 static_cast<size_t>(s->pitch), f) == static_cast<size_t>(s->pitch);
            screen_unlock(1, 0);
            if (f) ok = std::fclose(f) == 0 && ok;
            answer(ok ? "dumped" : "dump failed");
        } else if (std::sscanf(line, "band %d %d %x", &y0, &y1, &colour) == 3) {
            fill_rows(y0, y1, false, colour);
            answer("band");
        } else if (std::sscanf(line, "present %d %d %d", &rounds, &y0, &y1) == 3) {
            present_timing(rounds, y0, y1);
        } else if (std::sscanf(line, "present %d", &rounds) == 1) {
            present_timing(rounds, 0, -1);
        } else if (std::sscanf(line, "flip %d %d %x", &y0, &y1, &colour) == 3) {
            flip(y0, y1, colour);
        } else if (std::strcmp(line, "cpu") == 0) {
            answer("cpu " + std::to_string(cpu_ms()));
        } else if (std::strcmp(line, "quit") == 0) {
            break;
        } else {
            answer("unknown");
        }
    }
    runtime_end(0);
}
