// PSF1 and PSF2 console fonts (Linux's setfont format), with or without their
// Unicode table.
//
// A font with a Unicode table is indexed by character: each code's character
// in the code page is looked up there, and a code the table does not list gets
// the default glyph: the one for U+FFFD, else the one for '?', else glyph 0, as
// the console does. A font without the table is indexed by code: code c is
// glyph c, and a code beyond the glyph count gets glyph 0.
#include <cstring>
#include <unordered_map>

#include "fonts/read/font.h"
#include "fonts/read/font_internal.h"
#include "runtime/size_math.h"

namespace {

constexpr uint32_t PSF1_MODE512 = 0x01;
constexpr uint32_t PSF1_MODEHASTAB = 0x02;
constexpr uint32_t PSF1_MODESEQ = 0x04;
constexpr uint32_t PSF2_HAS_UNICODE_TABLE = 0x01;
constexpr uint32_t PSF2_GLYPHS_MAX = 1u << 20;

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Psf {
    uint32_t glyphs = 0, width = 0, height = 0, row_bytes = 0, glyph_bytes = 0;
    size_t glyph_offset = 0, table_offset = 0;
    bool unicode = false;
};

// The characters wanted, each mapped to the first glyph that lists it (with
// `all`, every character of the table).
struct CharMap {
    std::unordered_map<uint32_t, uint32_t> glyph_of;
    bool all = false;
};

void note(CharMap* map, uint32_t c, uint32_t glyph) {
    if (map->all) {
        map->glyph_of.emplace(c, glyph);
        return;
    }
    auto it = map->glyph_of.find(c);
    if (it != map->glyph_of.end() && it->second == UINT32_MAX) it->second = glyph;
}

// PSF1 table: per glyph, 16-bit characters up to 0xFFFF; 0xFFFE starts sequences.
bool read_table1(const uint8_t* d, size_t size, const Psf& f, CharMap* map, std::string* error) {
    size_t p = f.table_offset;
    for (uint32_t g = 0; g < f.glyphs; ++g) {
        bool in_sequence = false;
        for (;;) {
            if (p + 2 > size) {
                *error = "the Unicode table is truncated";
                return false;
            }
            const uint32_t c = static_cast<uint32_t>(d[p] | d[p + 1] << 8);
            p += 2;
            if (c == 0xFFFF) break;
            if (c == 0xFFFE) in_sequence = true;
            else if (!in_sequence) note(map, c, g);
        }
    }
    return true;
}

// PSF2 table: per glyph, UTF-8 characters up to 0xFF; 0xFE starts sequences.
bool read_table2(const uint8_t* d, size_t size, const Psf& f, CharMap* map, std::string* error) {
    size_t p = f.table_offset;
    for (uint32_t g = 0; g < f.glyphs; ++g) {
        bool in_sequence = false;
        for (;;) {
            if (p >= size) {
                *error = "the Unicode table is truncated";
                return false;
            }
            const uint8_t b = d[p++];
            if (b == 0xFF) break;
            if (b == 0xFE) {
                in_sequence = true;
                continue;
            }
            uint32_t c;
            int32_t more;
            if (b < 0x80) c = b, more = 0;
            else if ((b & 0xE0) == 0xC0) c = b & 0x1Fu, more = 1;
            else if ((b & 0xF0) == 0xE0) c = b & 0x0Fu, more = 2;
            else if ((b & 0xF8) == 0xF0) c = b & 0x07u, more = 3;
            else {
                *error = "the Unicode table is not valid UTF-8";
                return false;
            }
            for (int32_t k = 0; k < more; ++k) {
                if (p >= size || (d[p] & 0xC0) != 0x80) {
                    *error = "the Unicode table is not valid UTF-8";
                    return false;
                }
                c = c << 6 | (d[p++] & 0x3Fu);
            }
            if (!in_sequence) note(map, c, g);
        }
    }
    return true;
}

bool read_header(const uint8_t* d, size_t size, Psf* f, bool* psf2, std::string* error) {
    if (size >= 4 && std::memcmp(d, "\x72\xB5\x4A\x86", 4) == 0) {
        *psf2 = true;
        if (size < 32) {
            *error = "the PSF2 header is truncated";
            return false;
        }
        const uint32_t header = le32(d + 8), flags = le32(d + 12);
        f->glyphs = le32(d + 16);
        f->glyph_bytes = le32(d + 20);
        f->height = le32(d + 24);
        f->width = le32(d + 28);
        if (header < 32 || header > size) {
            *error = "the PSF2 header size is invalid";
            return false;
        }
        f->glyph_offset = header;
        f->unicode = (flags & PSF2_HAS_UNICODE_TABLE) != 0;
        if (f->glyphs == 0 || f->glyphs > PSF2_GLYPHS_MAX) {
            *error = "the glyph count " + std::to_string(f->glyphs) + " is invalid";
            return false;
        }
    } else if (size >= 2 && d[0] == 0x36 && d[1] == 0x04) {
        *psf2 = false;
        if (size < 4) {
            *error = "the PSF1 header is truncated";
            return false;
        }
        f->glyphs = (d[2] & PSF1_MODE512) ? 512 : 256;
        f->unicode = (d[2] & (PSF1_MODEHASTAB | PSF1_MODESEQ)) != 0;
        f->width = 8;
        f->height = d[3];
        f->glyph_bytes = d[3];
        f->glyph_offset = 4;
    } else {
        *error = "not a PSF font";
        return false;
    }
    if (f->width == 0 || f->height == 0) {
        *error = "the glyph size is zero";
        return false;
    }
    if (f->width > static_cast<uint32_t>(FONT_GLYPH_WIDTH_MAX)) {
        *error = "the glyphs are " + std::to_string(f->width) + " pixels wide; the most a sheet holds is " +
                 std::to_string(FONT_GLYPH_WIDTH_MAX);
        return false;
    }
    if (f->height > static_cast<uint32_t>(FONT_HEIGHT_MAX)) {
        *error = "the glyphs are " + std::to_string(f->height) + " pixels high; the most is " +
                 std::to_string(FONT_HEIGHT_MAX);
        return false;
    }
    f->row_bytes = (f->width + 7) / 8;
    if (f->glyph_bytes != f->row_bytes * f->height) {
        *error = "the glyph size in bytes does not match the width and height";
        return false;
    }
    size_t end;
    if (!checked_mul_add(f->glyphs, f->glyph_bytes, f->glyph_offset, &end) || end > size) {
        *error = "the glyph data is truncated";
        return false;
    }
    f->table_offset = end;
    return true;
}

}  // namespace

bool font_read_psf(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                   std::string* error) {
    Psf f;
    bool psf2 = false;
    if (!read_header(data, size, &f, &psf2, error)) return false;
    const int32_t height = static_cast<int32_t>(f.height);
    const int32_t width = static_cast<int32_t>(f.width);
    if (!check_bitmap_size(request.render.size_given, request.render.size, height, error)) return false;

    uint32_t glyph_of[FONT_CODES] = {};
    if (f.unicode) {
        CharMap table;
        auto& map = table.glyph_of;
        for (int32_t code = request.first; code <= request.last; ++code) {
            const uint32_t c = codepage_char(request.codepage, code);
            if (c != FONT_NO_CHAR) map.emplace(c, UINT32_MAX);
        }
        map.emplace(0xFFFDu, UINT32_MAX);
        map.emplace(static_cast<uint32_t>('?'), UINT32_MAX);
        if (!(psf2 ? read_table2(data, size, f, &table, error) : read_table1(data, size, f, &table, error)))
            return false;
        uint32_t fallback = map[0xFFFDu];
        if (fallback == UINT32_MAX) fallback = map['?'];
        if (fallback == UINT32_MAX) fallback = 0;
        for (int32_t code = request.first; code <= request.last; ++code) {
            const uint32_t c = codepage_char(request.codepage, code);
            const uint32_t g = c == FONT_NO_CHAR ? UINT32_MAX : map[c];
            if (g == UINT32_MAX) out->missing.push_back(code);
            glyph_of[code] = g == UINT32_MAX ? fallback : g;
        }
    } else {
        for (int32_t code = request.first; code <= request.last; ++code) {
            const bool have = static_cast<uint32_t>(code) < f.glyphs;
            if (!have) out->missing.push_back(code);
            glyph_of[code] = have ? static_cast<uint32_t>(code) : 0;
        }
    }

    out->format = psf2 ? FontFormat::Psf2 : FontFormat::Psf1;
    out->bitmap = true;
    out->ascent = height;  // the cell stands on the baseline
    out->descent = 0;
    out->first = request.first;
    out->last = request.last;
    for (int32_t code = request.first; code <= request.last; ++code) {
        const uint8_t* rows = data + f.glyph_offset + static_cast<size_t>(glyph_of[code]) * f.glyph_bytes;
        out->glyphs[code] = bitmap_glyph(rows, f.row_bytes, width, height, 0, -height, width);
    }
    return true;
}

// A PSF font for the face API: the header checked, every character of its
// Unicode table mapped to the first glyph that lists it.
struct PsfFace {
    std::vector<uint8_t> data;
    Psf f;
    bool psf2 = false;
    std::unordered_map<uint32_t, uint32_t> glyph_of;
    uint32_t fallback = 0;  // U+FFFD's glyph, else '?''s, else glyph 0
};

PsfFace* psf_face_open(std::vector<uint8_t> data, std::string* error) {
    auto* p = new PsfFace;
    p->data = std::move(data);
    const uint8_t* d = p->data.data();
    const size_t size = p->data.size();
    CharMap table;
    table.all = true;
    bool ok = read_header(d, size, &p->f, &p->psf2, error);
    if (ok && p->f.unicode)
        ok = p->psf2 ? read_table2(d, size, p->f, &table, error) : read_table1(d, size, p->f, &table, error);
    if (!ok) {
        delete p;
        return nullptr;
    }
    p->glyph_of.swap(table.glyph_of);
    auto it = p->glyph_of.find(0xFFFDu);
    if (it == p->glyph_of.end()) it = p->glyph_of.find('?');
    p->fallback = it != p->glyph_of.end() ? it->second : 0;
    return p;
}

void psf_face_close(PsfFace* face) { delete face; }

FontFormat psf_face_format(const PsfFace* face) { return face->psf2 ? FontFormat::Psf2 : FontFormat::Psf1; }
bool psf_face_unicode(const PsfFace* face) { return face->f.unicode; }
int32_t psf_face_height(const PsfFace* face) { return static_cast<int32_t>(face->f.height); }

bool psf_face_has_char(const PsfFace* face, uint32_t ch) {
    return face->f.unicode ? face->glyph_of.count(ch) != 0 : ch < face->f.glyphs;
}

uint32_t psf_face_glyph_index(const PsfFace* face, uint32_t ch) {
    if (!face->f.unicode) return ch < face->f.glyphs ? ch : 0;
    auto it = face->glyph_of.find(ch);
    return it != face->glyph_of.end() ? it->second : face->fallback;
}

bool psf_face_glyph(const PsfFace* face, uint32_t index, Glyph* out) {
    if (index >= face->f.glyphs) return false;
    const int32_t w = static_cast<int32_t>(face->f.width), h = static_cast<int32_t>(face->f.height);
    const uint8_t* rows = face->data.data() + face->f.glyph_offset + static_cast<size_t>(index) * face->f.glyph_bytes;
    *out = bitmap_glyph(rows, face->f.row_bytes, w, h, 0, -h, w);
    return true;
}
