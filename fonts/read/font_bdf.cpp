// BDF (Glyph Bitmap Distribution Format) text fonts.
//
// A font whose CHARSET_REGISTRY is ISO10646 (or ISO8859 with encoding 1, whose
// codes are the first 256 Unicode characters) is indexed by character: each
// code's character in the code page is looked up. Any other font is indexed by
// code (ENCODING n is code n). A code the font lacks gets the DEFAULT_CHAR
// glyph, or a blank glyph as wide as the font's bounding box when the font
// names none. The glyph height is the font's bounding box height; the baseline
// lies FONTBOUNDINGBOX y rows above its bottom.
#include <cstring>
#include <unordered_map>

#include "fonts/read/font.h"
#include "fonts/read/font_internal.h"

namespace {

constexpr int64_t NUMBER_MAX = 1 << 20;  // any number in a BDF file, in magnitude
constexpr int32_t BBOX_MAX = 1024;

struct Line {
    const char* p;
    const char* end;
};

struct Reader {
    const char* p;
    const char* end;
    int32_t line_number = 0;
    std::string* error;
};

bool fail(Reader* r, const std::string& message) {
    *r->error = "line " + std::to_string(r->line_number) + ": " + message;
    return false;
}

// The next line without its line ending; false at the end of the data.
bool next_line(Reader* r, Line* line) {
    if (r->p >= r->end) return false;
    const char* start = r->p;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(r->end - start)));
    const char* stop = nl ? nl : r->end;
    r->p = nl ? nl + 1 : r->end;
    if (stop > start && stop[-1] == '\r') --stop;
    line->p = start;
    line->end = stop;
    ++r->line_number;
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

void skip_spaces(Line* l) {
    while (l->p < l->end && is_space(*l->p)) ++l->p;
}

// The next word of the line (empty at its end).
std::string word(Line* l) {
    skip_spaces(l);
    const char* s = l->p;
    while (l->p < l->end && !is_space(*l->p)) ++l->p;
    return std::string(s, static_cast<size_t>(l->p - s));
}

bool number(Reader* r, Line* l, int64_t* out) {
    const std::string w = word(l);
    size_t i = 0;
    bool negative = false;
    if (i < w.size() && (w[i] == '-' || w[i] == '+')) negative = w[i++] == '-';
    if (i == w.size()) return fail(r, "a number is missing");
    int64_t v = 0;
    for (; i < w.size(); ++i) {
        if (w[i] < '0' || w[i] > '9') return fail(r, "'" + w + "' is not a number");
        v = v * 10 + (w[i] - '0');
        if (v > NUMBER_MAX) return fail(r, "the number " + w + " is out of range");
    }
    *out = negative ? -v : v;
    return true;
}

bool numbers(Reader* r, Line* l, int64_t* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (!number(r, l, &out[i])) return false;
    return true;
}

// A property value without its quotes.
std::string property_text(Line* l) {
    skip_spaces(l);
    std::string v(l->p, static_cast<size_t>(l->end - l->p));
    while (!v.empty() && is_space(v.back())) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

int32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool same_text(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (x != b[i]) return false;
    }
    return true;
}

struct BdfGlyph {
    Glyph glyph;
    bool present = false;
};

}  // namespace

bool font_read_bdf(const uint8_t* data, size_t size, const FontRequest& request, GlyphSet* out,
                   std::string* error) {
    Reader r{reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size, 0, error};
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) r.p += 3;
    Line line;
    if (!next_line(&r, &line) || word(&line) != "STARTFONT") return fail(&r, "not a BDF font");

    int64_t box[4] = {0, 0, 0, 0};
    bool have_box = false;
    int64_t font_dwidth = -1;
    int64_t default_char = -1;
    std::string registry, encoding_name;
    bool in_properties = false;

    // Header up to CHARS.
    for (;;) {
        if (!next_line(&r, &line)) return fail(&r, "the font ends before its glyphs (no CHARS)");
        const std::string key = word(&line);
        if (in_properties) {
            if (key == "ENDPROPERTIES") in_properties = false;
            else if (key == "DEFAULT_CHAR") {
                if (!number(&r, &line, &default_char)) return false;
            } else if (key == "CHARSET_REGISTRY") registry = property_text(&line);
            else if (key == "CHARSET_ENCODING") encoding_name = property_text(&line);
            continue;
        }
        if (key == "FONTBOUNDINGBOX") {
            if (!numbers(&r, &line, box, 4)) return false;
            have_box = true;
        } else if (key == "STARTPROPERTIES") {
            in_properties = true;
        } else if (key == "DWIDTH") {
            if (!number(&r, &line, &font_dwidth)) return false;
        } else if (key == "CHARS") {
            int64_t count;
            if (!number(&r, &line, &count)) return false;
            if (count < 0) return fail(&r, "the glyph count is negative");
            break;
        } else if (key == "STARTCHAR" || key == "ENDFONT") {
            return fail(&r, key + " before CHARS");
        }
    }
    if (!have_box) return fail(&r, "the font has no FONTBOUNDINGBOX");
    if (box[0] < 0 || box[0] > BBOX_MAX || box[1] < 1 || box[1] > FONT_HEIGHT_MAX ||
        box[2] < -BBOX_MAX || box[2] > BBOX_MAX || box[3] < -BBOX_MAX || box[3] > BBOX_MAX)
        return fail(&r, "the font bounding box " + std::to_string(box[0]) + "x" + std::to_string(box[1]) +
                            " is out of range (height 1 to " + std::to_string(FONT_HEIGHT_MAX) + ")");
    const int32_t height = static_cast<int32_t>(box[1]);
    if (!check_bitmap_size(request.render.size_given, request.render.size, height, error)) return false;

    const bool unicode = same_text(registry, "ISO10646") ||
                         (same_text(registry, "ISO8859") && encoding_name == "1");
    // The encodings wanted: each code's character (or the code itself), and the default.
    int64_t wanted_of[FONT_CODES];
    std::unordered_map<int64_t, BdfGlyph> wanted;
    for (int32_t code = request.first; code <= request.last; ++code) {
        const uint32_t c = unicode ? codepage_char(request.codepage, code) : static_cast<uint32_t>(code);
        wanted_of[code] = c == FONT_NO_CHAR ? -1 : static_cast<int64_t>(c);
        if (wanted_of[code] >= 0) wanted.emplace(wanted_of[code], BdfGlyph{});
    }
    if (default_char >= 0) wanted.emplace(default_char, BdfGlyph{});

    // Glyphs up to ENDFONT.
    bool ended = false;
    while (!ended) {
        if (!next_line(&r, &line)) return fail(&r, "the font ends before ENDFONT");
        const std::string key = word(&line);
        if (key == "ENDFONT") {
            ended = true;
            continue;
        }
        if (key != "STARTCHAR") continue;
        int64_t encoding = -1;
        int64_t dwidth = font_dwidth >= 0 ? font_dwidth : box[0];
        int64_t bbx[4] = {box[0], box[1], box[2], box[3]};
        BdfGlyph* target = nullptr;
        bool has_bitmap = false;
        for (;;) {
            if (!next_line(&r, &line)) return fail(&r, "the font ends inside a glyph");
            const std::string k = word(&line);
            if (k == "ENCODING") {
                if (!number(&r, &line, &encoding)) return false;
            } else if (k == "DWIDTH") {
                if (!number(&r, &line, &dwidth)) return false;
            } else if (k == "BBX") {
                if (!numbers(&r, &line, bbx, 4)) return false;
            } else if (k == "BITMAP") {
                has_bitmap = true;
                break;
            } else if (k == "ENDCHAR") {
                break;
            } else if (k == "STARTCHAR" || k == "ENDFONT") {
                return fail(&r, k + " inside a glyph");
            }
        }
        if (encoding >= 0) {
            auto it = wanted.find(encoding);
            if (it != wanted.end() && !it->second.present) target = &it->second;
        }
        if (bbx[0] < 0 || bbx[0] > BBOX_MAX || bbx[1] < 0 || bbx[1] > BBOX_MAX || bbx[2] < -BBOX_MAX ||
            bbx[2] > BBOX_MAX || bbx[3] < -BBOX_MAX || bbx[3] > BBOX_MAX)
            return fail(&r, "the glyph's BBX is out of range");
        if (dwidth < 0 || dwidth > BBOX_MAX) return fail(&r, "the glyph's DWIDTH is out of range");
        const int32_t w = static_cast<int32_t>(bbx[0]), h = static_cast<int32_t>(bbx[1]);
        const size_t row_bytes = (static_cast<size_t>(w) + 7) / 8;
        std::vector<uint8_t> rows;
        if (target) rows.assign(row_bytes * static_cast<size_t>(h), 0);
        int32_t row = 0;
        // After BITMAP: h rows of hexadecimal digits, then ENDCHAR.
        while (has_bitmap) {
            if (!next_line(&r, &line)) return fail(&r, "the font ends inside a glyph");
            const std::string digits = word(&line);
            if (digits == "ENDCHAR") break;
            if (row >= h) return fail(&r, "more bitmap rows than the BBX height");
            if (digits.size() < 2 * row_bytes) return fail(&r, "a bitmap row is too short");
            for (char c : digits)
                if (hex_digit(c) < 0) return fail(&r, "a bitmap row is not hexadecimal");
            if (target)
                for (size_t i = 0; i < row_bytes; ++i)
                    rows[static_cast<size_t>(row) * row_bytes + i] =
                        static_cast<uint8_t>(hex_digit(digits[2 * i]) << 4 | hex_digit(digits[2 * i + 1]));
            ++row;
        }
        if (row != h) return fail(&r, "fewer bitmap rows than the BBX height");
        if (target) {
            const int32_t top = -static_cast<int32_t>(bbx[3] + bbx[1]);
            target->glyph = bitmap_glyph(rows.data(), row_bytes, w, h, static_cast<int32_t>(bbx[2]), top,
                                         static_cast<int32_t>(dwidth));
            target->present = true;
        }
    }

    Glyph blank;
    blank.advance = static_cast<int32_t>(box[0]);
    const Glyph* fallback = &blank;
    if (default_char >= 0) {
        auto it = wanted.find(default_char);
        if (it != wanted.end() && it->second.present) fallback = &it->second.glyph;
    }
    out->default_glyph = fallback == &blank ? "a blank glyph" : "DEFAULT_CHAR " + std::to_string(default_char);
    out->format = FontFormat::Bdf;
    out->bitmap = true;
    out->ascent = static_cast<int32_t>(box[1] + box[3]);
    out->descent = static_cast<int32_t>(-box[3]);
    out->first = request.first;
    out->last = request.last;
    for (int32_t code = request.first; code <= request.last; ++code) {
        const BdfGlyph* g = nullptr;
        if (wanted_of[code] >= 0) {
            auto it = wanted.find(wanted_of[code]);
            if (it != wanted.end() && it->second.present) g = &it->second;
        }
        if (!g) out->missing.push_back(code);
        out->glyphs[code] = g ? g->glyph : *fallback;
    }
    return true;
}
