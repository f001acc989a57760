// Font input: readers that turn a font file (TrueType/OpenType outlines, BDF,
// PSF1/PSF2, any of them gzip-compressed) into an in-memory glyph set. Formats
// are told apart by content, never by file name. (fonts/sheet/font_sheet.h
// lays a glyph set out as a sheet or strip.)
//
// Everything here is free of runtime state, so several threads may read fonts
// at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/read/font_face.h"

enum class Codepage : int32_t { Cp437 = 0, Latin1 = 1 };

constexpr int32_t FONT_CODES = 256;
constexpr uint32_t FONT_NO_CHAR = 0xFFFFFFFFu;   // a code with no Unicode character

// What the caller wants from a font: the code range and code page here, the
// size, face, axes and rendering in `render` (see fonts/read/font_face.h).
struct FontRequest {
    int32_t first = 32, last = 127;  // code range, 0 <= first <= last <= 255
    Codepage codepage = Codepage::Cp437;
    FaceRequest render;
};

struct GlyphSet {
    FontFormat format = FontFormat::Unknown;
    bool bitmap = false;       // coverage is only 0 or 255, from a bitmap font
    int32_t ascent = 0;        // rows above the baseline, nominal
    int32_t descent = 0;       // rows below the baseline, nominal
    int32_t first = 0, last = -1;
    Glyph glyphs[FONT_CODES];  // entries first..last are filled
    std::vector<int32_t> missing;          // codes that got the default glyph
    std::string default_glyph;             // what stands in for them, e.g. "glyph 0 (.notdef)"
    // Outline fonts whose glyphs of the range all have one advance in font
    // units: the layout gives every cell one width (see font_layout).
    bool monospace = false;
};

// The Unicode character a code stands for in a code page (FONT_NO_CHAR: none).
uint32_t codepage_char(Codepage codepage, int32_t code);

// Reads a font held in memory (already decompressed). On failure returns false
// and sets *error to a sentence that names what is wrong.
bool font_read_memory(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                      std::string* error);
// The bytes of a font file (at most FONT_FILE_MAX), gunzipped when it starts
// with the gzip signature.
bool font_file_bytes(const std::string& path, std::vector<uint8_t>* out, std::string* error);
// The face (fonts/read/font_face.h) of a font file by name, gunzipped when it
// starts with the gzip signature; a plain file is mapped rather than read.
FontFace* font_face_open_file(const std::string& path, const FaceRequest& request, std::string* error);
// Reads a font file, gunzipping it when it starts with the gzip signature.
bool font_read_file(const std::string& path, const FontRequest& request, GlyphSet* out,
                    std::string* error);

// The readers behind font_read_memory, one per engine: FreeType for every
// format it reads (fonts/read/font_face.h), the project's own BDF and PSF readers.
bool font_read_freetype(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                        std::string* error);
bool font_read_bdf(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                   std::string* error);
bool font_read_psf(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                   std::string* error);

// gzip (RFC 1952, one or more members) into *out, at most `limit` bytes.
bool font_gunzip(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out,
                 std::string* error);
bool font_is_gzip(const uint8_t* data, size_t size);
