// fontsheet-atlas against the least a program that makes an atlas page has to
// do (atlas_baseline: FreeType renders the same characters at the same size,
// stb_rect_pack packs them, one PNG of the same page size is written), both
// run as programs and measured by their processor time (user + system, from
// wait4) in interleaved rounds, compared by medians:
//   - ASCII (95 characters) of DejaVu Sans at 32 px, with kerning;
//   - 3,000 CJK characters of Noto Sans CJK (face 0) at 32 px;
//   - what kerning adds: ASCII with kerning (9,025 pairs tried) against
//     --no-kerning.
// Usage: bench_atlas [--quick] (--quick: fewer rounds). Native builds only.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int rounds = 11;
const std::string TOOL = FONTSHEET_BUILD_DIR "/fontsheet-atlas";
const std::string BASELINE = FONTSHEET_BENCH_DIR "/atlas_baseline";
const std::string DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Runs the program to its end; its processor time in seconds (negative when
// it failed). Standard output goes to *out when given.
double run(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out && pipe(pipe_fds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out && pipe_fds[1] >= 0) {
        close(pipe_fds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(n));
        close(pipe_fds[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Contender {
    std::string name;
    std::vector<std::string> args;
    double median = 0;
};

// Interleaved rounds: each round runs every contender once, in turn.
bool time_case(const char* title, std::vector<Contender>* cs) {
    std::vector<std::vector<double>> times(cs->size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < cs->size(); ++i) {
            const double t = run((*cs)[i].args);
            if (t < 0) {
                std::printf("%s: %s failed\n", title, (*cs)[i].name.c_str());
                return false;
            }
            times[i].push_back(t);
        }
    std::printf("%s\n", title);
    for (size_t i = 0; i < cs->size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        (*cs)[i].median = times[i][times[i].size() / 2];
        std::printf("  %-34s %9.1f ms processor time (min %.1f, max %.1f)\n", (*cs)[i].name.c_str(),
                    (*cs)[i].median * 1e3, times[i].front() * 1e3, times[i].back() * 1e3);
    }
    return true;
}

bool ratio(const char* what, const Contender& ours, const Contender& base, double limit) {
    const double r = ours.median / base.median;
    std::printf("  %-34s %9.2fx (at most %.2fx): %s\n", what, r, limit, r <= limit ? "ok" : "OVER");
    return r <= limit;
}

// The page size fontsheet-atlas chose ("1 page of W x H"), for the baseline.
std::string page_size(const std::vector<std::string>& args) {
    std::string out;
    if (run(args, &out) < 0) return "";
    const size_t of = out.find(" of ");
    if (of == std::string::npos) return "";
    const size_t comma = out.find(',', of);
    std::string size = out.substr(of + 4, comma - of - 4);
    size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) rounds = 3;
    char dir_template[] = "/tmp/bench_atlas.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string d = dir;
    std::printf("atlas benchmarks: %d interleaved rounds, medians of processor time\n", rounds);
    bool ok = true;

    const std::vector<std::string> ascii = {TOOL, "--size", "32", DEJAVU, d + "/ascii.fnt"};
    const std::string ascii_page = page_size(ascii);
    std::vector<Contender> a = {
        {"fontsheet-atlas (kerning)", ascii},
        {"fontsheet-atlas --no-kerning", {TOOL, "--size", "32", "--no-kerning", DEJAVU, d + "/plain.fnt"}},
        {"baseline (FreeType, stb, one PNG)", {BASELINE, DEJAVU, "0", "32", "32-126", ascii_page, d + "/base.png"}},
    };
    const std::string title = "ASCII, DejaVu Sans 32 px, page " + ascii_page;
    if (!ascii_page.empty() && time_case(title.c_str(), &a)) {
        ok &= ratio("with kerning / baseline", a[0], a[2], 1.5);
        ok &= ratio("kerning's cost (with / without)", a[0], a[1], 1.5);
    } else {
        ok = false;
    }

    if (access(CJK.c_str(), R_OK) == 0) {
        const std::vector<std::string> cjk = {TOOL, "--size", "32", "--chars", "0x4E00-0x59B7", CJK, d + "/cjk.fnt"};
        const std::string cjk_page = page_size(cjk);
        std::vector<Contender> c = {
            {"fontsheet-atlas", cjk},
            {"baseline (FreeType, stb, one PNG)", {BASELINE, CJK, "0", "32", "0x4E00-0x59B7", cjk_page, d + "/cjk.png"}},
        };
        const std::string cjk_title = "3,000 CJK characters, Noto Sans CJK 32 px, page " + cjk_page;
        if (!cjk_page.empty() && time_case(cjk_title.c_str(), &c)) ok &= ratio("fontsheet-atlas / baseline", c[0], c[1], 1.5);
        else ok = false;
    } else {
        std::printf("3,000 CJK characters: %s is not installed, left out\n", CJK.c_str());
    }
    const std::string clean = "rm -rf '" + d + "'";
    if (std::system(clean.c_str()) != 0) std::printf("could not remove %s\n", d.c_str());
    return ok ? 0 : 1;
}
