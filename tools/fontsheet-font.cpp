// fontsheet-font: font sheets and glyph strips from real font files (every
// format FreeType reads, BDF, PSF1/PSF2, plain or gzip-compressed).
//
//   fontsheet-font [options] FONT OUTPUT.bmp
//   fontsheet-font [options] --out-dir DIR FONT...
//
// The reading and laying out live in fonts/; this file parses the options and
// runs the jobs, several fonts at once on the machine's cores.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fonts/font.h"
#include "gfx/screen/screen.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "tools/cli.h"
#include "tools/face_options.h"

namespace {

const std::string HELP = std::string(face_options::HELP) +
    "  --first N        first code of the range, 0-255 (default 32)\n"
    "  --last N         last code of the range, 0-255 (default 127)\n"
    "  --codepage CP    cp437 (default) or latin1: the character each code stands for\n"
    "  --color RRGGBB   ink colour (default FFFFFF)\n"
    "  --cell W         every glyph in a cell of W pixels\n"
    "  --strip          write a glyph strip of codes 32-127 for fontsheet-make\n"
    "  --out-dir DIR    write one sheet per FONT into DIR, named after the font\n";

const cli::Program PROGRAM = {
    "fontsheet-font",
    "[options] FONT OUTPUT.bmp\n       fontsheet-font [options] --out-dir DIR FONT...",
    "Turns an outline or bitmap font (TrueType, OpenType CFF/CFF2, collections, variable\n"
    "fonts, WOFF, Type 1, bitmap OpenType, PCF, BDF, PSF1/PSF2, plain or gzip) into a font\n"
    "sheet, or into a glyph strip for fontsheet-make. Outline fonts are drawn by FreeType.",
    HELP.c_str(),
};

enum OptionId { FIRST, LAST, CODEPAGE, COLOR, CELL, STRIP, OUT_DIR };

const cli::Option OPTIONS[] = {
    {"first", true, FIRST}, {"last", true, LAST},   {"codepage", true, CODEPAGE}, {"color", true, COLOR},
    {"cell", true, CELL},   {"strip", false, STRIP}, {"out-dir", true, OUT_DIR},
};

// The font work runs on threads of this stack size (as Windows threads and
// small systems give), so no font may need more; sanitizer builds need more
// for their own bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t WORKER_STACK = 4u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t WORKER_STACK = 4u << 20;
#else
constexpr size_t WORKER_STACK = 256u << 10;
#endif
#else
constexpr size_t WORKER_STACK = 256u << 10;
#endif

// Runs `body` on `count` threads of WORKER_STACK bytes of stack and waits for
// them. One job runs on the calling thread, switched to a stack of that size.
void run_on_threads(size_t count, const std::function<void()>& body) {
    auto call = [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); };
    if (count == 1 && platform_run_on_stack(WORKER_STACK, call, const_cast<std::function<void()>*>(&body))) return;
    std::vector<pthread_t> threads(count);
    std::vector<bool> started(count, false);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    auto entry = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    size_t running = 0;
    for (size_t i = 0; i < count; ++i) {
        started[i] = pthread_create(&threads[i], &attr, entry, const_cast<std::function<void()>*>(&body)) == 0;
        if (started[i]) ++running;
    }
    pthread_attr_destroy(&attr);
    if (running == 0) body();  // no thread could start: the work still gets done
    for (size_t i = 0; i < count; ++i)
        if (started[i]) pthread_join(threads[i], nullptr);
}

struct Job {
    std::string font;
    std::string output;
    std::string file;  // what is read: the font, or a copy of standard input
};

// Messages from several workers: one line at a time, the progress line kept last.
std::mutex message_lock;
bool progress_shown = false;

void clear_progress() {
    if (progress_shown) std::fputs("\r\033[K", stderr);
    progress_shown = false;
}

// "3-7, 9" for the codes 3 to 7 and 9.
std::string code_list(const std::vector<int32_t>& codes) {
    std::string s;
    for (size_t i = 0; i < codes.size();) {
        size_t j = i;
        while (j + 1 < codes.size() && codes[j + 1] == codes[j] + 1) ++j;
        if (!s.empty()) s += ", ";
        s += std::to_string(codes[i]);
        if (j > i) s += "-" + std::to_string(codes[j]);
        i = j + 1;
    }
    return s;
}

bool ends_with_bmp(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return tail == ".bmp";
}

// The sheet's name for a font file: its name without ".gz" and its extension.
std::string sheet_name(const std::string& font) {
    std::filesystem::path name = cli::fs_path(font).filename();
    if (name.extension() == ".gz" || name.extension() == ".GZ") name = name.stem();
    name = name.stem();
    return cli::fs_name(name) + ".bmp";
}

// Reads, lays out and writes one font. On success *report is the summary
// line; on failure *output_failed tells whether the message is about the
// output (it then names that file) or about the font.
bool convert(const Job& job, const FontRequest& request, const SheetOptions& options,
             std::string* report, std::string* warning, std::string* error, bool* output_failed) {
    cli::OutputSet outputs;
    cli::outputs_input(&outputs, job.font);
    cli::outputs_add(&outputs, job.output, ".bmp");
    *output_failed = true;
    if (!cli::outputs_prepare(&outputs, error)) return false;
    *output_failed = false;
    GlyphSet set;
    if (!font_read_file(job.file, request, &set, error)) return false;
    if (!set.missing.empty())
        *warning = "no glyph for code" + std::string(set.missing.size() > 1 ? "s " : " ") +
                   code_list(set.missing) + "; the font's default glyph stands in";
    SheetPixels sheet;
    if (!font_layout(set, options, &sheet, error)) return false;
    errno = 0;
    if (!font_save_image(sheet, cli::output_file(outputs, 0), error)) {
        if (errno) *error = cli::file_error(job.output);
        *output_failed = true;
        cli::outputs_discard(&outputs);
        return false;
    }
    if (!cli::outputs_commit(&outputs, error)) {
        *output_failed = true;
        return false;
    }
    const int32_t count = sheet.last - sheet.first + 1;
    *report = "wrote " + job.output + ": " + (options.strip ? "glyph strip, " : "font sheet, ") +
              std::to_string(count) + " glyphs, codes " + std::to_string(sheet.first) + "-" +
              std::to_string(sheet.last) + ", height " + std::to_string(sheet.glyph_height) + ", baseline " + std::to_string(sheet.baseline) +
              ", width " + std::to_string(sheet.min_width) +
              (sheet.max_width != sheet.min_width ? "-" + std::to_string(sheet.max_width) : "");
    return true;
}

int64_t int_value(const cli::Parser& p, int64_t min, int64_t max) {
    int64_t v = 0;
    if (!cli::parse_int(p.value, min, max, &v))
        cli::usage_error("%s wants a whole number from %s to %s, not '%s'", p.option,
                         std::to_string(min).c_str(), std::to_string(max).c_str(), p.value);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    cli::set_program(&PROGRAM);
    runtime_init(argc, argv);
    runtime_arguments(&argc, &argv);
    FontRequest request;
    SheetOptions options;
    std::string out_dir;
    bool range_given = false;
    std::vector<std::string> positional;

    std::vector<cli::Option> all(face_options::OPTIONS, face_options::OPTIONS + face_options::COUNT);
    all.insert(all.end(), OPTIONS, OPTIONS + sizeof OPTIONS / sizeof OPTIONS[0]);
    cli::Parser parser;
    cli::parser_start(&parser, argc, argv, all.data(), all.size());
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        if (face_options::take(id, parser, &request.render)) continue;
        switch (id) {
            case cli::ARG_POSITIONAL: positional.push_back(parser.value); break;
            case FIRST:
                request.first = static_cast<int32_t>(int_value(parser, 0, FONT_CODES - 1));
                range_given = true;
                break;
            case LAST:
                request.last = static_cast<int32_t>(int_value(parser, 0, FONT_CODES - 1));
                range_given = true;
                break;
            case CODEPAGE: {
                const std::string v = parser.value;
                if (v == "cp437") request.codepage = Codepage::Cp437;
                else if (v == "latin1") request.codepage = Codepage::Latin1;
                else cli::usage_error("--codepage is cp437 or latin1, not '%s'", parser.value);
                break;
            }
            case COLOR:
                if (!cli::parse_rgb(parser.value, &options.ink))
                    cli::usage_error("--color wants six hexadecimal digits RRGGBB, not '%s'", parser.value);
                if (options.ink == 0xFF00FF)
                    cli::usage_error("--color FF00FF is the mask colour, which draws nothing");
                break;
            case CELL:
                options.cell = static_cast<int32_t>(int_value(parser, 1, FONT_GLYPH_WIDTH_MAX));
                break;
            case STRIP: options.strip = true; break;
            case OUT_DIR: out_dir = parser.value; break;
            default: break;
        }
    }
    if (request.first > request.last)
        cli::usage_error("the range is empty: --first %d is above --last %d", request.first, request.last);
    if (options.strip) {
        if (range_given && (request.first != 32 || request.last != 127))
            cli::usage_error("--strip always holds the codes 32 to 127");
        request.first = 32;
        request.last = 127;
    }

    std::vector<Job> jobs;
    if (out_dir.empty()) {
        if (positional.size() != 2) cli::usage_error("give one FONT and one OUTPUT.bmp (or --out-dir DIR FONT...)");
        if (!ends_with_bmp(positional[1]) && !cli::output_is_stream(positional[1]))
            cli::usage_error("the output name must end in .bmp");
        std::string file, error;
        if (!cli::input_file(positional[0], FONT_FILE_MAX, &file, &error)) cli::fail("%s", error.c_str());
        jobs.push_back({positional[0], positional[1], file});
    } else {
        if (positional.empty()) cli::usage_error("--out-dir needs at least one FONT");
        std::error_code ec;
        if (!std::filesystem::is_directory(cli::fs_path(out_dir), ec)) cli::fail("%s is not a folder", out_dir.c_str());
        for (const std::string& font : positional) {
            if (cli::is_standard_stream(font)) cli::usage_error("standard input has no name for --out-dir");
            jobs.push_back({font, cli::fs_name(cli::fs_path(out_dir) / cli::fs_path(sheet_name(font))), font});
        }
    }

    // The image and bitmap operations need an open screen; the Null driver
    // keeps it in memory.
    if (screen_res(1, 1, 32, 1, SCREEN_REQUEST_NULL, 0) != 0) cli::fail("cannot set up the image runtime");

    // Fonts of the same output name form one group, tried in order on one
    // worker: the first that converts writes the sheet, the later ones are
    // refused; one that fails leaves the name to the next.
    std::vector<std::vector<size_t>> groups;
    {
        std::map<std::string, size_t> group_of;
        for (size_t i = 0; i < jobs.size(); ++i) {
            auto [it, fresh] = group_of.emplace(jobs[i].output, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }

    const bool show_progress = !out_dir.empty() && cli::stderr_is_terminal();
    std::atomic<size_t> next_group{0}, done{0}, failed{0};
    std::string single_report;
    const std::function<void()> worker = [&]() {
        for (size_t k; (k = next_group.fetch_add(1)) < groups.size();) {
            std::string written_by;
            for (size_t i : groups[k]) {
                std::string report, warning, error;
                bool ok = false, output_failed = false;
                if (!written_by.empty())
                    error = "another font of the same name (" + written_by + ") wrote " + jobs[i].output;
                else
                    ok = convert(jobs[i], request, options, &report, &warning, &error, &output_failed);
                if (ok) written_by = jobs[i].font;
                const size_t finished = done.fetch_add(1) + 1;
                std::lock_guard<std::mutex> hold(message_lock);
                if (!warning.empty() || !ok) clear_progress();
                if (!warning.empty()) cli::error("warning: %s: %s", jobs[i].font.c_str(), warning.c_str());
                if (!ok) {
                    failed.fetch_add(1);
                    if (output_failed) cli::error("%s", error.c_str());
                    else cli::error("%s: %s", jobs[i].font.c_str(), error.c_str());
                } else if (out_dir.empty()) {
                    single_report = report;
                }
                if (show_progress) {
                    const std::string line = "[" + std::to_string(finished) + "/" + std::to_string(jobs.size()) +
                                             "] " + cli::fs_name(cli::fs_path(jobs[i].font).filename());
                    std::fprintf(stderr, "\r\033[K%s", line.c_str());
                    std::fflush(stderr);
                    progress_shown = true;
                }
            }
        }
    };
    const size_t cores = groups.size() == 1 ? 1 : std::max(1u, std::thread::hardware_concurrency());
    run_on_threads(std::min(cores, groups.size()), worker);
    clear_progress();
    screen_close();

    if (out_dir.empty()) {
        if (failed.load()) return cli::EXIT_FAILURE_CODE;
        // The sheet may have gone to standard output (as "-" or a device or
        // FIFO): the line goes to standard error then.
        if (cli::output_is_stream(jobs[0].output)) cli::error("%s", single_report.c_str());
        else cli::out("%s\n", single_report.c_str());
        return cli::EXIT_OK;
    }
    const size_t bad = failed.load();
    if (bad) {
        cli::error("%s of %s fonts failed", std::to_string(bad).c_str(), std::to_string(jobs.size()).c_str());
        return cli::EXIT_FAILURE_CODE;
    }
    cli::out("wrote %s %s to %s\n", std::to_string(jobs.size()).c_str(),
                options.strip ? "glyph strips" : "font sheets", out_dir.c_str());
    return cli::EXIT_OK;
}
