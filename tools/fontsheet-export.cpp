// fontsheet-export [--format text|xml|binary|json] [--png FILE] [--codepage cp437|latin1]
//                  FONT.bmp OUTPUT.fnt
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

#include "fonts/font.h"
#include "runtime/runtime.h"
#include "tools/cli.h"
#include "tools/png.h"
#include "tools/sheet.h"

namespace {

const cli::Program PROGRAM{
    "fontsheet-export",
    "[--format text|xml|binary|json] [--png FILE] [--codepage cp437|latin1] FONT.bmp OUTPUT.fnt",
    "Write a font sheet as a bitmap-font descriptor (AngelCode .fnt or JSON) and a page PNG.",
    "  --format FORM    text (default), xml, binary or json\n"
    "  --png FILE       the page picture (default: OUTPUT with the extension .png)\n"
    "  --codepage CP    what codes 128-255 stand for: cp437 (default) or latin1\n"};

enum { OPT_FORMAT, OPT_PNG, OPT_CODEPAGE };
const cli::Option OPTIONS[] = {
    {"format", true, OPT_FORMAT}, {"png", true, OPT_PNG}, {"codepage", true, OPT_CODEPAGE}};

enum class Format { Text, Xml, Binary, Json };

struct CharEntry {
    uint32_t id;
    int64_t x;
    int32_t width;
};

struct Font {
    std::string face;
    std::string page_file;  // as the descriptor names it
    int32_t line_height;    // = base = size = glyph height
    int64_t page_width;
    int32_t page_height;
    std::vector<CharEntry> glyphs;
};

// ---------------------------------------------------------------------------
// The page

// RGBA rows of the glyph area. A sheet whose pixels all have alpha 0 (as many
// writers of 32-bit bitmaps leave them) is taken as opaque.
std::vector<uint8_t> page_pixels(const sheet::SheetFile& s, int64_t width) {
    const int32_t height = s.glyph_height;
    bool any_alpha = false;
    for (int32_t y = 0; y < height && !any_alpha; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const uint32_t p = s.glyph_pixel(x, y);
            if ((p & 0xFFFFFF) != 0xFF00FF && (p >> 24) != 0) {
                any_alpha = true;
                break;
            }
        }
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

// ---------------------------------------------------------------------------
// Descriptor forms

std::string quoted_text(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '"' ? '\'' : c;  // the text form has no escapes
    return "\"" + out + "\"";
}

std::string quoted_xml(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return "\"" + out + "\"";
}

std::string format_text(const Font& f) {
    const int32_t h = f.line_height;
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line,
                  " size=%d bold=0 italic=0 charset=\"\" unicode=1 stretchH=100 smooth=0 aa=1 "
                  "padding=0,0,0,0 spacing=0,0\n",
                  h);
    out += "info face=" + quoted_text(f.face) + line;
    std::snprintf(line, sizeof line,
                  "common lineHeight=%d base=%d scaleW=%lld scaleH=%d pages=1 packed=0 "
                  "alphaChnl=0 redChnl=0 greenChnl=0 blueChnl=0\n",
                  h, h, static_cast<long long>(f.page_width), f.page_height);
    out += line;
    out += "page id=0 file=" + quoted_text(f.page_file) + "\n";
    out += "chars count=" + std::to_string(f.glyphs.size()) + "\n";
    for (const CharEntry& g : f.glyphs) {
        std::snprintf(line, sizeof line,
                      "char id=%u x=%lld y=0 width=%d height=%d xoffset=0 yoffset=0 xadvance=%d "
                      "page=0 chnl=15\n",
                      g.id, static_cast<long long>(g.x), g.width, h, g.width);
        out += line;
    }
    return out;
}

std::string format_xml(const Font& f) {
    const int32_t h = f.line_height;
    std::string out = "<?xml version=\"1.0\"?>\n<font>\n";
    char line[512];
    std::snprintf(line, sizeof line,
                  " size=\"%d\" bold=\"0\" italic=\"0\" charset=\"\" unicode=\"1\" stretchH=\"100\" "
                  "smooth=\"0\" aa=\"1\" padding=\"0,0,0,0\" spacing=\"0,0\"/>\n",
                  h);
    out += "  <info face=" + quoted_xml(f.face) + line;
    std::snprintf(line, sizeof line,
                  "  <common lineHeight=\"%d\" base=\"%d\" scaleW=\"%lld\" scaleH=\"%d\" pages=\"1\" "
                  "packed=\"0\" alphaChnl=\"0\" redChnl=\"0\" greenChnl=\"0\" blueChnl=\"0\"/>\n",
                  h, h, static_cast<long long>(f.page_width), f.page_height);
    out += line;
    out += "  <pages>\n    <page id=\"0\" file=" + quoted_xml(f.page_file) + "/>\n  </pages>\n";
    out += "  <chars count=\"" + std::to_string(f.glyphs.size()) + "\">\n";
    for (const CharEntry& g : f.glyphs) {
        std::snprintf(line, sizeof line,
                      "    <char id=\"%u\" x=\"%lld\" y=\"0\" width=\"%d\" height=\"%d\" "
                      "xoffset=\"0\" yoffset=\"0\" xadvance=\"%d\" page=\"0\" chnl=\"15\"/>\n",
                      g.id, static_cast<long long>(g.x), g.width, h, g.width);
        out += line;
    }
    out += "  </chars>\n</font>\n";
    return out;
}

std::string format_json(const Font& f) {
    const int32_t h = f.line_height;
    std::string out = "{\"pages\":[" + cli::json_quote(f.page_file) + "],\"chars\":[";
    char item[256];
    for (size_t i = 0; i < f.glyphs.size(); ++i) {
        const CharEntry& g = f.glyphs[i];
        std::snprintf(item, sizeof item,
                      "%s{\"id\":%u,\"x\":%lld,\"y\":0,\"width\":%d,\"height\":%d,\"xoffset\":0,"
                      "\"yoffset\":0,\"xadvance\":%d,\"page\":0,\"chnl\":15}",
                      i ? "," : "", g.id, static_cast<long long>(g.x), g.width, h, g.width);
        out += item;
    }
    out += "],\"info\":{\"face\":" + cli::json_quote(f.face);
    std::snprintf(item, sizeof item,
                  ",\"size\":%d,\"bold\":0,\"italic\":0,\"charset\":\"\",\"unicode\":1,"
                  "\"stretchH\":100,\"smooth\":0,\"aa\":1,\"padding\":[0,0,0,0],\"spacing\":[0,0]},",
                  h);
    out += item;
    std::snprintf(item, sizeof item,
                  "\"common\":{\"lineHeight\":%d,\"base\":%d,\"scaleW\":%lld,\"scaleH\":%d,"
                  "\"pages\":1,\"packed\":0,\"alphaChnl\":0,\"redChnl\":0,\"greenChnl\":0,"
                  "\"blueChnl\":0},\"kernings\":[]}\n",
                  h, h, static_cast<long long>(f.page_width), f.page_height);
    out += item;
    return out;
}

void put8(std::string* out, uint32_t v) { out->push_back(static_cast<char>(v & 0xFF)); }
void put16(std::string* out, uint32_t v) { put8(out, v), put8(out, v >> 8); }
void put32(std::string* out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }

// Version 3 of the binary form: "BMF" 3, then blocks of a type byte, a 32-bit
// size and the fields, little-endian. The sizes here were checked to fit.
std::string format_binary(const Font& f) {
    const uint32_t h = static_cast<uint32_t>(f.line_height);
    std::string out = "BMF";
    put8(&out, 3);

    std::string info;
    put16(&info, h);           // fontSize
    put8(&info, 0x40);         // bit field, numbered from the top bit: smooth 0x80, unicode 0x40
    put8(&info, 0);            // charSet
    put16(&info, 100);         // stretchH
    put8(&info, 1);            // aa
    put32(&info, 0);           // padding up, right, down, left
    put16(&info, 0);           // spacing horizontal, vertical
    put8(&info, 0);            // outline
    info += f.face;
    put8(&info, 0);

    std::string common;
    put16(&common, h);                                      // lineHeight
    put16(&common, h);                                      // base
    put16(&common, static_cast<uint32_t>(f.page_width));    // scaleW
    put16(&common, static_cast<uint32_t>(f.page_height));   // scaleH
    put16(&common, 1);                                      // pages
    put8(&common, 0);                                       // bit field: not packed (0x80)
    put32(&common, 0);                                      // alpha, red, green, blue channels

    std::string pages = f.page_file;
    put8(&pages, 0);

    std::string chars;
    for (const CharEntry& g : f.glyphs) {
        put32(&chars, g.id);
        put16(&chars, static_cast<uint32_t>(g.x));
        put16(&chars, 0);
        put16(&chars, static_cast<uint32_t>(g.width));
        put16(&chars, h);
        put16(&chars, 0);  // xoffset
        put16(&chars, 0);  // yoffset
        put16(&chars, static_cast<uint32_t>(g.width));  // xadvance
        put8(&chars, 0);   // page
        put8(&chars, 15);  // all channels
    }

    const std::string* blocks[] = {&info, &common, &pages, &chars};
    for (uint32_t type = 1; type <= 4; ++type) {
        put8(&out, type);
        put32(&out, static_cast<uint32_t>(blocks[type - 1]->size()));
        out += *blocks[type - 1];
    }
    return out;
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
    runtime_init(argc, argv);
    runtime_arguments(&argc, &argv);
    cli::set_program(&PROGRAM);
    Format format = Format::Text;
    Codepage cp = Codepage::Cp437;
    std::string png_path;
    std::vector<std::string> files;
    cli::Parser parser;
    cli::parser_start(&parser, argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        const std::string value = parser.value;
        switch (id) {
        case OPT_FORMAT:
            if (value == "text") format = Format::Text;
            else if (value == "xml") format = Format::Xml;
            else if (value == "binary") format = Format::Binary;
            else if (value == "json") format = Format::Json;
            else cli::usage_error("unknown format '%s' (text, xml, binary or json)", value.c_str());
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

    Font font;
    font.face = cli::fs_name(cli::fs_path(font_path).stem());
    font.page_file = page_reference(png_path, output_path);
    font.line_height = s.glyph_height;
    font.page_width = std::max<int64_t>(s.width, s.width_sum);
    font.page_height = s.glyph_height;
    for (int32_t code = s.first; code <= s.last; ++code) {
        const int32_t w = s.width_of(code);
        if (w == 0) continue;
        // Codes below 128 are ASCII whatever the code page.
        const uint32_t id = code < 0x80 ? static_cast<uint32_t>(code) : codepage_char(cp, code);
        font.glyphs.push_back(CharEntry{id,
                                    s.glyph_x[static_cast<size_t>(code - s.first)], w});
    }
    if (format == Format::Binary && (font.line_height > 0x7FFF || font.page_width > 0xFFFF))
        cli::fail("the sheet is too large for the binary form (glyph height %d, page width %lld)",
                  font.line_height, static_cast<long long>(font.page_width));

    std::string descriptor;
    switch (format) {
    case Format::Text: descriptor = format_text(font); break;
    case Format::Xml: descriptor = format_xml(font); break;
    case Format::Binary: descriptor = format_binary(font); break;
    case Format::Json: descriptor = format_json(font); break;
    }
    const std::vector<uint8_t> page = page_pixels(s, font.page_width);

    errno = 0;
    if (!png::write(cli::output_file(outputs, page_output), static_cast<int32_t>(font.page_width),
                    font.page_height, 4, page.data(), static_cast<int32_t>(font.page_width * 4))) {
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
