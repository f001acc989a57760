// The glyph set of a font FreeType reads: each code of the range looked up
// through a face (fonts/read/font_face.h) by the character it stands for in the
// code page (a font in its own encoding by the code itself), each glyph
// rendered once however many codes fall back to it.
#include "fonts/read/font.h"
#include "fonts/read/font_face.h"

namespace {

struct FaceCloser {
    FontFace* face;
    ~FaceCloser() { font_face_close(face); }
};

}  // namespace

bool font_read_freetype(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                        std::string* error) {
    // The face lives only in this call: it reads the caller's bytes in place.
    FontFace* face = font_face_open_memory(data, size, request.render, error);
    if (!face) return false;
    FaceCloser closer{face};
    const FaceMetrics& m = font_face_metrics(face);
    out->format = m.format;
    out->bitmap = m.bitmap;
    out->ascent = m.ascender;
    out->descent = m.descender;
    out->first = request.first;
    out->last = request.last;
    out->default_glyph = "glyph 0, .notdef";

    uint32_t index_of[FONT_CODES] = {};
    for (int32_t code = request.first; code <= request.last; ++code) {
        const uint32_t c = m.unicode ? codepage_char(request.codepage, code) : static_cast<uint32_t>(code);
        const uint32_t g = c == FONT_NO_CHAR ? 0 : font_face_glyph_index(face, c);
        if (g == 0) out->missing.push_back(code);
        index_of[code] = g;
    }
    // One advance in font units for every glyph of the range: a monospace font.
    if (!m.bitmap) {
        const int32_t first_advance = font_face_design_advance(face, index_of[request.first]);
        out->monospace = first_advance > 0;
        for (int32_t code = request.first; code <= request.last && out->monospace; ++code)
            out->monospace = font_face_design_advance(face, index_of[code]) == first_advance;
    }
    for (int32_t code = request.first; code <= request.last; ++code) {
        int32_t earlier = request.first;
        while (earlier < code && index_of[earlier] != index_of[code]) ++earlier;
        if (earlier < code) {
            out->glyphs[code] = out->glyphs[earlier];
            continue;
        }
        Glyph& g = out->glyphs[code];
        if (!font_face_glyph_by_index(face, index_of[code], &g, error)) {
            *error += " (code " + std::to_string(code) + ")";
            return false;
        }
        // Ink no sheet can hold fails now rather than after the whole range.
        if (g.width > FONT_GLYPH_WIDTH_MAX || g.height > FONT_HEIGHT_MAX) {
            *error = "glyph " + std::to_string(index_of[code]) + " (code " + std::to_string(code) + ") has ink " +
                     std::to_string(g.width) + " x " + std::to_string(g.height) +
                     " pixels at this size; a sheet holds at most " + std::to_string(FONT_GLYPH_WIDTH_MAX) +
                     " x " + std::to_string(FONT_HEIGHT_MAX);
            return false;
        }
    }
    return true;
}
