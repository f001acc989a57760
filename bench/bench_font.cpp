// fontsheet-font against the least a FreeType program must do for the same
// job (minimal_freetype: read the font, render the glyphs with the same size
// request and light hinting into a strip, write a 32-bit BMP).
//
// One font, processor time of the whole process (user + system, from wait4):
// 96 glyphs at 16 px and 256 glyphs at 96 px of DejaVu Sans. Many fonts, wall
// time: --out-dir over 200 of the machine's outline fonts against the minimal
// program run once per font, as many at once as there are cores.
//
// Contenders run interleaved: each round runs both once, the order turning
// from round to round; medians of the rounds and their ratio are reported.
//
// Usage: bench_font [rounds] [--wine DIR]   (POSIX; the programs are the ones
// built beside it, or with --wine the .exe files of the Windows build in DIR,
// started through wine, one font only)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

pid_t start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Processor seconds (user + system) of one run.
double cpu_seconds(const std::vector<std::string>& args) {
    const pid_t pid = start(args);
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall seconds of running every command, at most `parallel` at once.
double wall_seconds(const std::vector<std::vector<std::string>>& commands, size_t parallel) {
    const auto t0 = Clock::now();
    size_t next = 0, running = 0;
    while (next < commands.size() || running > 0) {
        while (running < parallel && next < commands.size()) {
            if (start(commands[next++]) > 0) ++running;
        }
        int status = 0;
        if (wait(&status) > 0) --running;
        else break;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const bool wine = argc > 3 && std::string(argv[2]) == "--wine";
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    const fs::path dir = wine ? fs::path(argv[3]) : self;
    const std::string suffix = wine ? ".exe" : "";
    const std::string ours = (dir.parent_path() / ("fontsheet-font" + suffix)).string();
    const std::string minimal = (dir / ("minimal_freetype" + suffix)).string();
    if (!fs::exists(FONT) || !fs::exists(ours) || !fs::exists(minimal)) {
        std::fprintf(stderr, "bench_font: needs %s, %s and %s\n", FONT, ours.c_str(), minimal.c_str());
        return 1;
    }
    // Under wine both programs start through the same launcher.
    std::vector<std::string> launcher;
    if (wine) launcher = {"/usr/bin/wine"};
    char scratch_template[] = "/tmp/bench_font.XXXXXX";
    if (!mkdtemp(scratch_template)) return 1;
    const fs::path scratch = scratch_template;

    struct Case {
        int size, first, last;
    };
    const Case cases[] = {{16, 32, 127}, {96, 0, 255}};
    std::printf("One font (%s), processor time per run%s (%d interleaved rounds, medians)\n", FONT,
                wine ? " under wine" : "", rounds);
    for (const Case& c : cases) {
        std::vector<std::string> a = {ours, "--codepage", "latin1", "--size", std::to_string(c.size),
                                            "--first", std::to_string(c.first), "--last", std::to_string(c.last),
                                            FONT, (scratch / "ours.bmp").string()};
        std::vector<std::string> b = {minimal, FONT, std::to_string(c.size), std::to_string(c.first),
                                            std::to_string(c.last), (scratch / "minimal.bmp").string()};
        a.insert(a.begin(), launcher.begin(), launcher.end());
        b.insert(b.begin(), launcher.begin(), launcher.end());
        std::vector<double> ta, tb;
        cpu_seconds(a);  // warm the page cache
        cpu_seconds(b);
        for (int r = 0; r < rounds; ++r) {
            if (r % 2) {
                ta.push_back(cpu_seconds(a));
                tb.push_back(cpu_seconds(b));
            } else {
                tb.push_back(cpu_seconds(b));
                ta.push_back(cpu_seconds(a));
            }
        }
        const double ma = median(ta), mb = median(tb);
        std::printf("  %3d glyphs at %2d px: fontsheet-font %.2f ms, minimal FreeType %.2f ms, ratio %.2f\n",
                    c.last - c.first + 1, c.size, ma * 1e3, mb * 1e3, ma / mb);
        std::printf("      min-max: fontsheet-font %.2f-%.2f ms, minimal FreeType %.2f-%.2f ms\n",
                    *std::min_element(ta.begin(), ta.end()) * 1e3, *std::max_element(ta.begin(), ta.end()) * 1e3,
                    *std::min_element(tb.begin(), tb.end()) * 1e3, *std::max_element(tb.begin(), tb.end()) * 1e3);
    }

    if (wine) {
        fs::remove_all(scratch);
        return 0;
    }
    // Many fonts: the first 200 outline fonts of the machine, by path.
    std::vector<std::string> fonts;
    for (const char* root : {"/usr/share/fonts/truetype", "/usr/share/fonts/opentype"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (it->is_regular_file() && (ext == ".ttf" || ext == ".otf")) fonts.push_back(it->path().string());
        }
    }
    std::sort(fonts.begin(), fonts.end());
    if (fonts.size() > 200) fonts.resize(200);
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> batch = {ours, "--codepage", "latin1", "--out-dir", (scratch / "sheets").string()};
    batch.insert(batch.end(), fonts.begin(), fonts.end());
    fs::create_directories(scratch / "sheets");
    std::vector<std::vector<std::string>> singles;
    for (size_t i = 0; i < fonts.size(); ++i)
        singles.push_back({minimal, fonts[i], "16", "32", "127", (scratch / ("m" + std::to_string(i) + ".bmp")).string()});
    const int batch_rounds = std::max(3, rounds / 2);
    std::vector<double> ta, tb;
    for (int r = 0; r < batch_rounds; ++r) {
        if (r % 2) {
            ta.push_back(wall_seconds({batch}, 1));
            tb.push_back(wall_seconds(singles, cores));
        } else {
            tb.push_back(wall_seconds(singles, cores));
            ta.push_back(wall_seconds({batch}, 1));
        }
    }
    const double ma = median(ta), mb = median(tb);
    std::printf("%zu fonts, 96 glyphs at 16 px each, wall time (%d interleaved rounds, medians, %zu cores)\n",
                fonts.size(), batch_rounds, cores);
    std::printf("  fontsheet-font --out-dir %.0f ms, minimal FreeType %zu at once %.0f ms, ratio %.2f\n", ma * 1e3,
                cores, mb * 1e3, ma / mb);
    fs::remove_all(scratch);
    return 0;
}
