// One font face, character by character: a font file opened through FreeType
// (TrueType, OpenType CFF/CFF2, collections, variable fonts, bitmap-only
// OpenType and embedded strikes, PCF, BDF, Type 1, WOFF) or, for PSF, the
// project's own reader, with a size, face, axes and rendering mode applied,
// and its glyphs rendered one at a time. (Sheets read BDF with the project's
// reader instead, for its default-glyph rule; see README.)
//
// A face belongs to one thread at a time (each has its own FreeType library
// instance); different faces may be used on different threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fonts/read/font_glyph.h"

enum class Hinting : int32_t { None = 0, Light = 1, Full = 2 };

struct FaceAxis {
    std::string tag;   // four characters, e.g. "wght"
    double value = 0;  // in the axis's own units (--axis TAG=VALUE)
};

struct FaceRequest {
    // Outline fonts: the pixel size, ascender - descender = size. Bitmap fonts
    // and strikes: chooses the strike (size_given false: the one nearest 16).
    int32_t size = 16;
    bool size_given = false;
    int32_t face = 0;               // face of a collection (--face N)
    std::vector<FaceAxis> axes;     // variable fonts (--axis TAG=VALUE, repeatable)
    Hinting hinting = Hinting::Light;
    bool mono = false;              // FreeType's monochrome rendering (FT_LOAD_TARGET_MONO)
    int32_t sdf_spread = 0;         // > 0: FreeType's SDF renderer, distances in Glyph::coverage
};

struct FontFace;  // opaque: the FreeType face with the request applied

struct FaceMetrics {
    FontFormat format = FontFormat::Unknown;
    bool bitmap = false;        // exact pixels: a bitmap font or strike
    int32_t ascender = 0;       // rows above the baseline at the size
    int32_t descender = 0;      // rows below the baseline (>= 0)
    int32_t line_gap = 0;       // extra rows between lines (>= 0)
    int32_t faces = 1;          // faces in the file
    // Added beside the above: the face's character codes are Unicode (false:
    // a bitmap font in its own encoding, codes looked up as they are).
    bool unicode = true;
    int32_t units_per_em = 0;   // outline fonts; 0 for bitmap fonts
};

// data: the whole font file, gzip already undone; the face keeps it. On failure
// returns nullptr and sets *error to a sentence naming what is wrong.
FontFace* font_face_open(std::vector<uint8_t> data, const FaceRequest& request, std::string* error);
// The same for bytes the caller keeps, unchanged, until the face is closed;
// `release`, when given, is called with `release_context` once it is closed
// (also when it could not be opened).
FontFace* font_face_open_memory(const uint8_t* data, size_t size, const FaceRequest& request, std::string* error,
                                void (*release)(void*) = nullptr, void* release_context = nullptr);
void font_face_close(FontFace* face);
const FaceMetrics& font_face_metrics(const FontFace* face);
// Unicode (or the font's own encoding for non-Unicode bitmap fonts).
bool font_face_has_char(const FontFace* face, uint32_t ch);
// The glyph of a character rendered per the request; a missing character gives
// the default glyph (glyph 0; PSF: the glyph of U+FFFD, else '?', else 0). False with *error for a glyph that cannot be
// loaded or is far larger than any sheet.
bool font_face_glyph(FontFace* face, uint32_t ch, Glyph* out, std::string* error);
// The FT_Face behind it (for HarfBuzz); nullptr for PSF.
void* font_face_ft(FontFace* face);

// Beside the above, for the sheet reader: the glyph index a character maps to
// (FreeType: 0 is the default glyph; PSF: the glyph number, the default glyph's
// for a missing character), the same by index, and a glyph's advance in font
// units (0 for bitmap fonts) which tells a monospace font.
uint32_t font_face_glyph_index(const FontFace* face, uint32_t ch);
bool font_face_glyph_by_index(FontFace* face, uint32_t index, Glyph* out, std::string* error);
int32_t font_face_design_advance(FontFace* face, uint32_t index);
// The exact FreeType calls a request uses: load flags (FT_LOAD_*) and render
// mode (FT_RENDER_MODE_*), as documented for --hinting and --mono.
int32_t font_face_load_flags(const FaceRequest& request, bool bitmap);
int32_t font_face_render_mode(const FaceRequest& request);
