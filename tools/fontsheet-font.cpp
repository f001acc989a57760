// fontsheet-font: font sheets and glyph strips from real font files (every
// format FreeType reads, BDF, PSF1/PSF2, plain or gzip-compressed).
//
//   fontsheet-font [options] FONT OUTPUT.bmp
//   fontsheet-font [options] --out-dir DIR FONT...
//
// The reading and laying out live in fonts/; this file parses the options and
// hands the jobs to the batch runner (tools/common/batch.h), several fonts at
// once on the machine's cores.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fonts/read/font.h"
#include "fonts/sheet/font_sheet.h"
#include "runtime/runtime.h"
#include "tools/common/batch.h"
#include "tools/common/cli.h"
#include "tools/common/face_options.h"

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

bool ends_with_bmp(const std::string& name) {
    // Without this test size() - 4 would wrap around for short names and substr would throw.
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
bool convert(const batch::Job& job, const FontRequest& request, const SheetOptions& options,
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
                   cli::code_list(set.missing) + "; the font's default glyph stands in";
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

}  // namespace

int main(int argc, char** argv) {
    cli::start(&PROGRAM, &argc, &argv);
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
                request.first = static_cast<int32_t>(cli::int_value(parser, 0, FONT_CODES - 1));
                range_given = true;
                break;
            case LAST:
                request.last = static_cast<int32_t>(cli::int_value(parser, 0, FONT_CODES - 1));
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
                options.cell = static_cast<int32_t>(cli::int_value(parser, 1, FONT_GLYPH_WIDTH_MAX));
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

    std::vector<batch::Job> jobs;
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

    // Fonts of the same output name: the first that converts writes the
    // sheet, the later ones are refused; one that fails leaves the name to the
    // next.
    batch::Rules rules;
    rules.name_taken = [](const batch::Job& job, const std::string& earlier) {
        return "another font of the same name (" + earlier + ") wrote " + job.output;
    };
    rules.many = !out_dir.empty();
    std::vector<batch::Result> results;
    const size_t failed = batch::run(jobs, rules, [&](const batch::Job& job, batch::Result* r) {
        r->ok = convert(job, request, options, &r->report, &r->warning, &r->error, &r->output_failed);
    }, &results);

    if (out_dir.empty()) {
        if (failed) return cli::EXIT_FAILURE_CODE;
        // The sheet may have gone to standard output (as "-" or a device or
        // FIFO): the line goes to standard error then.
        if (cli::output_is_stream(jobs[0].output)) cli::error("%s", results[0].report.c_str());
        else cli::out("%s\n", results[0].report.c_str());
        return cli::EXIT_OK;
    }
    if (failed) return cli::EXIT_FAILURE_CODE;
    cli::out("wrote %s %s to %s\n", std::to_string(jobs.size()).c_str(),
                options.strip ? "glyph strips" : "font sheets", out_dir.c_str());
    return cli::EXIT_OK;
}
