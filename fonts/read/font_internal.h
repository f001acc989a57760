// Helpers the font readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/read/font_glyph.h"

// A glyph from rows of bits, most significant bit leftmost, each row
// `row_bytes` long (the caller has checked that height * row_bytes bytes exist).
Glyph bitmap_glyph(const uint8_t* rows, size_t row_bytes, int32_t width, int32_t height,
                   int32_t left, int32_t top, int32_t advance);

// Bitmap fonts have one size: a --size other than theirs is refused.
bool check_bitmap_size(bool size_given, int32_t size, int32_t height, std::string* error);

// PSF fonts behind the face API (fonts/read/font_face.h): the reader's own code.
struct PsfFace;
PsfFace* psf_face_open(std::vector<uint8_t> data, std::string* error);
void psf_face_close(PsfFace* face);
FontFormat psf_face_format(const PsfFace* face);
bool psf_face_unicode(const PsfFace* face);
int32_t psf_face_height(const PsfFace* face);
bool psf_face_has_char(const PsfFace* face, uint32_t ch);
// The glyph a character maps to: its glyph, else the default glyph.
uint32_t psf_face_glyph_index(const PsfFace* face, uint32_t ch);
bool psf_face_glyph(const PsfFace* face, uint32_t index, Glyph* out);
