// fontsheet-info [--json] FONT.bmp
//
// Prints what a font sheet holds: the bitmap's size and depth, the header's
// version and code range, the glyph height, the widths (runs of equal widths
// shortened) and their sum against the bitmap width, and warnings. Exit code 0
// for a sheet that draw_string draws, 1 for a file that is not one (the
// reason on standard error; a bitmap that loads is still described).

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tools/common/cli.h"
#include "tools/common/sheet.h"

namespace {

const cli::Program PROGRAM{
    "fontsheet-info", "[--json] FONT.bmp",
    "Print what a font sheet holds: size, code range, glyph height, widths and warnings.",
    "  --json           print one JSON object instead of text\n"};

enum { OPT_JSON };
const cli::Option OPTIONS[] = {{"json", false, OPT_JSON}};

// "16*96" for 96 widths of 16; "8 0*3 10*2" for mixed runs.
std::string width_runs(const std::vector<uint8_t>& widths) {
    // Works run by run: i marks the start of a run and j ends up one past its last equal width.
    // For 8, 0, 0, 0, 10, 10 the starts are 0, 1 and 4, and the run lengths 1, 3 and 2. An empty
    // list gives an empty text.
    std::string text;
    for (size_t i = 0; i < widths.size();) {
        // Starting j at i makes the inner loop pass over at least one width, so i moves on in each
        // round and the outer loop ends.
        size_t j = i;
        while (j < widths.size() && widths[j] == widths[i]) ++j;
        if (!text.empty()) text += ' ';
        text += std::to_string(widths[i]);
        // A run of one is left without a count, so "8" and not "8*1".
        if (j - i > 1) text += "*" + std::to_string(j - i);
        i = j;
    }
    return text;
}

void print_text(const std::string& path, const sheet::SheetFile& s) {
    cli::out("file:         %s\n", path.c_str());
    cli::out("bitmap:       %d x %d, %d bits per pixel%s\n", s.width, s.height, s.file_bits,
                s.file_height < 0 ? ", top-down" : "");
    cli::out("version:      %d\n", s.version);
    cli::out("codes:        %d to %d%s\n", s.first, s.last,
                s.range_swapped ? " (listed the other way round)" : "");
    cli::out("glyphs:       %d\n", s.code_count());
    cli::out("glyph height: %d\n", s.glyph_height);
    cli::out("widths:       %s\n", width_runs(s.widths).c_str());
    cli::out("width sum:    %lld of %d pixels\n", static_cast<long long>(s.width_sum), s.width);
    if (s.warnings.empty()) cli::out("warnings:     none\n");
    for (const std::string& w : s.warnings) cli::out("warning:      %s\n", w.c_str());
}

void print_json(const std::string& path, const sheet::SheetFile& s) {
    std::string widths;
    for (uint8_t w : s.widths) widths += (widths.empty() ? "" : ",") + std::to_string(w);
    std::string warnings;
    for (const std::string& w : s.warnings) warnings += (warnings.empty() ? "" : ",") + cli::json_quote(w);
    cli::out("{\"file\":%s,\"width\":%d,\"height\":%d,\"bits\":%d,\"top_down\":%s,"
                "\"version\":%d,\"first\":%d,\"last\":%d,\"glyphs\":%d,\"glyph_height\":%d,"
                "\"widths\":[%s],\"width_sum\":%lld,\"usable\":%s,\"warnings\":[%s]}\n",
                cli::json_quote(path).c_str(), s.width, s.height, s.file_bits,
                s.file_height < 0 ? "true" : "false", s.version, s.first, s.last, s.code_count(),
                s.glyph_height, widths.c_str(), static_cast<long long>(s.width_sum),
                s.usable ? "true" : "false", warnings.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    cli::start(&PROGRAM, &argc, &argv);
    bool json = false;
    std::vector<std::string> files;
    cli::Parser parser;
    cli::parser_start(&parser, argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        if (id == OPT_JSON) json = true;
        else files.push_back(parser.value);
    }
    if (files.size() != 1) cli::usage_error(files.empty() ? "no font sheet given" : "one font sheet at a time");

    std::string font_file, reason;
    if (!cli::input_file(files[0], sheet::MAX_FILE_BYTES, &font_file, &reason)) cli::fail("%s", reason.c_str());
    if (!sheet::open_offscreen()) cli::fail("cannot set up the drawing screen");
    sheet::SheetFile s;
    if (!sheet::load(font_file, &s, &reason, files[0])) cli::fail("%s", reason.c_str());
    if (json) print_json(files[0], s);
    else print_text(files[0], s);
    cli::flush_out();
    const bool usable = s.usable;
    if (!usable) cli::error("'%s' is not a usable font sheet: %s", files[0].c_str(), s.unusable_reason.c_str());
    sheet::release(&s);
    runtime_end(usable ? cli::EXIT_OK : cli::EXIT_FAILURE_CODE);
}
