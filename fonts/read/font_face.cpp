// Font faces through FreeType: every outline and bitmap-strike format FreeType
// reads, one face of the file with the size, axes and rendering mode of the
// request applied, glyphs rendered one at a time.
//
// FreeType does the range checking of the font's tables itself. What it does
// not bound is done here, before a glyph is loaded: the memory one face may
// take (an allocator with a ceiling), the work a composite glyph expands to
// (components counted through the whole tree, memoised per glyph, with a
// depth limit), and the box a glyph is rendered into.
#include "fonts/read/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_MODULE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "fonts/read/font_internal.h"

namespace {

constexpr size_t FACE_MEMORY_MAX = 256u << 20;   // FreeType's allocations for one face
constexpr int32_t COMPONENT_DEPTH_MAX = 16;      // nesting of composite glyphs
constexpr uint32_t COMPONENT_LOADS_MAX = 4096;   // glyph loads one composite expands to
// A glyph's outline box at the size, in pixels, before it is rendered: twice
// what a sheet can hold, since control points may lie beyond the ink.
constexpr int64_t RASTER_WIDTH_MAX = 2 * FONT_GLYPH_WIDTH_MAX + 2;
constexpr int64_t RASTER_HEIGHT_MAX = 2 * FONT_HEIGHT_MAX + 2;
constexpr int32_t STRIKE_DEFAULT = 16;

// The allocator every face's library uses: malloc with the block's capacity
// kept in front of it, refusing once the face holds FACE_MEMORY_MAX bytes. A
// block that grows gets room to spare (twice what it asks, within the
// ceiling), so arrays FreeType grows a few entries at a time (the parts of a
// composite glyph) cost linear time even where realloc always copies.
struct MemoryBudget {
    size_t used = 0;
};
constexpr size_t HEADER = 16;  // the capacity, and 16-byte alignment kept

size_t capacity_of(const void* block) {
    size_t n;
    std::memcpy(&n, static_cast<const uint8_t*>(block) - HEADER, sizeof n);
    return n;
}

void* budget_alloc(FT_Memory memory, long size) {
    auto* budget = static_cast<MemoryBudget*>(memory->user);
    const size_t n = static_cast<size_t>(size);
    if (size <= 0 || n > FACE_MEMORY_MAX - budget->used) return nullptr;
    auto* p = static_cast<uint8_t*>(std::malloc(n + HEADER));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    budget->used += n;
    return p + HEADER;
}

void budget_free(FT_Memory memory, void* block) {
    if (!block) return;
    auto* budget = static_cast<MemoryBudget*>(memory->user);
    budget->used -= capacity_of(block);
    std::free(static_cast<uint8_t*>(block) - HEADER);
}

void* budget_realloc(FT_Memory memory, long, long new_size, void* block) {
    if (!block) return budget_alloc(memory, new_size);
    auto* budget = static_cast<MemoryBudget*>(memory->user);
    const size_t old = capacity_of(block);
    const size_t n = static_cast<size_t>(new_size);
    if (new_size <= 0) return nullptr;
    if (n <= old) return block;
    const size_t room = FACE_MEMORY_MAX - budget->used;  // beyond what the face holds now
    if (n - old > room) return nullptr;
    const size_t want = old < SIZE_MAX / 2 && 2 * old - old <= room && 2 * old > n ? 2 * old : n;
    auto* q = static_cast<uint8_t*>(std::realloc(static_cast<uint8_t*>(block) - HEADER, want + HEADER));
    if (!q) return nullptr;
    std::memcpy(q, &want, sizeof want);
    budget->used = budget->used - old + want;
    return q + HEADER;
}

int32_t round_26_6(FT_Pos v) { return static_cast<int32_t>((v + 32) >> 6); }  // halves up

}  // namespace

// What loading a glyph with all its components takes: glyph loads, and how
// deep its components nest (0: no components). loads UINT32_MAX: refused.
struct GlyphCost {
    uint32_t loads = 0;
    int32_t height = 0;
};

struct FontFace {
    PsfFace* psf = nullptr;  // a PSF font: the project's reader, no FreeType
    std::vector<uint8_t> data;     // the file, when the face holds its own copy
    const uint8_t* bytes = nullptr;  // the file FreeType reads: data, the mapping, or memory the caller keeps
    size_t size = 0;
    void (*release)(void*) = nullptr;  // called with release_context once the face is closed
    void* release_context = nullptr;
    FaceRequest request;
    FaceMetrics metrics;
    MemoryBudget budget;
    FT_MemoryRec_ memory{};
    FT_Library library = nullptr;
    FT_Face ft = nullptr;
    bool truetype_outlines = false;
    int32_t load_flags = 0;
    FT_Render_Mode render_mode = FT_RENDER_MODE_NORMAL;
    // What each glyph's full expansion takes (see count_loads), and the
    // 'loca' table that tells simple glyphs from composites (simple_glyph).
    std::unordered_map<uint32_t, GlyphCost> costs;
    std::vector<uint8_t> loca;
    bool loca_read = false, long_loca = false;
};

namespace {

// FreeType's own error texts, from its error list (FT_Error_String needs a
// configuration option that distributions leave off).
struct ErrorText {
    int code;
    const char* text;
};
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
constexpr ErrorText ERROR_TEXTS[] =
#include FT_ERRORS_H

std::string ft_message(FT_Error e) {
    for (const ErrorText& t : ERROR_TEXTS)
        if (t.text && t.code == e) {
            std::string s = t.text;
            if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
            return s;
        }
    return "FreeType error " + std::to_string(e);
}

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

std::string tag_text(FT_ULong tag) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((tag >> shift) & 0xFF);
    return s;
}

double fixed_value(FT_Fixed v) { return static_cast<double>(v) / 65536.0; }

std::string number_text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// The variation axes of the request, each named and within its range.
bool apply_axes(FontFace* f, std::string* error) {
    if (f->request.axes.empty()) return true;
    if (!FT_HAS_MULTIPLE_MASTERS(f->ft)) return fail(error, "the font has no variation axes; --axis does not apply");
    FT_MM_Var* mm = nullptr;
    if (FT_Error e = FT_Get_MM_Var(f->ft, &mm)) return fail(error, "the variation axes cannot be read: " + ft_message(e));
    std::vector<FT_Fixed> coords(mm->num_axis);
    for (FT_UInt i = 0; i < mm->num_axis; ++i) coords[i] = mm->axis[i].def;
    std::string names;
    for (FT_UInt i = 0; i < mm->num_axis; ++i)
        names += (i ? ", " : "") + tag_text(mm->axis[i].tag) + " " + number_text(fixed_value(mm->axis[i].minimum)) +
                 " to " + number_text(fixed_value(mm->axis[i].maximum));
    bool ok = true;
    for (const FaceAxis& a : f->request.axes) {
        FT_UInt i = 0;
        while (i < mm->num_axis && tag_text(mm->axis[i].tag) != a.tag) ++i;
        if (i == mm->num_axis) {
            ok = fail(error, "the font has no axis '" + a.tag + "' (its axes: " + names + ")");
            break;
        }
        const double lo = fixed_value(mm->axis[i].minimum), hi = fixed_value(mm->axis[i].maximum);
        if (!(a.value >= lo && a.value <= hi)) {
            ok = fail(error, "--axis " + a.tag + "=" + number_text(a.value) + " is outside the axis's range " +
                                 number_text(lo) + " to " + number_text(hi));
            break;
        }
        coords[i] = static_cast<FT_Fixed>(std::lround(a.value * 65536.0));
    }
    FT_Done_MM_Var(f->library, mm);
    if (!ok) return false;
    if (FT_Error e = FT_Set_Var_Design_Coordinates(f->ft, static_cast<FT_UInt>(coords.size()), coords.data()))
        return fail(error, "the variation axes cannot be set: " + ft_message(e));
    return true;
}

// A bitmap font or strike font: the strike of the requested size (its pixel
// height), or without --size the one nearest 16 pixels (the smaller on a tie).
bool choose_strike(FontFace* f, std::string* error) {
    const FT_Face ft = f->ft;
    std::string sizes;
    int32_t pick = -1;
    for (FT_Int i = 0; i < ft->num_fixed_sizes; ++i) {
        const int32_t h = ft->available_sizes[i].height;
        sizes += (i ? ", " : "") + std::to_string(h);
        if (f->request.size_given) {
            if (h == f->request.size && pick < 0) pick = i;
        } else if (pick < 0) {
            pick = i;
        } else {
            const int32_t best = ft->available_sizes[pick].height;
            const int32_t d = std::abs(h - STRIKE_DEFAULT), db = std::abs(best - STRIKE_DEFAULT);
            if (d < db || (d == db && h < best)) pick = i;
        }
    }
    if (pick < 0) {
        if (ft->num_fixed_sizes == 1)
            return fail(error, "this is a bitmap font of height " + sizes + "; --size " +
                                   std::to_string(f->request.size) + " does not apply (leave it out or give --size " +
                                   sizes + ")");
        return fail(error, "the font has no bitmaps of height " + std::to_string(f->request.size) +
                               "; its sizes are " + sizes);
    }
    if (FT_Error e = FT_Select_Size(ft, pick)) return fail(error, "the bitmap size cannot be chosen: " + ft_message(e));
    return true;
}

FontFormat format_of(const FontFace* f) {
    const char* name = FT_Get_Font_Format(f->ft);
    const std::string n = name ? name : "";
    if (f->size >= 4 && std::memcmp(f->bytes, "wOFF", 4) == 0) return FontFormat::Woff;
    if (n == "PCF") return FontFormat::Pcf;
    if (n == "BDF") return FontFormat::Bdf;
    if (n == "Type 1" || n == "CID Type 1") return FontFormat::Type1;
    if (n == "CFF") return FontFormat::OpenTypeCff;
    if (!FT_IS_SCALABLE(f->ft)) return FontFormat::SfntBitmap;
    return FontFormat::TrueType;
}

// How many glyph loads glyph `index` expands to, components included, and how
// deep its components nest. Refused: more than COMPONENT_LOADS_MAX loads, a
// glyph that contains itself (both kept, so a shared tree is refused once),
// or nesting below `depth` past COMPONENT_DEPTH_MAX (which depends on where
// the glyph is met, so only the counts of glyphs within the limit are kept).
// The counts are kept per glyph, so a tree shared by many glyphs is walked
// once; the depth check holds wherever a glyph is met again. Only TrueType
// outlines have composites of any depth.
enum class Walk { Ok, Refused, TooDeep };

// True when glyph `index` is certainly not a composite: its 'glyf' entry,
// found through 'loca', starts with a contour count of 0 or more. FreeType
// reads a glyph from the same start (or not at all), so such a glyph loads
// no components. Every read goes through FreeType, which refuses one outside
// its table; anything it refuses answers false, and the glyph is walked.
// 'loca' is read once per face (at most 256 KiB for 65,536 glyphs).
bool simple_glyph(FontFace* f, uint32_t index) {
    if (!f->loca_read) {
        f->loca_read = true;
        const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(f->ft, FT_SFNT_HEAD));
        FT_ULong length = 0;
        if (head && FT_Load_Sfnt_Table(f->ft, TTAG_loca, 0, nullptr, &length) == 0 &&
            length <= (static_cast<FT_ULong>(f->ft->num_glyphs) + 1) * 4) {
            f->long_loca = head->Index_To_Loc_Format != 0;
            f->loca.resize(length);
            if (length && FT_Load_Sfnt_Table(f->ft, TTAG_loca, 0, f->loca.data(), &length)) f->loca.clear();
        }
    }
    const size_t entry = f->long_loca ? 4 : 2;
    if (static_cast<size_t>(index) >= f->loca.size() / entry) return false;
    const uint8_t* e = f->loca.data() + static_cast<size_t>(index) * entry;
    const FT_ULong start = f->long_loca ? static_cast<FT_ULong>(e[0]) << 24 | static_cast<FT_ULong>(e[1]) << 16 |
                                              static_cast<FT_ULong>(e[2]) << 8 | e[3]
                                        : (static_cast<FT_ULong>(e[0]) << 8 | e[1]) * 2;
    uint8_t contours[2];
    FT_ULong length = 2;
    if (start > static_cast<FT_ULong>(LONG_MAX) ||
        FT_Load_Sfnt_Table(f->ft, TTAG_glyf, static_cast<FT_Long>(start), contours, &length))
        return false;
    return (contours[0] & 0x80) == 0;
}

Walk count_loads(FontFace* f, uint32_t index, int32_t depth, GlyphCost* out) {
    auto it = f->costs.find(index);
    if (it != f->costs.end()) {
        if (it->second.loads == UINT32_MAX) return Walk::Refused;  // a cycle, or refused before
        if (depth + it->second.height > COMPONENT_DEPTH_MAX) return Walk::TooDeep;
        *out = it->second;
        return Walk::Ok;
    }
    if (depth > COMPONENT_DEPTH_MAX) return Walk::TooDeep;
    GlyphCost cost{1, 0};
    if (simple_glyph(f, index)) {
        *out = cost;
        return Walk::Ok;
    }
    // A glyph that does not load costs one load; the real load reports it.
    if (FT_Load_Glyph(f->ft, index, FT_LOAD_NO_RECURSE | FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP |
                                        FT_LOAD_IGNORE_TRANSFORM) != 0) {
        f->costs[index] = cost;
        *out = cost;
        return Walk::Ok;
    }
    std::vector<FT_Int> parts;
    if (f->ft->glyph->format == FT_GLYPH_FORMAT_COMPOSITE) {
        const FT_UInt count = f->ft->glyph->num_subglyphs;
        if (count > COMPONENT_LOADS_MAX) {
            f->costs[index] = GlyphCost{UINT32_MAX, 0};
            return Walk::Refused;
        }
        for (FT_UInt i = 0; i < count; ++i) {
            FT_Int part = 0;
            FT_UInt flags = 0;
            FT_Int arg1 = 0, arg2 = 0;
            FT_Matrix m;
            if (FT_Get_SubGlyph_Info(f->ft->glyph, i, &part, &flags, &arg1, &arg2, &m) == 0) parts.push_back(part);
        }
    }
    f->costs[index] = GlyphCost{UINT32_MAX, 0};  // while its parts are counted: met again, a cycle
    Walk walk = Walk::Ok;
    for (size_t i = 0; walk == Walk::Ok && i < parts.size(); ++i) {
        GlyphCost sub;
        walk = count_loads(f, static_cast<uint32_t>(parts[i]), depth + 1, &sub);
        if (walk == Walk::Ok && sub.loads > COMPONENT_LOADS_MAX - cost.loads) walk = Walk::Refused;
        if (walk == Walk::Ok) {
            cost.loads += sub.loads;
            cost.height = std::max(cost.height, sub.height + 1);
        }
    }
    if (walk == Walk::TooDeep) {
        f->costs.erase(index);
        return walk;
    }
    if (walk == Walk::Refused) return walk;  // stays refused
    f->costs[index] = cost;
    *out = cost;
    return Walk::Ok;
}

Glyph glyph_from_bitmap(const FT_GlyphSlot slot, bool* ok) {
    Glyph g;
    const FT_Bitmap& b = slot->bitmap;
    g.advance = round_26_6(slot->advance.x);
    g.left = slot->bitmap_left;
    g.top = -slot->bitmap_top;
    g.width = static_cast<int32_t>(b.width);
    g.height = static_cast<int32_t>(b.rows);
    *ok = true;
    if (g.width == 0 || g.height == 0) {
        g.width = g.height = 0;
        return g;
    }
    g.coverage.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0);
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
        uint8_t* out = g.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(g.width);
        if (b.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (int32_t x = 0; x < g.width; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        } else if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {  // every 8-bit grey bitmap, SDF ones included
            std::memcpy(out, row, static_cast<size_t>(g.width));
        } else {
            *ok = false;
            return g;
        }
    }
    return g;
}

}  // namespace

int32_t font_face_load_flags(const FaceRequest& request, bool bitmap) {
    if (bitmap) return FT_LOAD_DEFAULT;
    int32_t flags = FT_LOAD_NO_BITMAP;
    if (request.mono)
        flags |= FT_LOAD_TARGET_MONO | (request.hinting == Hinting::None ? FT_LOAD_NO_HINTING : 0);
    else if (request.hinting == Hinting::None)
        flags |= FT_LOAD_NO_HINTING;
    else if (request.hinting == Hinting::Light)
        flags |= FT_LOAD_TARGET_LIGHT;
    else
        flags |= FT_LOAD_TARGET_NORMAL;
    return flags;
}

int32_t font_face_render_mode(const FaceRequest& request) {
    if (request.sdf_spread > 0) return FT_RENDER_MODE_SDF;
    if (request.mono) return FT_RENDER_MODE_MONO;
    return request.hinting == Hinting::Light ? FT_RENDER_MODE_LIGHT : FT_RENDER_MODE_NORMAL;
}

namespace {

// Opens the face of f->bytes (f->size bytes) as asked.
FontFace* open_face(FontFace* f, const FaceRequest& request, std::string* error) {
    f->request = request;
    f->memory.user = &f->budget;
    f->memory.alloc = budget_alloc;
    f->memory.free = budget_free;
    f->memory.realloc = budget_realloc;
    auto give_up = [&](const std::string& message) -> FontFace* {
        if (error) *error = message;
        font_face_close(f);
        return nullptr;
    };
    if (f->size > FONT_FILE_MAX) return give_up("the font file is larger than 64 MB");
    const FontFormat detected = font_detect(f->bytes, f->size);
    if (detected == FontFormat::Psf1 || detected == FontFormat::Psf2) {
        std::string message;
        // The PSF reader keeps a copy of its own of memory the face does not hold.
        if (f->data.empty()) f->data.assign(f->bytes, f->bytes + f->size);
        f->psf = psf_face_open(std::move(f->data), &message);
        if (!f->psf) return give_up(message);
        const int32_t height = psf_face_height(f->psf);
        if (request.size_given && request.size != height)
            return give_up("this is a bitmap font of height " + std::to_string(height) + "; --size " +
                           std::to_string(request.size) + " does not apply (leave it out or give --size " +
                           std::to_string(height) + ")");
        if (request.face != 0 || !request.axes.empty())
            return give_up("a PSF file holds one face without variation axes; --face and --axis do not apply");
        f->metrics.format = psf_face_format(f->psf);
        f->metrics.bitmap = true;
        f->metrics.ascender = height;
        f->metrics.unicode = psf_face_unicode(f->psf);
        return f;
    }
    if (request.size < 1 || request.size > FONT_SIZE_MAX)
        return give_up("the size must be 1 to " + std::to_string(FONT_SIZE_MAX));
    if (FT_New_Library(&f->memory, &f->library)) return give_up("out of memory");
    FT_Add_Default_Modules(f->library);
    FT_Set_Default_Properties(f->library);
    if (request.sdf_spread > 0) {
        FT_Int spread = request.sdf_spread;
        FT_Property_Set(f->library, "sdf", "spread", &spread);
        FT_Property_Set(f->library, "bsdf", "spread", &spread);
    }

    // The face asked for; when it is not there, how many faces the file has.
    const uint8_t* bytes = f->bytes;
    const auto length = static_cast<FT_Long>(f->size);
    FT_Error opened = request.face < 0 ? FT_Err_Invalid_Argument
                                       : FT_New_Memory_Face(f->library, bytes, length, request.face, &f->ft);
    if (opened) {
        FT_Face probe = nullptr;
        if (FT_Error e = FT_New_Memory_Face(f->library, bytes, length, -1, &probe)) {
            if (e == FT_Err_Unknown_File_Format)
                return give_up(f->size >= 4 && std::memcmp(bytes, "wOF2", 4) == 0
                                   ? "WOFF2 fonts are not read (they need Brotli); convert it to WOFF, TTF or OTF"
                                   : "FreeType does not recognise this font");
            return give_up("the font cannot be opened: " + ft_message(e));
        }
        const int32_t count = static_cast<int32_t>(probe->num_faces);
        FT_Done_Face(probe);
        if (request.face < 0 || request.face >= count)
            return give_up("--face " + std::to_string(request.face) + " is past the last face: the file has " +
                           std::to_string(count) +
                           (count == 1 ? " face (0)" : " faces (0 to " + std::to_string(count - 1) + ")"));
        return give_up("the font cannot be opened: " + ft_message(opened));
    }
    const int32_t faces = static_cast<int32_t>(f->ft->num_faces);
    FT_Face ft = f->ft;

    const bool scalable = FT_IS_SCALABLE(ft);
    if (!scalable && FT_HAS_COLOR(ft))
        return give_up("the font has only colour glyphs (colour bitmaps), which a sheet of one ink colour cannot hold");
    if (!scalable && ft->num_fixed_sizes <= 0) return give_up("the font has neither outlines nor bitmaps");
    if (!FT_Select_Charmap(ft, FT_ENCODING_UNICODE)) {
        f->metrics.unicode = true;
    } else if (ft->num_charmaps > 0) {
        FT_Set_Charmap(ft, ft->charmaps[0]);
        f->metrics.unicode = false;
    } else {
        f->metrics.unicode = false;
    }
    if (!scalable && !request.axes.empty()) return give_up("the font has no variation axes; --axis does not apply");
    std::string message;
    if (scalable) {
        if (!apply_axes(f, &message)) return give_up(message);
        if (ft->ascender - ft->descender <= 0) return give_up("the font's ascent and descent are invalid");
        FT_Size_RequestRec size{};
        size.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        size.height = static_cast<FT_Long>(request.size) * 64;
        if (FT_Error e = FT_Request_Size(ft, &size)) return give_up("the size cannot be set: " + ft_message(e));
    } else if (!choose_strike(f, &message)) {
        return give_up(message);
    }

    FaceMetrics& m = f->metrics;
    m.format = format_of(f);
    m.bitmap = !scalable;
    m.faces = faces;
    m.units_per_em = scalable ? ft->units_per_EM : 0;
    const FT_Size_Metrics& sm = ft->size->metrics;
    m.ascender = round_26_6(sm.ascender);
    if (scalable) {
        m.descender = request.size - m.ascender;
        m.line_gap = std::max(0, round_26_6(sm.height) - request.size);
    } else {
        m.descender = std::max(0, round_26_6(-sm.descender));
        m.line_gap = std::max(0, round_26_6(sm.height) - m.ascender - m.descender);
    }
    const char* driver = FT_Get_Font_Format(ft);
    f->truetype_outlines = scalable && driver && std::strcmp(driver, "TrueType") == 0;
    f->load_flags = font_face_load_flags(request, !scalable);
    f->render_mode = static_cast<FT_Render_Mode>(font_face_render_mode(request));
    return f;
}

}  // namespace

FontFace* font_face_open(std::vector<uint8_t> data, const FaceRequest& request, std::string* error) {
    auto* f = new FontFace;
    f->data = std::move(data);
    f->bytes = f->data.data();
    f->size = f->data.size();
    return open_face(f, request, error);
}

FontFace* font_face_open_memory(const uint8_t* data, size_t size, const FaceRequest& request, std::string* error,
                                void (*release)(void*), void* release_context) {
    auto* f = new FontFace;
    f->bytes = data;
    f->size = size;
    f->release = release;
    f->release_context = release_context;
    return open_face(f, request, error);
}

void font_face_close(FontFace* face) {
    if (!face) return;
    psf_face_close(face->psf);
    if (face->ft) FT_Done_Face(face->ft);
    if (face->library) FT_Done_Library(face->library);
    if (face->release) face->release(face->release_context);
    delete face;
}

const FaceMetrics& font_face_metrics(const FontFace* face) { return face->metrics; }

uint32_t font_face_glyph_index(const FontFace* face, uint32_t ch) {
    if (face->psf) return psf_face_glyph_index(face->psf, ch);
    if (!face->ft->charmap) return 0;
    const FT_UInt g = FT_Get_Char_Index(face->ft, ch);
    return g < static_cast<FT_UInt>(face->ft->num_glyphs) ? g : 0;
}

bool font_face_has_char(const FontFace* face, uint32_t ch) {
    if (face->psf) return psf_face_has_char(face->psf, ch);
    return font_face_glyph_index(face, ch) != 0;
}

bool font_face_glyph_by_index(FontFace* face, uint32_t index, Glyph* out, std::string* error) {
    *out = Glyph{};
    const std::string name = "glyph " + std::to_string(index);
    if (face->psf) return psf_face_glyph(face->psf, index, out) || fail(error, name + " is past the font's glyphs");
    if (face->truetype_outlines) {
        GlyphCost cost;
        if (count_loads(face, index, 0, &cost) != Walk::Ok)
            return fail(error, name + " is built from too many components (more than " +
                                   std::to_string(COMPONENT_LOADS_MAX) + ", nested deeper than " +
                                   std::to_string(COMPONENT_DEPTH_MAX) + " or in a cycle)");
    }
    FT_Face ft = face->ft;
    if (FT_Error e = FT_Load_Glyph(ft, index, face->load_flags))
        return fail(error, name + " cannot be loaded: " + ft_message(e));
    FT_GlyphSlot slot = ft->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        const int64_t w = (static_cast<int64_t>(box.xMax) - box.xMin) >> 6;
        const int64_t h = (static_cast<int64_t>(box.yMax) - box.yMin) >> 6;
        if (w > RASTER_WIDTH_MAX || h > RASTER_HEIGHT_MAX)
            return fail(error, name + " is far too large at this size");
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) {
        if (FT_Error e = FT_Render_Glyph(slot, face->render_mode))
            return fail(error, name + " cannot be rendered: " + ft_message(e));
    } else if (face->request.sdf_spread > 0) {
        if (FT_Error e = FT_Render_Glyph(slot, FT_RENDER_MODE_SDF))
            return fail(error, name + " cannot be rendered: " + ft_message(e));
    }
    bool ok = false;
    *out = glyph_from_bitmap(slot, &ok);
    if (!ok) return fail(error, name + " has a bitmap in a pixel format a sheet cannot hold");
    return true;
}

bool font_face_glyph(FontFace* face, uint32_t ch, Glyph* out, std::string* error) {
    return font_face_glyph_by_index(face, font_face_glyph_index(face, ch), out, error);
}

int32_t font_face_design_advance(FontFace* face, uint32_t index) {
    if (face->psf || face->metrics.bitmap) return 0;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face->ft, index, FT_LOAD_NO_SCALE, &advance)) return 0;
    return static_cast<int32_t>(advance);
}

void* font_face_ft(FontFace* face) { return face->psf ? nullptr : face->ft; }
