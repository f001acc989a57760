// fontsheet-show [options] FONT.bmp [TEXT...]
//
// Draws text with a font sheet: each TEXT argument is one line (escapes \n,
// \t, \\ and \xNN give any byte); without TEXT, every code of the sheet's
// range in lines of 16. The lines are drawn with draw_string in transparent
// mode at x 0, one every glyph height, on a background, into a picture sized
// to the text, enlarged by pixel repetition. The picture is shown in a window
// (a key or the close box ends it) or, with --png or --bmp, written to a file
// without any window.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/bmp.h"
#include "gfx/image.h"
#include "gfx/screen.h"
#include "runtime/platform.h"
#include "runtime/runtime.h"
#include "tools/cli.h"
#include "tools/png.h"
#include "tools/sheet.h"

namespace {

const cli::Program PROGRAM{
    "fontsheet-show", "[options] FONT.bmp [TEXT...]",
    "Draw text with a font sheet in a window, or into a PNG or BMP file.\n"
    "Each TEXT is one line (escapes \\n, \\t, \\\\, \\xNN); without TEXT, every code of the sheet.\n"
    "The picture is at most 32767 pixels a side and 67108864 (2^26) pixels in all; FILE - is\n"
    "standard output, FONT.bmp - standard input.",
    "  --background RRGGBB  background colour (default 000000)\n"
    "  --zoom N             enlarge by pixel repetition, 1 to 16 (default 1)\n"
    "  --png FILE           write the picture as a PNG instead of showing it\n"
    "  --bmp FILE           write the picture as a 32-bit BMP instead of showing it\n"
    "  --driver NAME        window driver to try first (as REZAV does)\n"
    "  --opengl             ask for an OpenGL window\n"
    "  --verbose            say on standard error which window driver opened\n"};

enum { OPT_BACKGROUND, OPT_ZOOM, OPT_PNG, OPT_BMP, OPT_DRIVER, OPT_OPENGL, OPT_VERBOSE };
const cli::Option OPTIONS[] = {
    {"background", true, OPT_BACKGROUND}, {"zoom", true, OPT_ZOOM},     {"png", true, OPT_PNG},
    {"bmp", true, OPT_BMP},               {"driver", true, OPT_DRIVER}, {"opengl", false, OPT_OPENGL},
    {"verbose", false, OPT_VERBOSE}};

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
    int32_t zoom = 1;
    std::string png_path, bmp_path, driver;
    bool opengl = false, verbose = false;
    std::string font_path;
    std::vector<std::string> lines;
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
    int64_t x = 0;
    for (char ch : line) {
        const int32_t c = static_cast<uint8_t>(ch);
        x += s.in_range(c) ? s.width_of(c) : s.glyph_height;
    }
    return x;
}

// Copies the picture `zoom` times larger into `out` (which has that size),
// every pixel made opaque: the picture as a window shows it.
void enlarge(Image picture, Image out, int32_t zoom) {
    const ImageGeometry from = image_geometry(picture, 4);
    const ImageGeometry to = image_geometry(out, 4);
    for (int32_t y = 0; y < to.height; ++y) {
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

}  // namespace

int main(int argc, char** argv) {
    runtime_init(argc, argv);
    runtime_arguments(&argc, &argv);
    cli::set_program(&PROGRAM);
    Settings settings = parse_arguments(argc, argv);

    // The outputs are checked (and their temporaries made) before any work.
    cli::OutputSet outputs;
    std::string reason;
    cli::outputs_input(&outputs, settings.font_path);
    const size_t png_output = settings.png_path.empty() ? 0 : cli::outputs_add(&outputs, settings.png_path);
    const size_t bmp_output =
        settings.bmp_path.empty() ? 0 : cli::outputs_add(&outputs, settings.bmp_path, ".bmp");
    if (!cli::outputs_prepare(&outputs, &reason)) cli::fail("%s", reason.c_str());

    std::string font_file;
    if (!cli::input_file(settings.font_path, sheet::MAX_FILE_BYTES, &font_file, &reason))
        cli::fail("%s", reason.c_str());
    if (!sheet::open_offscreen()) cli::fail("cannot set up the drawing screen");
    sheet::SheetFile s;
    if (!sheet::load(font_file, &s, &reason, settings.font_path)) cli::fail("%s", reason.c_str());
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
    const int64_t zoom = settings.zoom;
    // Name the limit that the picture passes.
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

    const uint32_t background = 0xFF000000u | settings.background;
    Image picture = image_create(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                 background, 32, 0);
    Image shown = image_create(static_cast<int32_t>(width * zoom), static_cast<int32_t>(height * zoom),
                               background, 32, 0);
    if (!picture || !shown) cli::fail("out of memory for the picture");
    for (size_t k = 0; k < settings.lines.size(); ++k) {
        const float y = static_cast<float>(static_cast<int64_t>(k) * s.glyph_height);
        if (draw_string(picture, 0.0f, y, ABSOLUTE_POINT, &settings.lines[k], 0, s.image,
                        static_cast<int32_t>(PutMode::Transparent), put_transparent, nullptr,
                        nullptr) != 0)
            cli::fail("drawing line %lld failed", static_cast<long long>(k + 1));
    }
    enlarge(picture, shown, settings.zoom);
    image_destroy(picture);
    sheet::release(&s);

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
    if (screen_res(static_cast<int32_t>(width * zoom), static_cast<int32_t>(height * zoom), 32, 1,
                   flags, 0) != 0)
        cli::fail("no window driver could open a %lld x %lld %swindow (%s); --png or --bmp draw "
                  "without one",
                  static_cast<long long>(width * zoom), static_cast<long long>(height * zoom),
                  settings.opengl ? "OpenGL " : "", screen_driver_report().c_str());
    if (settings.verbose) cli::error("window driver %s", screen_driver_name());
    image_put(nullptr, 0.0f, 0.0f, shown, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0,
              static_cast<int32_t>(PutMode::Copy), put_copy, -1, nullptr, nullptr);
    image_destroy(shown);
    // The Null driver shows nothing, so there is nothing to wait for.
    if (current_screen->driver != &null_driver) sleep_wait(-1);
    runtime_end(cli::EXIT_OK);
}
