// fontsheet-font: font sheets and glyph strips from real font files
// (TrueType/OpenType outlines, BDF, PSF1/PSF2, plain or gzip-compressed).
//
//   fontsheet-font [options] FONT OUTPUT.bmp
//   fontsheet-font [options] --out-dir DIR FONT...
//
// The reading and laying out live in fonts/; this file parses the options and
// runs the jobs, several fonts at once on the machine's cores.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fonts/font.h"
#include "gfx/screen.h"
#include "runtime/runtime.h"
#include "tools/cli.h"

namespace {

const cli::Program PROGRAM = {
    "fontsheet-font",
    "[options] FONT OUTPUT.bmp\n       fontsheet-font [options] --out-dir DIR FONT...",
    "Turns an outline or bitmap font (TrueType/OpenType, BDF, PSF1/PSF2, plain or gzip)\n"
    "into a font sheet, or into a glyph strip for fontsheet-make.",
    "  --size PX        pixel height of outline fonts, 1-255 (default 16)\n"
    "  --first N        first code of the range, 0-255 (default 32)\n"
    "  --last N         last code of the range, 0-255 (default 127)\n"
    "  --codepage CP    cp437 (default) or latin1: the character each code stands for\n"
    "  --mono           outline glyphs without anti-aliasing\n"
    "  --color RRGGBB   ink colour (default FFFFFF)\n"
    "  --cell W         every glyph in a cell of W pixels\n"
    "  --strip          write a glyph strip of codes 32-127 for fontsheet-make\n"
    "  --out-dir DIR    write one sheet per FONT into DIR, named after the font\n",
};

enum OptionId { SIZE, FIRST, LAST, CODEPAGE, MONO, COLOR, CELL, STRIP, OUT_DIR };

const cli::Option OPTIONS[] = {
    {"size", true, SIZE},   {"first", true, FIRST},    {"last", true, LAST},
    {"codepage", true, CODEPAGE}, {"mono", false, MONO}, {"color", true, COLOR},
    {"cell", true, CELL},   {"strip", false, STRIP},   {"out-dir", true, OUT_DIR},
};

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
              std::to_string(sheet.last) + ", height " + std::to_string(sheet.glyph_height) +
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

    cli::Parser parser;
    cli::parser_start(&parser, argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        switch (id) {
            case cli::ARG_POSITIONAL: positional.push_back(parser.value); break;
            case SIZE:
                request.size = static_cast<int32_t>(int_value(parser, 1, FONT_SIZE_MAX));
                request.size_given = true;
                break;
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
            case MONO: request.mono = true; break;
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

    // Two fonts of the same name would overwrite each other's sheet.
    std::vector<bool> duplicate(jobs.size(), false);
    {
        std::set<std::string> seen;
        for (size_t i = 0; i < jobs.size(); ++i) duplicate[i] = !seen.insert(jobs[i].output).second;
    }

    const bool show_progress = !out_dir.empty() && cli::stderr_is_terminal();
    std::atomic<size_t> next_job{0}, done{0}, failed{0};
    std::string single_report;
    auto worker = [&]() {
        for (size_t i; (i = next_job.fetch_add(1)) < jobs.size();) {
            std::string report, warning, error;
            bool ok = false, output_failed = false;
            if (duplicate[i]) error = "another font has the same name; its sheet " + jobs[i].output + " is written once";
            else ok = convert(jobs[i], request, options, &report, &warning, &error, &output_failed);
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
    };
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t workers = std::min(cores, jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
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
