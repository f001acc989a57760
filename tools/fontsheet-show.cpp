// fontsheet-show [options] FONT.bmp [TEXT...]
//
// Draws text with a font sheet: each TEXT argument is one line (escapes \n,
// \t, \\ and \xNN give any byte); without TEXT, every code of the sheet's
// range in lines of 16. The lines are drawn with draw_string at x 0, one every
// glyph height, on a background, into a picture sized to the text, enlarged by
// pixel repetition: blended by each pixel's alpha when the sheet is
// anti-aliased, else (and with --no-blend) in transparent mode; with --color,
// tinted in that colour. The picture is shown in a window
// (a key or the close box ends it) or, with --png or --bmp, written to a file
// without any window.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "fonts/atlas/atlas.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "tools/common/cli.h"
#include "tools/common/png.h"
#include "tools/common/sheet.h"

namespace {

const cli::Program PROGRAM{
    "fontsheet-show", "[options] FONT.bmp|ATLAS.fnt [TEXT...]",
    "Draw text with a font sheet or a bitmap-font atlas in a window, or into a PNG or BMP file.\n"
    "Each TEXT is one line (escapes \\n, \\t, \\\\, \\xNN; UTF-8 with an atlas); without TEXT,\n"
    "every code of the sheet or every character of the atlas.\n"
    "The picture is at most 32767 pixels a side and 67108864 (2^26) pixels in all; FILE - is\n"
    "standard output, FONT.bmp - standard input.",
    "  --background RRGGBB  background colour (default 000000)\n"
    "  --color RRGGBB       draw the glyphs in this colour, their alpha as coverage\n"
    "  --no-blend           draw every glyph pixel at full strength (no blending)\n"
    "  --zoom N             enlarge by pixel repetition, 1 to 16 (default 1)\n"
    "  --png FILE           write the picture as a PNG instead of showing it\n"
    "  --bmp FILE           write the picture as a 32-bit BMP instead of showing it\n"
    "  --driver NAME        window driver to try first (as REZAV does)\n"
    "  --opengl             ask for an OpenGL window\n"
    "  --verbose            say on standard error which window driver opened\n"};

enum {
    OPT_BACKGROUND,
    OPT_ZOOM,
    OPT_PNG,
    OPT_BMP,
    OPT_DRIVER,
    OPT_OPENGL,
    OPT_VERBOSE,
    OPT_COLOR,
    OPT_NO_BLEND
};
const cli::Option OPTIONS[] = {
    {"background", true, OPT_BACKGROUND}, {"zoom", true, OPT_ZOOM},     {"png", true, OPT_PNG},
    {"bmp", true, OPT_BMP},               {"driver", true, OPT_DRIVER}, {"opengl", false, OPT_OPENGL},
    {"verbose", false, OPT_VERBOSE},      {"color", true, OPT_COLOR},   {"no-blend", false, OPT_NO_BLEND}};

constexpr int32_t CODES_PER_LINE = 16;
constexpr int64_t MAX_SIDE = 32767;  // the largest window side the platforms take
constexpr uint32_t ABSOLUTE_POINT = 4;

// Ends the run after a writer failed on output k: nothing is left behind.
[[noreturn]] void fail_output(cli::OutputSet* outputs, size_t k) {
    const std::string message = errno ? cli::file_error(outputs->outputs[k].name)
                                      : "'" + outputs->outputs[k].name + "': cannot write the picture";
    cli::outputs_discard(outputs);
    cli::fail("%s", message.c_str());
}

struct Settings {
    uint32_t background = 0;
    uint32_t color = 0;
    bool tint = false, no_blend = false;
    int32_t zoom = 1;
    std::string png_path, bmp_path, driver;
    bool opengl = false, verbose = false;
    std::string font_path;
    std::string font_file;  // what is read: font_path, or a copy of standard input
    std::vector<std::string> lines;
    // Set by the first TEXT, even an empty one, which makes a blank line. While it is false, main
    // fills lines from the sheet's code range.
    bool lines_given = false;
};

Settings parse_arguments(int argc, char** argv) {
    Settings s;
    cli::Parser parser;
    cli::parser_start(&parser, argc, argv, OPTIONS, sizeof OPTIONS / sizeof OPTIONS[0]);
    bool have_font = false;
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        const char* value = parser.value;
        int64_t n = 0;
        switch (id) {
        case OPT_BACKGROUND:
            if (!cli::parse_rgb(value, &s.background))
                cli::usage_error("--background wants RRGGBB, not '%s'", value);
            break;
        case OPT_COLOR:
            if (!cli::parse_rgb(value, &s.color)) cli::usage_error("--color wants RRGGBB, not '%s'", value);
            s.tint = true;
            break;
        case OPT_NO_BLEND: s.no_blend = true; break;
        case OPT_ZOOM:
            if (!cli::parse_int(value, 1, 16, &n)) cli::usage_error("--zoom wants 1 to 16, not '%s'", value);
            s.zoom = static_cast<int32_t>(n);
            break;
        case OPT_PNG:
        case OPT_BMP:
            if (!*value) cli::usage_error("%s needs a file name", parser.option);
            (id == OPT_PNG ? s.png_path : s.bmp_path) = value;
            break;
        case OPT_DRIVER:
            if (!*value) cli::usage_error("--driver needs a name");
            s.driver = value;
            break;
        case OPT_OPENGL: s.opengl = true; break;
        case OPT_VERBOSE: s.verbose = true; break;
        default:
            if (!have_font) {
                s.font_path = value;
                have_font = true;
                break;
            }
            std::string line, bad;
            if (!cli::unescape(value, &line, &bad)) cli::usage_error("unknown escape '%s' in '%s'", bad.c_str(), value);
            s.lines.push_back(line);
            s.lines_given = true;
        }
    }
    if (!have_font) cli::usage_error("no font sheet given");
    return s;
}

// How far draw_string moves the pen over a line: a code of the range by its
// width, any other code by the glyph height.
int64_t line_advance(const sheet::SheetFile& s, const std::string& line) {
    // Must agree with draw_string, since the picture's width comes from it. With glyph height 16,
    // range 32 to 127 and widths of 8, the bytes 65 and 255 give 8 + 16 = 24. The sum is 64-bit so
    // that main can test a very long line against the limit before narrowing it.
    int64_t x = 0;
    for (char ch : line) {
        // Goes through uint8_t because char may be signed: byte 0xE9 has to be code 233, not -23.
        const int32_t c = static_cast<uint8_t>(ch);
        x += s.in_range(c) ? s.width_of(c) : s.glyph_height;
    }
    return x;
}

// Copies the picture `zoom` times larger into `out` (which has that size),
// every pixel made opaque: the picture as a window shows it.
void enlarge(Image picture, Image out, int32_t zoom) {
    // Both images need 4-byte pixels, and out must be exactly zoom times picture in each
    // direction, or the divisions below would lead outside the source.
    const ImageGeometry from = image_geometry(picture, 4);
    const ImageGeometry to = image_geometry(out, 4);
    for (int32_t y = 0; y < to.height; ++y) {
        // Integer division repeats the source: at zoom 3, output rows 0 to 2 read row 0 and rows 3
        // to 5 read row 1. Rows are reached by pitch, which may be more than width times 4.
        const uint32_t* src = reinterpret_cast<const uint32_t*>(from.pixels + (y / zoom) * from.pitch);
        uint32_t* dst = reinterpret_cast<uint32_t*>(to.pixels + y * to.pitch);
        for (int32_t x = 0; x < to.width; ++x) dst[x] = src[x / zoom] | 0xFF000000u;
    }
}

// The picture as an RGB PNG into output k.
void write_png(cli::OutputSet* outputs, size_t k, Image picture) {
    const ImageGeometry g = image_geometry(picture, 4);
    std::vector<uint8_t> rgb(static_cast<size_t>(g.width) * static_cast<size_t>(g.height) * 3);
    uint8_t* out = rgb.data();
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* p = g.pixels + y * g.pitch;
        for (int32_t x = 0; x < g.width; ++x, p += 4, out += 3) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
    }
    errno = 0;
    if (!png::write(cli::output_file(*outputs, k), g.width, g.height, 3, rgb.data(), g.width * 3))
        fail_output(outputs, k);
}

// The picture as a 32-bit BMP into output k (whose temporary ends in .bmp,
// whatever the output's own name).
void write_bmp(cli::OutputSet* outputs, size_t k, Image picture) {
    errno = 0;
    if (image_save(cli::output_file(*outputs, k), picture, 0, nullptr) != 0) fail_output(outputs, k);
}

// Whether the file begins as a BMFont descriptor does (text, XML, JSON or
// binary); a bitmap begins with "BM" and its size.
bool looks_like_descriptor(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[64] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const std::string text(head, n);
    if (text.compare(0, 4, std::string("BMF\x03", 4)) == 0) return true;
    size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return text.compare(i, 1, "{") == 0 || text.compare(i, 1, "<") == 0 || text.compare(i, 5, "info ") == 0 ||
           text.compare(i, 7, "common ") == 0;
}

// Whether every page pixel is fully covered or not at all (a one-bit atlas,
// which Transparent draws exactly).
bool atlas_is_mono(const AtlasFont& atlas) {
    for (Image page : atlas.pages) {
        const ImageGeometry g = image_geometry(page, 4);
        for (int32_t y = 0; y < g.height; ++y) {
            const uint32_t* row = reinterpret_cast<const uint32_t*>(g.pixels + static_cast<ptrdiff_t>(y) * g.pitch);
            for (int32_t x = 0; x < g.width; ++x)
                if ((row[x] & 0xFFFFFF) != 0xFF00FF && (row[x] >> 24) != 0xFF) return false;
        }
    }
    return true;
}

// Names the limit that the picture passes.
void check_size(int64_t width, int64_t height, int64_t zoom) {
    if (width * zoom > MAX_SIDE || height * zoom > MAX_SIDE)
        cli::fail("the picture would be %lld x %lld pixels, too large (at most %lld pixels a side)",
                  static_cast<long long>(width * zoom), static_cast<long long>(height * zoom),
                  static_cast<long long>(MAX_SIDE));
    if (width * zoom * height * zoom > sheet::MAX_PIXELS)
        cli::fail("the picture would be %lld x %lld = %lld pixels, too large (at most %lld pixels "
                  "in all)",
                  static_cast<long long>(width * zoom), static_cast<long long>(height * zoom),
                  static_cast<long long>(width * zoom * height * zoom),
                  static_cast<long long>(sheet::MAX_PIXELS));
}

Image draw_with_sheet(Settings* settings_in, uint32_t background) {
    Settings& settings = *settings_in;
    sheet::SheetFile s;
    std::string reason;
    if (!sheet::load(settings.font_file, &s, &reason, settings.font_path)) cli::fail("%s", reason.c_str());
    if (!s.usable)
        cli::fail("'%s' is not a usable font sheet: %s", settings.font_path.c_str(), s.unusable_reason.c_str());

    if (!settings.lines_given) {
        for (int32_t code = s.first; code <= s.last; code += CODES_PER_LINE) {
            std::string line;
            for (int32_t c = code; c <= std::min(s.last, code + CODES_PER_LINE - 1); ++c)
                line.push_back(static_cast<char>(c));
            settings.lines.push_back(line);
        }
    }

    // The picture: as wide as the longest line (at least one pixel), one glyph
    // height a line.
    int64_t width = 1;
    for (const std::string& line : settings.lines) width = std::max(width, line_advance(s, line));
    const int64_t height = static_cast<int64_t>(settings.lines.size()) * s.glyph_height;
    check_size(width, height, settings.zoom);

    // How the glyphs are drawn. An anti-aliased sheet (coverage in its alpha
    // bytes) is blended over the background; any other draws as fontsheet-view
    // draws it. With --color the alpha is the coverage of that colour; a sheet
    // that counts as opaque (no alpha at all), or --no-blend, draws it at full
    // strength.
    const sheet::AlphaUse alpha = sheet::alpha_use(s);
    PutMode mode = PutMode::Transparent;
    PutHandler handler = put_transparent;
    if (settings.tint) {
        if (settings.no_blend || !alpha.any_alpha) sheet::make_opaque(&s);
        mode = PutMode::Tint;
        handler = put_tint;
    } else if (alpha.coverage && !settings.no_blend) {
        mode = PutMode::Blend;
        handler = put_blend;
    }

    Image picture = image_create(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                 background, 32, 0);
    if (!picture) cli::fail("out of memory for the picture");
    for (size_t k = 0; k < settings.lines.size(); ++k) {
        const float y = static_cast<float>(static_cast<int64_t>(k) * s.glyph_height);
        if (draw_string(picture, 0.0f, y, ABSOLUTE_POINT, &settings.lines[k], settings.color,
                        s.image, static_cast<int32_t>(mode), handler, nullptr, nullptr) != 0)
            cli::fail("drawing line %lld failed", static_cast<long long>(k + 1));
    }
    sheet::release(&s);
    return picture;
}

// Draws the lines with an atlas: each at x 0, one every lineHeight, with the
// atlas's kerning. Returns the picture, sized to the text.
Image draw_with_atlas(Settings* settings, uint32_t background) {
    AtlasFont atlas;
    std::string error;
    // An atlas names its pages relative to its own folder (for standard
    // input: the current folder).
    if (!atlas_load(settings->font_file, &atlas, &error, cli::is_standard_stream(settings->font_path) ? "." : ""))
        cli::fail("%s", error.c_str());
    if (!settings->lines_given) {
        std::string line;
        for (size_t i = 0; i < atlas.ids.size(); ++i) {
            if (atlas.ids[i] == '\n') continue;
            utf8_append(&line, atlas.ids[i]);
            if ((i + 1) % CODES_PER_LINE == 0) settings->lines.push_back(line), line.clear();
        }
        if (!line.empty() || settings->lines.empty()) settings->lines.push_back(line);
    }
    int64_t width = 1;
    for (const std::string& line : settings->lines) width = std::max(width, atlas_text_width(atlas, line));
    const int64_t line_height = std::max(1, atlas.font.line_height);
    const int64_t height = static_cast<int64_t>(settings->lines.size()) * line_height;
    check_size(width, height, settings->zoom);
    Image picture = image_create(static_cast<int32_t>(width), static_cast<int32_t>(height), background, 32, 0);
    if (!picture) cli::fail("out of memory for the picture");
    // As with sheets: a one-bit atlas (or --no-blend) draws at full
    // strength, an anti-aliased one blends its coverage over the background,
    // --color draws that colour with the coverage.
    PutMode mode = PutMode::Transparent;
    PutHandler handler = put_transparent;
    if (settings->tint) {
        mode = PutMode::Tint;
        handler = put_tint;
    } else if (!settings->no_blend && !atlas_is_mono(atlas)) {
        mode = PutMode::Blend;
        handler = put_blend;
    }
    for (size_t k = 0; k < settings->lines.size(); ++k) {
        // A line is one line: '\n' inside it is a character like any other.
        std::string line = settings->lines[k];
        std::replace(line.begin(), line.end(), '\n', ' ');
        if (atlas_draw_text(picture, 0, static_cast<int32_t>(static_cast<int64_t>(k) * line_height), atlas, line,
                            static_cast<int32_t>(mode), handler, static_cast<int32_t>(settings->color)) != 0)
            cli::fail("drawing line %lld failed", static_cast<long long>(k + 1));
    }
    atlas_release(&atlas);
    return picture;
}

}  // namespace

int main(int argc, char** argv) {
    cli::start(&PROGRAM, &argc, &argv);
    Settings settings = parse_arguments(argc, argv);

    // The outputs are checked (and their temporaries made) before any work.
    cli::OutputSet outputs;
    std::string reason;
    cli::outputs_input(&outputs, settings.font_path);
    const size_t png_output = settings.png_path.empty() ? 0 : cli::outputs_add(&outputs, settings.png_path);
    const size_t bmp_output =
        settings.bmp_path.empty() ? 0 : cli::outputs_add(&outputs, settings.bmp_path, ".bmp");
    if (!cli::outputs_prepare(&outputs, &reason)) cli::fail("%s", reason.c_str());

    if (!cli::input_file(settings.font_path, sheet::MAX_FILE_BYTES, &settings.font_file, &reason))
        cli::fail("%s", reason.c_str());
    if (!sheet::open_offscreen()) cli::fail("cannot set up the drawing screen");
    const uint32_t background = 0xFF000000u | settings.background;
    Image picture = nullptr;
    if (looks_like_descriptor(settings.font_file)) picture = draw_with_atlas(&settings, background);
    else picture = draw_with_sheet(&settings, background);
    int32_t width = 0, height = 0;
    image_info(picture, &width, &height, nullptr, nullptr, nullptr, nullptr);
    const int32_t zoom = settings.zoom;
    Image shown = image_create(width * zoom, height * zoom, background, 32, 0);
    if (!shown) cli::fail("out of memory for the picture");
    enlarge(picture, shown, settings.zoom);
    image_destroy(picture);
    const int64_t width64 = width, height64 = height;
    if (!settings.png_path.empty() || !settings.bmp_path.empty()) {
        if (!settings.png_path.empty()) write_png(&outputs, png_output, shown);
        if (!settings.bmp_path.empty()) write_bmp(&outputs, bmp_output, shown);
        image_destroy(shown);
        if (!cli::outputs_commit(&outputs, &reason)) cli::fail("%s", reason.c_str());
        runtime_end(cli::EXIT_OK);
    }

    if (!settings.driver.empty() && !platform_setenv("REZAV", settings.driver.c_str()))
        cli::fail("cannot pass the driver name on");
    const int32_t flags = settings.opengl ? SCREEN_REQUEST_OPENGL : 0;
    if (screen_res(static_cast<int32_t>(width64 * zoom), static_cast<int32_t>(height64 * zoom), 32, 1,
                   flags, 0) != 0)
        cli::fail("no window driver could open a %lld x %lld %swindow (%s); --png or --bmp draw "
                  "without one",
                  static_cast<long long>(width64 * zoom), static_cast<long long>(height64 * zoom),
                  settings.opengl ? "OpenGL " : "", screen_driver_report().c_str());
    if (settings.verbose) cli::error("window driver %s", screen_driver_name());
    image_put(nullptr, 0.0f, 0.0f, shown, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0,
              static_cast<int32_t>(PutMode::Copy), put_copy, -1, nullptr, nullptr);
    image_destroy(shown);
    // The Null driver shows nothing, so there is nothing to wait for.
    if (current_screen->driver != &null_driver) sleep_wait(-1);
    runtime_end(cli::EXIT_OK);
}
