#include "tools/common/face_options.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "fonts/read/font.h"

namespace face_options {
namespace {

enum { SIZE = FIRST_ID, FACE, AXIS, HINTING, MONO };

// --axis TAG=VALUE: four printable characters, a number.
bool parse_axis(const char* text, FaceAxis* out) {
    const std::string t = text;
    const size_t eq = t.find('=');
    if (eq != 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) return false;
    const std::string number = t.substr(5);
    if (number.empty() || number.size() > 32) return false;
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (*end != 0 || !std::isfinite(v)) return false;
    out->tag = t.substr(0, 4);
    out->value = v;
    return true;
}

}  // namespace

const cli::Option OPTIONS[COUNT] = {
    {"size", true, SIZE}, {"face", true, FACE}, {"axis", true, AXIS}, {"hinting", true, HINTING},
    {"mono", false, MONO}};

const char* const HELP =
    "  --size PX        pixel height of outline fonts (ascender - descender), 1-255\n"
    "                   (default 16); bitmap fonts: the strike of that height\n"
    "  --face N         face N of a collection (.ttc/.otc), default 0\n"
    "  --axis TAG=V     a variable font's axis, e.g. --axis wght=700 (repeatable)\n"
    "  --hinting MODE   none (FT_LOAD_NO_HINTING, FT_RENDER_MODE_NORMAL), light (default:\n"
    "                   FT_LOAD_TARGET_LIGHT, FT_RENDER_MODE_LIGHT) or full (FT_LOAD_TARGET_NORMAL,\n"
    "                   FT_RENDER_MODE_NORMAL); always with FT_LOAD_NO_BITMAP\n"
    "  --mono           FreeType's monochrome rendering: FT_LOAD_TARGET_MONO (full\n"
    "                   hinting; with --hinting none also FT_LOAD_NO_HINTING),\n"
    "                   FT_RENDER_MODE_MONO\n";

bool take(int id, const cli::Parser& parser, FaceRequest* request) {
    switch (id) {
    case SIZE:
        request->size = static_cast<int32_t>(cli::int_value(parser, 1, FONT_SIZE_MAX));
        request->size_given = true;
        return true;
    case FACE: request->face = static_cast<int32_t>(cli::int_value(parser, 0, 65535)); return true;
    case AXIS: {
        FaceAxis axis;
        if (!parse_axis(parser.value, &axis))
            cli::usage_error("--axis wants TAG=VALUE, a four-letter tag and a number (e.g. wght=700), not '%s'",
                             parser.value);
        request->axes.push_back(axis);
        return true;
    }
    case HINTING: {
        const std::string v = parser.value;
        if (v == "none") request->hinting = Hinting::None;
        else if (v == "light") request->hinting = Hinting::Light;
        else if (v == "full") request->hinting = Hinting::Full;
        else cli::usage_error("--hinting is none, light or full, not '%s'", parser.value);
        return true;
    }
    case MONO: request->mono = true; return true;
    default: return false;
    }
}

}  // namespace face_options
