// fontsheet-atlas: packed, kerned bitmap-font atlases for game engines.
//
//   fontsheet-atlas [options] FONT OUTPUT.fnt
//   fontsheet-atlas [options] --out-dir DIR FONT...
//
// Takes any Unicode characters of a font (or of a font sheet, through its
// code page), cuts each glyph to its ink box, packs the boxes into
// power-of-two pages and writes a BMFont descriptor (text, XML, binary or
// JSON) with the font's metrics and kerning, and the pages as PNG files
// NAME_0.png, NAME_1.png, ... beside it. The packing and the descriptor forms
// live in fonts/; this file reads the inputs and writes the outputs.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fonts/atlas/atlas_pack.h"
#include "fonts/bmfont/bmfont.h"
#include "fonts/read/font.h"
#include "fonts/read/font_face.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "tools/common/batch.h"
#include "tools/common/cli.h"
#include "tools/common/face_options.h"
#include "tools/common/png.h"
#include "tools/common/sheet.h"

namespace {

const std::string HELP = std::string(face_options::HELP) +
    "  --sdf SPREAD       a signed distance field of SPREAD pixels (2-32) in the alpha\n"
    "                     channel instead of coverage (FreeType's SDF renderer)\n"
    "  --no-kerning       leave the kerning pairs out\n"
    "  --chars LIST       characters: 32-126,0xA0-0xFF,U+0400-U+04FF,... (default 32-126)\n"
    "  --chars-file FILE  also every character of a UTF-8 text file\n"
    "  --padding N        pixels inside each glyph's box on every side, 0-64 (default 0)\n"
    "  --spacing N        pixels between boxes, 0-64 (default 1)\n"
    "  --max-page N       the largest page side, a power of two up to 16384 (default 4096)\n"
    "  --page WxH         every page of this size\n"
    "  --format FORM      text (default), xml, binary or json\n"
    "  --color RRGGBB     ink colour of the pages (default FFFFFF)\n"
    "  --codepage CP      a font sheet's codes: cp437 (default) or latin1\n"
    "  --base N           the baseline, N rows below the line top (default: the font's)\n"
    "  --line-height N    the distance between lines (default: the font's)\n"
    "  --out-dir DIR      one atlas per FONT in DIR, named after the font\n";

const cli::Program PROGRAM = {
    "fontsheet-atlas",
    "[options] FONT OUTPUT.fnt\n       fontsheet-atlas [options] --out-dir DIR FONT...",
    "Packs the glyphs of a font (or of a font sheet) into power-of-two pages and writes a\n"
    "BMFont descriptor with the font's metrics and kerning, and the pages as PNG files.",
    HELP.c_str(),
};

enum OptionId {
    CHARS, CHARS_FILE, PADDING, SPACING, MAX_PAGE, PAGE, FORMAT, COLOR, CODEPAGE, BASE, LINE_HEIGHT,
    OUT_DIR, SDF, NO_KERNING
};

const cli::Option OPTIONS[] = {
    {"chars", true, CHARS},         {"chars-file", true, CHARS_FILE}, {"padding", true, PADDING},
    {"spacing", true, SPACING},     {"max-page", true, MAX_PAGE},     {"page", true, PAGE},
    {"format", true, FORMAT},       {"color", true, COLOR},           {"codepage", true, CODEPAGE},
    {"base", true, BASE},           {"line-height", true, LINE_HEIGHT}, {"out-dir", true, OUT_DIR},
    {"sdf", true, SDF},             {"no-kerning", false, NO_KERNING},
};

// This program's options and the shared font options, as one table.
std::vector<cli::Option> all_options() {
    std::vector<cli::Option> all(face_options::OPTIONS, face_options::OPTIONS + face_options::COUNT);
    all.insert(all.end(), OPTIONS, OPTIONS + sizeof OPTIONS / sizeof OPTIONS[0]);
    return all;
}

constexpr size_t CHARS_FILE_MAX = 64u << 20;

struct Settings {
    FaceRequest request;
    bool kerning = true;
    std::vector<uint32_t> chars;
    AtlasOptions atlas;
    BmfForm form = BmfForm::Text;
    Codepage codepage = Codepage::Cp437;
    int32_t base = -1, line_height = -1;
    std::string out_dir;
    std::vector<std::string> positional;
};

struct Job {
    std::string font;
    std::string descriptor;  // OUTPUT.fnt
    std::string file;        // what is read: the font, or a copy of standard input
};

// What a font gives the atlas: its glyphs for the characters it has, its
// metrics and its kerning pairs.
struct Source {
    std::vector<AtlasGlyph> glyphs;
    std::vector<uint32_t> missing;
    AtlasMetrics metrics;
    std::vector<BmfKerning> kernings;
    std::string kerning_note;  // a warning when pairs were left out
};

bool read_whole(const std::string& path, size_t limit, std::string* out, std::string* error) {
    std::FILE* f = platform_fopen(path, "rb");
    if (!f) {
        *error = "cannot open '" + path + "'";
        return false;
    }
    out->clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (out->size() + n > limit) {
            std::fclose(f);
            *error = "'" + path + "' is larger than " + std::to_string(limit >> 20) + " MB";
            return false;
        }
        out->append(buffer, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) *error = "cannot read '" + path + "'";
    return !failed;
}

// Whether the file is a bitmap (a font sheet); *error when it cannot be opened.
bool is_sheet(const std::string& path, std::string* error) {
    std::FILE* f = platform_fopen(path, "rb");
    if (!f) {
        *error = "cannot open '" + path + "'";
        return false;
    }
    char magic[2] = {0, 0};
    const bool bm = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'B' && magic[1] == 'M';
    std::fclose(f);
    return bm;
}

// Serialises the runtime's image operations (loading a sheet): their state
// (drawing context, error number) is process-wide, and fonts are read on
// several threads at once.
std::mutex runtime_lock;

// A font sheet: each code of its range with a width above 0 is the glyph of
// the character the code page gives it, its cell one line high with the
// baseline at the bottom (a sheet does not record its own), coverage from the
// pixels (mask colour none, others their alpha, or full when the sheet leaves
// every alpha at 0).
bool read_sheet(const std::string& path, const std::string& name, const Settings& settings, Source* out,
                std::string* error) {
    std::lock_guard<std::mutex> hold(runtime_lock);
    // The image operations need an open screen (the Null driver's, in
    // memory); opened for the first sheet, since fonts need none.
    if (!sheet::open_offscreen()) {
        *error = "cannot set up the image runtime";
        return false;
    }
    sheet::SheetFile s;
    if (!sheet::load(path, &s, error)) return false;
    if (!s.usable) {
        *error = "'" + path + "' is not a usable font sheet: " + s.unusable_reason;
        sheet::release(&s);
        return false;
    }
    const bool alpha = sheet::alpha_use(s).any_alpha;
    std::map<uint32_t, int32_t> code_of;  // the first code of each character
    for (int32_t c = s.first; c <= s.last; ++c)
        if (s.width_of(c) > 0) code_of.emplace(codepage_char(settings.codepage, c), c);
    for (uint32_t ch : settings.chars) {
        const auto found = code_of.find(ch);
        if (found == code_of.end()) {
            out->missing.push_back(ch);
            continue;
        }
        const int32_t code = found->second;
        AtlasGlyph g;
        g.ch = ch;
        const int32_t w = s.width_of(code), h = s.glyph_height;
        const int64_t x0 = s.glyph_x[static_cast<size_t>(code - s.first)];
        g.glyph.advance = w;
        g.glyph.left = 0;
        g.glyph.top = -h;
        g.glyph.width = w;
        g.glyph.height = h;
        g.glyph.coverage.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t p = s.glyph_pixel(x0 + x, y);
                g.glyph.coverage[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                    (p & 0xFFFFFF) == 0xFF00FF ? 0 : alpha ? static_cast<uint8_t>(p >> 24) : 0xFF;
            }
        atlas_trim(&g.glyph);
        out->glyphs.push_back(std::move(g));
    }
    out->metrics.face = cli::fs_name(cli::fs_path(name).stem());
    out->metrics.size = s.glyph_height;
    out->metrics.line_height = s.glyph_height;
    out->metrics.base = s.glyph_height;
    out->metrics.smooth = false;
    sheet::release(&s);
    return true;
}

// Any font the face API opens: each character the font has, rendered as the
// request says; the metrics at the size; the kerning pairs of the characters.
bool read_face(const std::string& path, const std::string& name, const Settings& settings, Source* out,
               std::string* error) {
    FontFace* face = font_face_open_file(path, settings.request, error);
    if (!face) return false;
    const FaceMetrics m = font_face_metrics(face);  // a copy: used after the face is closed
    std::vector<uint32_t> present;
    bool ok = true;
    for (uint32_t ch : settings.chars) {
        if (!font_face_has_char(face, ch)) {
            out->missing.push_back(ch);
            continue;
        }
        AtlasGlyph g;
        g.ch = ch;
        if (!font_face_glyph(face, ch, &g.glyph, error)) {
            *error = atlas_char_name(ch) + ": " + *error;
            ok = false;
            break;
        }
        atlas_trim(&g.glyph);
        out->glyphs.push_back(std::move(g));
        present.push_back(ch);
    }
    size_t unkerned = 0;
    if (ok && settings.kerning) ok = atlas_kernings(face, present, &out->kernings, error, &unkerned);
    if (unkerned)
        out->kerning_note = std::to_string(unkerned) + " characters the kerning covers are left out of the pairs (at most " +
                            std::to_string(ATLAS_KERNING_CHARS_MAX) + " are paired)";
    font_face_close(face);
    if (!ok) return false;
    std::filesystem::path stem = cli::fs_path(name).filename();
    if (stem.extension() == ".gz" || stem.extension() == ".GZ") stem = stem.stem();
    out->metrics.face = cli::fs_name(stem.stem());
    out->metrics.size = settings.request.size_given || !m.bitmap ? settings.request.size : m.ascender + m.descender;
    out->metrics.line_height = m.ascender + m.descender + m.line_gap;
    out->metrics.base = m.ascender;
    out->metrics.smooth = !m.bitmap && !settings.request.mono;
    out->metrics.distance_range = settings.request.sdf_spread * 2;
    return true;
}

bool read_source(const Job& job, const Settings& settings, Source* out, std::string* error) {
    if (is_sheet(job.file, error)) {
        if (settings.request.sdf_spread > 0) {
            *error = "--sdf needs an outline font, not a font sheet";
            return false;
        }
        return read_sheet(job.file, job.font, settings, out, error);
    }
    if (!error->empty()) return false;
    return read_face(job.file, job.font, settings, out, error);
}

// Page file names: NAME_0.png, NAME_1.png, ...; from eleven pages on the
// numbers have one width (NAME_00.png ...), as the binary form needs names of
// one length.
std::vector<std::string> page_names(const std::string& stem, size_t count) {
    const size_t digits = std::to_string(count > 0 ? count - 1 : 0).size();
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        names.push_back(stem + "_" + std::string(digits - n.size(), '0') + n + ".png");
    }
    return names;
}

// Reads one font and writes its atlas: the pages and the descriptor appear
// together or not at all.
bool make_atlas(const Job& job, const Settings& settings, std::string* report, std::string* warning,
                std::string* error, bool* output_failed) {
    Source source;
    if (!read_source(job, settings, &source, error)) return false;
    if (!source.missing.empty())
        *warning = "the font has no glyph for " + std::to_string(source.missing.size()) + " character" +
                   (source.missing.size() > 1 ? "s" : "") + ", left out: " + atlas_char_runs(source.missing);
    if (!source.kerning_note.empty()) *warning += (warning->empty() ? "" : "; ") + source.kerning_note;
    if (settings.base >= 0) source.metrics.base = settings.base;
    if (settings.line_height >= 0) source.metrics.line_height = settings.line_height;

    AtlasResult atlas;
    if (!atlas_build(source.glyphs, source.kernings, source.metrics, settings.atlas, &atlas, error)) return false;

    // The pages lie beside the descriptor (for standard output: in the
    // current folder), named after it.
    const bool to_stdout = cli::is_standard_stream(job.descriptor);
    const std::filesystem::path descriptor = cli::fs_path(to_stdout ? "atlas.fnt" : job.descriptor);
    const std::vector<std::string> names = page_names(cli::fs_name(descriptor.stem()), atlas.pages.size());
    atlas.font.pages = names;
    std::string bytes;
    if (!bmfont_write(atlas.font, settings.form, &bytes, error)) return false;

    cli::OutputSet outputs;
    cli::outputs_input(&outputs, job.font);
    std::vector<std::string> page_paths;
    for (const std::string& name : names) {
        page_paths.push_back(cli::fs_name(descriptor.parent_path() / cli::fs_path(name)));
        cli::outputs_add(&outputs, page_paths.back());
    }
    const size_t descriptor_output = cli::outputs_add(&outputs, job.descriptor);
    *output_failed = true;
    if (!cli::outputs_prepare(&outputs, error)) return false;
    for (size_t i = 0; i < atlas.pages.size(); ++i) {
        const AtlasPage& p = atlas.pages[i];
        errno = 0;
        if (!png::write(cli::output_file(outputs, i), p.width, p.height, 4, p.rgba.data(), p.width * 4)) {
            *error = errno ? cli::file_error(page_paths[i]) : "'" + page_paths[i] + "': cannot write the page";
            cli::outputs_discard(&outputs);
            return false;
        }
    }
    if (!cli::output_write(outputs, descriptor_output, bytes, error) || !cli::outputs_commit(&outputs, error)) {
        cli::outputs_discard(&outputs);
        return false;
    }
    *output_failed = false;
    *report = "wrote " + job.descriptor + ": " + std::to_string(source.glyphs.size()) + " characters, " +
              std::to_string(atlas.pages.size()) + " page" + (atlas.pages.size() > 1 ? "s" : "") + " of " +
              std::to_string(atlas.font.scale_w) + " x " + std::to_string(atlas.font.scale_h) + ", " +
              std::to_string(atlas.font.kernings.size()) + " kerning pairs, line height " +
              std::to_string(atlas.font.line_height) + ", base " + std::to_string(atlas.font.base);
    return true;
}

// The atlas's name for a font file: its name without ".gz" and its extension.
std::string atlas_name(const std::string& font) {
    std::filesystem::path name = cli::fs_path(font).filename();
    if (name.extension() == ".gz" || name.extension() == ".GZ") name = name.stem();
    return cli::fs_name(name.stem()) + ".fnt";
}

Settings parse_arguments(int argc, char** argv) {
    Settings s;
    bool chars_given = false;
    const std::vector<cli::Option> options = all_options();
    cli::Parser parser;
    cli::parser_start(&parser, argc, argv, options.data(), options.size());
    for (int id; (id = cli::next(&parser)) != cli::ARG_END;) {
        if (face_options::take(id, parser, &s.request)) continue;
        const std::string value = parser.value ? parser.value : "";
        std::string error;
        switch (id) {
        case cli::ARG_POSITIONAL: s.positional.push_back(value); break;
        case CHARS:
            if (!atlas_parse_chars(value, &s.chars, &error)) cli::usage_error("--chars: %s", error.c_str());
            chars_given = true;
            break;
        case CHARS_FILE: {
            std::string text;
            std::string file;
            if (!cli::input_file(value, CHARS_FILE_MAX, &file, &error) ||
                !read_whole(file, CHARS_FILE_MAX, &text, &error))
                cli::fail("%s", error.c_str());
            if (!atlas_text_chars(text, &s.chars, &error)) cli::fail("'%s': %s", value.c_str(), error.c_str());
            chars_given = true;
            break;
        }
        case PADDING: s.atlas.padding = static_cast<int32_t>(cli::int_value(parser, 0, 64)); break;
        case SPACING: s.atlas.spacing = static_cast<int32_t>(cli::int_value(parser, 0, 64)); break;
        case MAX_PAGE: {
            const int64_t n = cli::int_value(parser, 1, ATLAS_PAGE_MAX);
            if (n & (n - 1)) cli::usage_error("--max-page wants a power of two, not '%s'", parser.value);
            s.atlas.max_page = static_cast<int32_t>(n);
            break;
        }
        case PAGE: {
            const size_t x = value.find_first_of("xX");
            int64_t w = 0, h = 0;
            if (x == std::string::npos || !cli::parse_int(value.substr(0, x).c_str(), 1, ATLAS_PAGE_MAX, &w) ||
                !cli::parse_int(value.substr(x + 1).c_str(), 1, ATLAS_PAGE_MAX, &h))
                cli::usage_error("--page wants WxH, each 1 to %d, not '%s'", ATLAS_PAGE_MAX, parser.value);
            s.atlas.page_width = static_cast<int32_t>(w);
            s.atlas.page_height = static_cast<int32_t>(h);
            break;
        }
        case FORMAT:
            if (!bmfont_form_from_name(value, &s.form))
                cli::usage_error("unknown format '%s' (text, xml, binary or json)", parser.value);
            break;
        case COLOR:
            if (!cli::parse_rgb(parser.value, &s.atlas.ink))
                cli::usage_error("--color wants six hexadecimal digits RRGGBB, not '%s'", parser.value);
            break;
        case CODEPAGE:
            if (value == "cp437") s.codepage = Codepage::Cp437;
            else if (value == "latin1") s.codepage = Codepage::Latin1;
            else cli::usage_error("--codepage is cp437 or latin1, not '%s'", parser.value);
            break;
        case BASE: s.base = static_cast<int32_t>(cli::int_value(parser, 0, 32767)); break;
        case LINE_HEIGHT: s.line_height = static_cast<int32_t>(cli::int_value(parser, 1, 32767)); break;
        case SDF: s.request.sdf_spread = static_cast<int32_t>(cli::int_value(parser, 2, 32)); break;
        case NO_KERNING: s.kerning = false; break;
        case OUT_DIR:
            if (value.empty()) cli::usage_error("--out-dir needs a folder");
            s.out_dir = value;
            break;
        default: break;
        }
    }
    if (!chars_given) atlas_parse_chars("32-126", &s.chars, nullptr);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    cli::start(&PROGRAM, &argc, &argv);
    const Settings settings = parse_arguments(argc, argv);

    std::vector<batch::Job> jobs;
    if (settings.out_dir.empty()) {
        if (settings.positional.size() != 2)
            cli::usage_error("give one FONT and one OUTPUT.fnt (or --out-dir DIR FONT...)");
        if (settings.positional[1].empty()) cli::usage_error("empty output name");
        std::string file, error;
        if (!cli::input_file(settings.positional[0], FONT_FILE_MAX, &file, &error)) cli::fail("%s", error.c_str());
        jobs.push_back({settings.positional[0], settings.positional[1], file});
    } else {
        if (settings.positional.empty()) cli::usage_error("--out-dir needs at least one FONT");
        std::error_code ec;
        if (!std::filesystem::is_directory(cli::fs_path(settings.out_dir), ec))
            cli::fail("'%s' is not a folder", settings.out_dir.c_str());
        for (const std::string& font : settings.positional) {
            if (cli::is_standard_stream(font)) cli::usage_error("standard input has no name for --out-dir");
            jobs.push_back({font, cli::fs_name(cli::fs_path(settings.out_dir) / cli::fs_path(atlas_name(font))), font});
        }
    }
    // Fonts of the same atlas name: the first is tried, the later ones are
    // refused.
    batch::Rules rules;
    rules.name_left_after_failure = false;
    rules.name_taken = [](const batch::Job& job, const std::string&) {
        return "another font has the same name; its atlas " + job.output + " is written once";
    };
    rules.print_reports = true;
    rules.many = !settings.out_dir.empty();
    std::vector<batch::Result> results;
    const size_t failed = batch::run(jobs, rules, [&](const batch::Job& job, batch::Result* r) {
        r->ok = make_atlas({job.font, job.output, job.file}, settings, &r->report, &r->warning, &r->error,
                           &r->output_failed);
        if (cli::is_standard_stream(job.output)) r->report.clear();
    }, &results);
    runtime_end(failed ? cli::EXIT_FAILURE_CODE : cli::EXIT_OK);
}
