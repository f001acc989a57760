// fontsheet-export [--format text|xml|binary|json] [--png FILE] [--codepage cp437|latin1]
//                  [--base N] [--line-height N] FONT.bmp OUTPUT.fnt
//
// Writes a font sheet as an AngelCode-style bitmap-font descriptor (the text,
// XML and binary forms of .fnt, or the JSON form web engines read) and one page
// PNG: the sheet without its header row, mask-colour pixels fully transparent.
// Both files appear only when both are complete.

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fonts/bmfont/bmfont.h"
#include "fonts/read/font.h"
#include "runtime/runtime.h"
#include "tools/common/cli.h"
#include "tools/common/png.h"
#include "tools/common/sheet.h"

namespace {

const cli::Program PROGRAM{
    "fontsheet-export",
    "[options] FONT.bmp OUTPUT.fnt",
    "Write a font sheet as a bitmap-font descriptor (AngelCode .fnt or JSON) and a page PNG.",
    "  --format FORM    text (default), xml, binary or json\n"
    "  --png FILE       the page picture (default: OUTPUT with the extension .png)\n"
    "  --codepage CP    what codes stand for: cp437 (default; graphic characters at 1-31\n"
    "                   and 127) or latin1\n"
    "  --base N         the baseline, N rows below the top of a line (default: the glyph height)\n"
    "  --line-height N  the distance between lines (default: the glyph height)\n"};

enum { OPT_FORMAT, OPT_PNG, OPT_CODEPAGE, OPT_BASE, OPT_LINE_HEIGHT };
const cli::Option OPTIONS[] = {{"format", true, OPT_FORMAT},
                               {"png", true, OPT_PNG},
                               {"codepage", true, OPT_CODEPAGE},
                               {"base", true, OPT_BASE},
                               {"line-height", true, OPT_LINE_HEIGHT}};

// Pages wider than this load in fewer engines: many GPUs and engines take 4096
// or 8192 pixels a side, Godot refuses 16384 and more.
constexpr int64_t PAGE_WIDTH_USUAL = 4096;

// ---------------------------------------------------------------------------
// The page

// RGBA rows of the glyph area. A sheet whose pixels all have alpha 0 (as many
// writers of 32-bit bitmaps leave them) is taken as opaque.
std::vector<uint8_t> page_pixels(const sheet::SheetFile& s, int64_t width) {
    const int32_t height = s.glyph_height;
    const bool any_alpha = sheet::alpha_use(s).any_alpha;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    uint8_t* out = rgba.data();
    for (int32_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x, out += 4) {
            const uint32_t p = s.glyph_pixel(x, y);
            if ((p & 0xFFFFFF) == 0xFF00FF) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            out[0] = static_cast<uint8_t>(p >> 16);
            out[1] = static_cast<uint8_t>(p >> 8);
            out[2] = static_cast<uint8_t>(p);
            out[3] = any_alpha ? static_cast<uint8_t>(p >> 24) : 0xFF;
        }
    return rgba;
}

// The page's name as the descriptor gives it: relative to the descriptor's folder.
std::string page_reference(const std::string& page_path, const std::string& descriptor_path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path page = fs::absolute(cli::fs_path(page_path), ec);
    if (ec) return cli::fs_generic_name(cli::fs_path(page_path).filename());
    const fs::path folder = fs::absolute(cli::fs_path(descriptor_path), ec).parent_path();
    if (ec) return cli::fs_generic_name(cli::fs_path(page_path).filename());
    const fs::path relative = page.lexically_proximate(folder);
    return cli::fs_generic_name(relative);
}

}  // namespace

int main(int argc, char** argv) {
    cli::start(&PROGRAM, &argc, &argv);
    BmfForm format = BmfForm::Text;
    Codepage cp = Codepage::Cp437;
    std::string png_path;
    int64_t base = -1, line_height = -1;
    std::vector<std::string> files;
    cli::Parser parser;
    cli::parser_start(&parser, argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        const std::string value = parser.value;
        switch (id) {
        case OPT_FORMAT:
            if (!bmfont_form_from_name(value, &format))
                cli::usage_error("unknown format '%s' (text, xml, binary or json)", value.c_str());
            break;
        case OPT_PNG:
            if (value.empty()) cli::usage_error("--png needs a file name");
            png_path = value;
            break;
        case OPT_CODEPAGE:
            if (value == "cp437") cp = Codepage::Cp437;
            else if (value == "latin1") cp = Codepage::Latin1;
            else cli::usage_error("unknown code page '%s' (cp437 or latin1)", value.c_str());
            break;
        case OPT_BASE:
            if (!cli::parse_int(value.c_str(), 0, 32767, &base))
                cli::usage_error("--base wants 0 to 32767, not '%s'", value.c_str());
            break;
        case OPT_LINE_HEIGHT:
            if (!cli::parse_int(value.c_str(), 1, 32767, &line_height))
                cli::usage_error("--line-height wants 1 to 32767, not '%s'", value.c_str());
            break;
        default: files.push_back(value);
        }
    }
    if (files.size() != 2) cli::usage_error("expected FONT.bmp and OUTPUT.fnt");
    const std::string& font_path = files[0];
    const std::string& output_path = files[1];
    if (output_path.empty()) cli::usage_error("empty output name");
    // The descriptor names its page, so the page is a file; standard output
    // takes the descriptor only, with the page named.
    if (cli::is_standard_stream(png_path)) cli::usage_error("the page must be a file the descriptor can name");
    if (png_path.empty() && cli::is_standard_stream(output_path))
        cli::usage_error("a descriptor on standard output needs --png FILE for its page");
    if (png_path.empty()) png_path = cli::fs_name(cli::fs_path(output_path).replace_extension(".png"));
    BmfFont font;
    font.pages.push_back(page_reference(png_path, output_path));
    std::string error;
    if (!bmfont_page_name_ok(format, font.pages[0], &error)) cli::fail("%s", error.c_str());

    cli::OutputSet outputs;
    std::string reason;
    cli::outputs_input(&outputs, font_path);
    const size_t descriptor_output = cli::outputs_add(&outputs, output_path);
    const size_t page_output = cli::outputs_add(&outputs, png_path);
    if (!cli::outputs_prepare(&outputs, &reason)) cli::fail("%s", reason.c_str());

    std::string font_file;
    if (!cli::input_file(font_path, sheet::MAX_FILE_BYTES, &font_file, &reason)) cli::fail("%s", reason.c_str());
    if (!sheet::open_offscreen()) cli::fail("cannot set up the drawing screen");
    sheet::SheetFile s;
    if (!sheet::load(font_file, &s, &reason, font_path)) cli::fail("%s", reason.c_str());
    if (!s.usable) cli::fail("'%s' is not a usable font sheet: %s", font_path.c_str(), s.unusable_reason.c_str());

    const int64_t page_width = std::max<int64_t>(s.width, s.width_sum);
    font.face = cli::fs_name(cli::fs_path(font_path).stem());
    font.size = s.glyph_height;
    font.line_height = line_height >= 0 ? static_cast<int32_t>(line_height) : s.glyph_height;
    font.base = base >= 0 ? static_cast<int32_t>(base) : s.glyph_height;
    font.scale_w = static_cast<int32_t>(page_width);
    font.scale_h = s.glyph_height;
    for (int32_t code = s.first; code <= s.last; ++code) {
        const int32_t w = s.width_of(code);
        if (w == 0) continue;
        BmfChar c;
        c.id = codepage_char(cp, code);
        c.x = static_cast<int32_t>(s.glyph_x[static_cast<size_t>(code - s.first)]);
        c.width = w;
        c.height = s.glyph_height;
        c.xadvance = w;
        font.chars.push_back(c);
    }
    if (format == BmfForm::Binary && (font.size > 0x7FFF || page_width > 0xFFFF))
        cli::fail("the sheet is too large for the binary form (glyph height %d, page width %lld)",
                  font.size, static_cast<long long>(page_width));
    if (page_width > PAGE_WIDTH_USUAL)
        cli::error("warning: the page is %lld pixels wide; many engines and GPUs take textures of at most "
                   "4096 or 8192 pixels a side, and Godot refuses 16384 and more",
                   static_cast<long long>(page_width));

    std::string descriptor;
    if (!bmfont_write(font, format, &descriptor, &error)) cli::fail("%s", error.c_str());
    const std::vector<uint8_t> page = page_pixels(s, page_width);

    errno = 0;
    if (!png::write(cli::output_file(outputs, page_output), static_cast<int32_t>(page_width), s.glyph_height, 4,
                    page.data(), static_cast<int32_t>(page_width * 4))) {
        reason = errno ? cli::file_error(png_path) : "'" + png_path + "': cannot write the page";
        cli::outputs_discard(&outputs);
        cli::fail("%s", reason.c_str());
    }
    if (!cli::output_write(outputs, descriptor_output, descriptor, &reason) ||
        !cli::outputs_commit(&outputs, &reason)) {
        cli::outputs_discard(&outputs);
        cli::fail("%s", reason.c_str());
    }
    sheet::release(&s);
    runtime_end(cli::EXIT_OK);
}
