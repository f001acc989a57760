// Reading the four descriptor forms. The text and XML forms and the JSON form
// are first turned into the same records (a tag and its fields as text), which
// one interpreter checks and turns into a BmfFont; the binary form is read
// block by block. Every count, size and value is bounded.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fonts/bmfont/bmfont.h"

namespace {

using Fields = std::map<std::string, std::string>;

struct Record {
    std::string tag;
    Fields fields;
};

constexpr size_t RECORDS_MAX = BMF_CHARS_MAX + BMF_KERNINGS_MAX + BMF_PAGES_MAX + 16;
constexpr int32_t FIELD_MIN = -32768;

bool fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool to_int(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > (int64_t{1} << 40)) return false;
    }
    v = negative ? -v : v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// ---------------------------------------------------------------------------
// Text form: one record a line, "tag key=value key="quoted value" ...".

bool read_text(const std::string& data, std::vector<Record>* out, std::string* error) {
    size_t pos = 0, line_number = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        ++line_number;
        size_t i = pos;
        Record r;
        while (i < end && is_space(data[i])) ++i;
        while (i < end && !is_space(data[i])) r.tag += data[i++];
        while (i < end) {
            while (i < end && is_space(data[i])) ++i;
            if (i >= end) break;
            std::string key, value;
            while (i < end && data[i] != '=' && !is_space(data[i])) key += data[i++];
            if (i < end && data[i] == '=') {
                ++i;
                if (i < end && data[i] == '"') {
                    const size_t close = data.find('"', i + 1);
                    if (close == std::string::npos || close > end)
                        return fail(error, "line " + std::to_string(line_number) + ": a quote is not closed");
                    value = data.substr(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    while (i < end && !is_space(data[i])) value += data[i++];
                }
            }
            r.fields[key] = value;
        }
        if (!r.tag.empty()) {
            if (out->size() >= RECORDS_MAX) return fail(error, "too many lines");
            out->push_back(std::move(r));
        }
        pos = end + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------
// XML form: every element with its attributes, in document order.

bool xml_unescape(const std::string& s, std::string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            *out += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        if (semi == std::string::npos || semi - i > 10) return false;
        const std::string name = s.substr(i + 1, semi - i - 1);
        uint32_t ch = 0;
        if (name == "amp") ch = '&';
        else if (name == "lt") ch = '<';
        else if (name == "gt") ch = '>';
        else if (name == "quot") ch = '"';
        else if (name == "apos") ch = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const size_t digits_start = hex ? 2 : 1;
            if (name.size() <= digits_start) return false;
            for (size_t k = digits_start; k < name.size(); ++k) {
                const char c = name[k];
                uint32_t d;
                if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
                else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
                else return false;
                ch = ch * (hex ? 16u : 10u) + d;
                if (ch > 0x10FFFF) return false;
            }
            if (ch == 0 || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
        } else {
            return false;
        }
        if (ch < 0x80) *out += static_cast<char>(ch);
        else if (ch < 0x800) *out += static_cast<char>(0xC0 | (ch >> 6)), *out += static_cast<char>(0x80 | (ch & 0x3F));
        else if (ch < 0x10000)
            *out += static_cast<char>(0xE0 | (ch >> 12)), *out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                *out += static_cast<char>(0x80 | (ch & 0x3F));
        else
            *out += static_cast<char>(0xF0 | (ch >> 18)), *out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F)),
                *out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F)), *out += static_cast<char>(0x80 | (ch & 0x3F));
        i = semi;
    }
    return true;
}

bool read_xml(const std::string& data, std::vector<Record>* out, std::string* error) {
    size_t i = 0;
    while ((i = data.find('<', i)) != std::string::npos) {
        ++i;
        if (i < data.size() && (data[i] == '?' || data[i] == '!' || data[i] == '/')) {
            if (data.compare(i, 3, "!--") == 0) {
                const size_t close = data.find("-->", i);
                if (close == std::string::npos) return fail(error, "a comment is not closed");
                i = close + 3;
            } else {
                const size_t close = data.find('>', i);
                if (close == std::string::npos) return fail(error, "a tag is not closed");
                i = close + 1;
            }
            continue;
        }
        Record r;
        while (i < data.size() && !is_space(data[i]) && data[i] != '>' && data[i] != '/') r.tag += data[i++];
        while (true) {
            while (i < data.size() && is_space(data[i])) ++i;
            if (i >= data.size()) return fail(error, "the element <" + r.tag + "> is not closed");
            if (data[i] == '>' || data[i] == '/') break;
            std::string key;
            while (i < data.size() && data[i] != '=' && !is_space(data[i]) && data[i] != '>') key += data[i++];
            while (i < data.size() && is_space(data[i])) ++i;
            if (i >= data.size() || data[i] != '=') return fail(error, "the attribute '" + key + "' has no value");
            ++i;
            while (i < data.size() && is_space(data[i])) ++i;
            if (i >= data.size() || (data[i] != '"' && data[i] != '\''))
                return fail(error, "the attribute '" + key + "' is not quoted");
            const char quote = data[i];
            const size_t close = data.find(quote, i + 1);
            if (close == std::string::npos) return fail(error, "the attribute '" + key + "' is not closed");
            std::string value;
            if (!xml_unescape(data.substr(i + 1, close - i - 1), &value))
                return fail(error, "the attribute '" + key + "' has a bad character reference");
            r.fields[key] = value;
            i = close + 1;
        }
        if (out->size() >= RECORDS_MAX) return fail(error, "too many elements");
        out->push_back(std::move(r));
    }
    return true;
}

// ---------------------------------------------------------------------------
// JSON form: a small parser for what the form holds (objects, arrays,
// strings, integers), depth-bounded; objects of the known keys become records.

struct Json {
    const std::string& s;
    size_t i = 0;
    std::string* error;

    void skip() {
        while (i < s.size() && is_space(s[i])) ++i;
    }
    bool expect(char c) {
        skip();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return fail(error, std::string("expected '") + c + "' at byte " + std::to_string(i));
    }
    bool string(std::string* out) {
        skip();
        if (i >= s.size() || s[i] != '"') return fail(error, "expected a string at byte " + std::to_string(i));
        ++i;
        out->clear();
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (static_cast<uint8_t>(c) < 0x20) return fail(error, "a control character in a string");
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (i >= s.size()) break;
            c = s[i++];
            switch (c) {
            case '"': case '\\': case '/': *out += c; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                auto hex4 = [&](uint32_t* v) {
                    if (s.size() - i < 4) return false;
                    *v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const char h = s[i++];
                        *v <<= 4;
                        if (h >= '0' && h <= '9') *v |= static_cast<uint32_t>(h - '0');
                        else if (h >= 'a' && h <= 'f') *v |= static_cast<uint32_t>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') *v |= static_cast<uint32_t>(h - 'A' + 10);
                        else return false;
                    }
                    return true;
                };
                uint32_t ch = 0, low = 0;
                if (!hex4(&ch)) return fail(error, "a bad \\u escape");
                if (ch >= 0xD800 && ch < 0xDC00) {
                    if (s.compare(i, 2, "\\u") != 0) return fail(error, "a lone surrogate");
                    i += 2;
                    if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return fail(error, "a lone surrogate");
                    ch = 0x10000 + ((ch - 0xD800) << 10) + (low - 0xDC00);
                } else if (ch >= 0xDC00 && ch <= 0xDFFF) {
                    return fail(error, "a lone surrogate");
                }
                if (ch == 0) return fail(error, "a NUL character in a string");
                if (ch < 0x80) *out += static_cast<char>(ch);
                else if (ch < 0x800) *out += static_cast<char>(0xC0 | (ch >> 6)), *out += static_cast<char>(0x80 | (ch & 0x3F));
                else if (ch < 0x10000)
                    *out += static_cast<char>(0xE0 | (ch >> 12)), *out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                        *out += static_cast<char>(0x80 | (ch & 0x3F));
                else
                    *out += static_cast<char>(0xF0 | (ch >> 18)), *out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F)),
                        *out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F)), *out += static_cast<char>(0x80 | (ch & 0x3F));
                break;
            }
            default: return fail(error, "a bad escape in a string");
            }
        }
        if (i >= s.size()) return fail(error, "a string is not closed");
        ++i;
        return true;
    }
    // A scalar as text: a string's content, a number as written, true/false as 1/0.
    bool scalar(std::string* out) {
        skip();
        if (i < s.size() && s[i] == '"') return string(out);
        if (s.compare(i, 4, "true") == 0) return i += 4, *out = "1", true;
        if (s.compare(i, 5, "false") == 0) return i += 5, *out = "0", true;
        if (s.compare(i, 4, "null") == 0) return i += 4, *out = "", true;
        const size_t start = i;
        while (i < s.size() && (s[i] == '-' || s[i] == '+' || s[i] == '.' || s[i] == 'e' || s[i] == 'E' ||
                                (s[i] >= '0' && s[i] <= '9')))
            ++i;
        if (i == start) return fail(error, "expected a value at byte " + std::to_string(i));
        *out = s.substr(start, i - start);
        return true;
    }
    // A value of any kind; arrays of scalars become "a,b,c", anything deeper is skipped.
    bool value(std::string* out, int depth) {
        skip();
        if (depth > 16) return fail(error, "nested too deeply");
        if (i < s.size() && s[i] == '[') {
            ++i;
            out->clear();
            skip();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (bool first = true;; first = false) {
                std::string item;
                if (!value(&item, depth + 1)) return false;
                if (out->size() < 4096) *out += (first ? "" : ",") + item;
                skip();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                return expect(']');
            }
        }
        if (i < s.size() && s[i] == '{') {
            Fields ignored;
            return object(&ignored, depth + 1);
        }
        return scalar(out);
    }
    bool object(Fields* out, int depth) {
        if (!expect('{')) return false;
        skip();
        if (i < s.size() && s[i] == '}') return ++i, true;
        while (true) {
            std::string key, v;
            if (!string(&key) || !expect(':') || !value(&v, depth)) return false;
            (*out)[key] = v;
            skip();
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            return expect('}');
        }
    }
    // An array of objects, each a record with the tag.
    bool records(const std::string& tag, std::vector<Record>* out) {
        if (!expect('[')) return false;
        skip();
        if (i < s.size() && s[i] == ']') return ++i, true;
        while (true) {
            Record r;
            r.tag = tag;
            if (!object(&r.fields, 1)) return false;
            if (out->size() >= RECORDS_MAX) return fail(error, "too many entries");
            out->push_back(std::move(r));
            skip();
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            return expect(']');
        }
    }
};

bool read_json(const std::string& data, std::vector<Record>* out, std::string* error) {
    Json j{data, 0, error};
    if (!j.expect('{')) return false;
    j.skip();
    if (j.i < data.size() && data[j.i] == '}') return true;
    while (true) {
        std::string key;
        if (!j.string(&key) || !j.expect(':')) return false;
        if (key == "chars") {
            if (!j.records("char", out)) return false;
        } else if (key == "kernings") {
            if (!j.records("kerning", out)) return false;
        } else if (key == "pages") {
            if (!j.expect('[')) return false;
            j.skip();
            if (j.i < data.size() && data[j.i] == ']') {
                ++j.i;
            } else {
                for (size_t n = 0;; ++n) {
                    Record r;
                    r.tag = "page";
                    r.fields["id"] = std::to_string(n);
                    if (!j.string(&r.fields["file"])) return false;
                    if (n >= BMF_PAGES_MAX) return fail(error, "more than " + std::to_string(BMF_PAGES_MAX) + " pages");
                    out->push_back(std::move(r));
                    j.skip();
                    if (j.i < data.size() && data[j.i] == ',') {
                        ++j.i;
                        continue;
                    }
                    if (!j.expect(']')) return false;
                    break;
                }
            }
        } else if (key == "info" || key == "common" || key == "distanceField") {
            Record r;
            r.tag = key;
            if (!j.object(&r.fields, 1)) return false;
            out->push_back(std::move(r));
        } else {
            std::string ignored;
            if (!j.value(&ignored, 1)) return false;
        }
        j.skip();
        if (j.i < data.size() && data[j.i] == ',') {
            ++j.i;
            continue;
        }
        return j.expect('}');
    }
}

// ---------------------------------------------------------------------------
// The records into a font.

struct Reader {
    const Record* record;
    std::string* error;
    bool ok = true;

    int32_t get(const char* key, int64_t lo, int64_t hi, int32_t fallback) {
        const auto found = record->fields.find(key);
        if (found == record->fields.end() || !ok) return fallback;
        int64_t v = 0;
        if (!to_int(found->second, lo, hi, &v)) {
            ok = false;
            *error = record->tag + " " + key + "='" + found->second.substr(0, 40) + "' is not a whole number from " +
                     std::to_string(lo) + " to " + std::to_string(hi);
            return fallback;
        }
        return static_cast<int32_t>(v);
    }
    // "a,b,c,d" into n numbers.
    void list(const char* key, int32_t* out, size_t n) {
        const auto found = record->fields.find(key);
        if (found == record->fields.end() || !ok) return;
        size_t start = 0;
        for (size_t k = 0; k < n; ++k) {
            const size_t comma = found->second.find(',', start);
            int64_t v = 0;
            if (!to_int(found->second.substr(start, comma == std::string::npos ? std::string::npos : comma - start), 0,
                        255, &v)) {
                ok = false;
                *error = record->tag + " " + key + " is not a list of " + std::to_string(n) + " numbers 0-255";
                return;
            }
            out[k] = static_cast<int32_t>(v);
            if (comma == std::string::npos) {
                if (k + 1 != n) ok = false, *error = record->tag + " " + key + " has too few numbers";
                return;
            }
            start = comma + 1;
        }
    }
};

bool interpret(const std::vector<Record>& records, BmfFont* f, std::string* error) {
    *f = BmfFont{};
    bool have_common = false;
    std::vector<std::string> pages;
    std::vector<bool> page_given;
    int32_t page_count = -1;
    for (const Record& r : records) {
        Reader in{&r, error};
        if (r.tag == "info") {
            const auto face = r.fields.find("face");
            if (face != r.fields.end()) f->face = face->second.substr(0, 1024);
            f->size = in.get("size", -32768, 32767, 0);
            f->bold = in.get("bold", 0, 1, 0) != 0;
            f->italic = in.get("italic", 0, 1, 0) != 0;
            f->smooth = in.get("smooth", 0, 1, 0) != 0;
            f->aa = in.get("aa", 0, 255, 1);
            f->stretch_h = in.get("stretchH", 0, 65535, 100);
            in.list("padding", f->padding, 4);
            in.list("spacing", f->spacing, 2);
        } else if (r.tag == "common") {
            have_common = true;
            f->line_height = in.get("lineHeight", 0, 65535, 0);
            f->base = in.get("base", 0, 65535, 0);
            f->scale_w = in.get("scaleW", 0, BMF_PAGE_SIDE_MAX, 0);
            f->scale_h = in.get("scaleH", 0, BMF_PAGE_SIDE_MAX, 0);
            page_count = in.get("pages", 0, static_cast<int64_t>(BMF_PAGES_MAX), -1);
            f->alpha_chnl = in.get("alphaChnl", 0, 4, 0);
            f->red_chnl = in.get("redChnl", 0, 4, 0);
            f->green_chnl = in.get("greenChnl", 0, 4, 0);
            f->blue_chnl = in.get("blueChnl", 0, 4, 0);
        } else if (r.tag == "page") {
            const int32_t id = in.get("id", 0, static_cast<int64_t>(BMF_PAGES_MAX) - 1, -1);
            const auto file = r.fields.find("file");
            if (in.ok && (id < 0 || file == r.fields.end())) return fail(error, "a page without id or file");
            if (!in.ok) return false;
            if (pages.size() <= static_cast<size_t>(id)) pages.resize(static_cast<size_t>(id) + 1), page_given.resize(pages.size());
            if (page_given[static_cast<size_t>(id)]) return fail(error, "page " + std::to_string(id) + " is given twice");
            if (file->second.empty() || file->second.size() > 4096 || file->second.find('\0') != std::string::npos)
                return fail(error, "page " + std::to_string(id) + " has no usable file name");
            pages[static_cast<size_t>(id)] = file->second;
            page_given[static_cast<size_t>(id)] = true;
        } else if (r.tag == "char") {
            if (f->chars.size() >= BMF_CHARS_MAX) return fail(error, "more than " + std::to_string(BMF_CHARS_MAX) + " chars");
            BmfChar c;
            const int32_t id = in.get("id", 0, 0x10FFFF, -1);
            c.x = in.get("x", 0, BMF_PAGE_SIDE_MAX, 0);
            c.y = in.get("y", 0, BMF_PAGE_SIDE_MAX, 0);
            c.width = in.get("width", 0, BMF_PAGE_SIDE_MAX, 0);
            c.height = in.get("height", 0, BMF_PAGE_SIDE_MAX, 0);
            c.xoffset = in.get("xoffset", FIELD_MIN, 32767, 0);
            c.yoffset = in.get("yoffset", FIELD_MIN, 32767, 0);
            c.xadvance = in.get("xadvance", FIELD_MIN, 32767, 0);
            c.page = in.get("page", 0, static_cast<int64_t>(BMF_PAGES_MAX) - 1, 0);
            c.chnl = in.get("chnl", 0, 15, 15);
            if (!in.ok) return false;
            if (id < 0) return fail(error, "a char without id");
            c.id = static_cast<uint32_t>(id);
            f->chars.push_back(c);
        } else if (r.tag == "kerning") {
            if (f->kernings.size() >= BMF_KERNINGS_MAX) return fail(error, "too many kerning pairs");
            BmfKerning k;
            const int32_t first = in.get("first", 0, 0x10FFFF, -1), second = in.get("second", 0, 0x10FFFF, -1);
            k.amount = in.get("amount", FIELD_MIN, 32767, 0);
            if (!in.ok) return false;
            if (first < 0 || second < 0) return fail(error, "a kerning pair without first or second");
            k.first = static_cast<uint32_t>(first), k.second = static_cast<uint32_t>(second);
            f->kernings.push_back(k);
        } else if (r.tag == "distanceField") {
            f->distance_range = in.get("distanceRange", 0, 255, 0);
        }
        if (!in.ok) return false;
    }
    if (!have_common) return fail(error, "no common line (lineHeight, base, page size)");
    for (size_t i = 0; i < pages.size(); ++i)
        if (!page_given[i]) return fail(error, "page " + std::to_string(i) + " is missing");
    if (page_count >= 0 && static_cast<size_t>(page_count) != pages.size())
        return fail(error, "common pages=" + std::to_string(page_count) + " but " + std::to_string(pages.size()) +
                               " pages are listed");
    f->pages = std::move(pages);
    return true;
}

// ---------------------------------------------------------------------------
// Binary form, version 3.

struct Bytes {
    const uint8_t* p;
    size_t n;
    uint32_t u8(size_t at) const { return p[at]; }
    uint32_t u16(size_t at) const { return p[at] | uint32_t{p[at + 1]} << 8; }
    int32_t s16(size_t at) const { return static_cast<int16_t>(static_cast<uint16_t>(u16(at))); }
    uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }
};

std::string c_string(const uint8_t* p, size_t n, size_t* used) {
    const void* nul = std::memchr(p, 0, n);
    const size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
    *used = nul ? len + 1 : n;
    return std::string(reinterpret_cast<const char*>(p), len);
}

bool read_binary(const uint8_t* data, size_t size, BmfFont* f, std::string* error) {
    *f = BmfFont{};
    if (size < 4 || data[3] != 3) return fail(error, "a binary descriptor of a version other than 3");
    bool have_common = false;
    int32_t page_count = 0;
    for (size_t at = 4; at < size;) {
        if (size - at < 5) return fail(error, "a block header is cut off");
        const uint32_t type = data[at];
        const uint32_t length = Bytes{data + at + 1, 4}.u32(0);
        at += 5;
        if (length > size - at) return fail(error, "block " + std::to_string(type) + " runs past the end");
        const Bytes b{data + at, length};
        switch (type) {
        case 1: {
            if (length < 14) return fail(error, "the info block is too short");
            f->size = b.s16(0);
            const uint32_t flags = b.u8(2);
            f->smooth = flags & 0x80, f->italic = flags & 0x20, f->bold = flags & 0x10;
            f->stretch_h = static_cast<int32_t>(b.u16(4));
            f->aa = static_cast<int32_t>(b.u8(6));
            for (size_t k = 0; k < 4; ++k) f->padding[k] = static_cast<int32_t>(b.u8(7 + k));
            for (size_t k = 0; k < 2; ++k) f->spacing[k] = static_cast<int32_t>(b.u8(11 + k));
            size_t used;
            f->face = c_string(b.p + 14, length - 14, &used).substr(0, 1024);
            break;
        }
        case 2: {
            if (length < 15) return fail(error, "the common block is too short");
            have_common = true;
            f->line_height = static_cast<int32_t>(b.u16(0));
            f->base = static_cast<int32_t>(b.u16(2));
            f->scale_w = static_cast<int32_t>(b.u16(4));
            f->scale_h = static_cast<int32_t>(b.u16(6));
            page_count = static_cast<int32_t>(b.u16(8));
            f->alpha_chnl = static_cast<int32_t>(b.u8(11));
            f->red_chnl = static_cast<int32_t>(b.u8(12));
            f->green_chnl = static_cast<int32_t>(b.u8(13));
            f->blue_chnl = static_cast<int32_t>(b.u8(14));
            if (f->scale_w > BMF_PAGE_SIDE_MAX || f->scale_h > BMF_PAGE_SIDE_MAX)
                return fail(error, "pages larger than " + std::to_string(BMF_PAGE_SIDE_MAX) + " a side");
            if (page_count > static_cast<int32_t>(BMF_PAGES_MAX)) return fail(error, "too many pages");
            break;
        }
        case 3: {
            f->pages.clear();
            for (size_t p = 0; p < length;) {
                size_t used;
                std::string name = c_string(b.p + p, length - p, &used);
                if (name.empty()) return fail(error, "an empty page name");
                if (f->pages.size() >= BMF_PAGES_MAX) return fail(error, "too many pages");
                f->pages.push_back(std::move(name));
                p += used;
            }
            break;
        }
        case 4: {
            if (length % 20) return fail(error, "the chars block is not a whole number of chars");
            if (length / 20 > BMF_CHARS_MAX) return fail(error, "too many chars");
            for (size_t p = 0; p < length; p += 20) {
                BmfChar c;
                c.id = b.u32(p);
                c.x = static_cast<int32_t>(b.u16(p + 4));
                c.y = static_cast<int32_t>(b.u16(p + 6));
                c.width = static_cast<int32_t>(b.u16(p + 8));
                c.height = static_cast<int32_t>(b.u16(p + 10));
                c.xoffset = b.s16(p + 12);
                c.yoffset = b.s16(p + 14);
                c.xadvance = b.s16(p + 16);
                c.page = static_cast<int32_t>(b.u8(p + 18));
                c.chnl = static_cast<int32_t>(b.u8(p + 19));
                if (c.id > 0x10FFFF) return fail(error, "a char id past U+10FFFF");
                if (c.x > BMF_PAGE_SIDE_MAX || c.y > BMF_PAGE_SIDE_MAX || c.width > BMF_PAGE_SIDE_MAX ||
                    c.height > BMF_PAGE_SIDE_MAX)
                    return fail(error, "a char box past the largest page");
                f->chars.push_back(c);
            }
            break;
        }
        case 5: {
            if (length % 10) return fail(error, "the kerning block is not a whole number of pairs");
            if (length / 10 > BMF_KERNINGS_MAX) return fail(error, "too many kerning pairs");
            for (size_t p = 0; p < length; p += 10) {
                BmfKerning k;
                k.first = b.u32(p);
                k.second = b.u32(p + 4);
                k.amount = b.s16(p + 8);
                f->kernings.push_back(k);
            }
            break;
        }
        default: return fail(error, "an unknown block type " + std::to_string(type));
        }
        at += length;
    }
    if (!have_common) return fail(error, "no common block");
    if (static_cast<size_t>(page_count) != f->pages.size())
        return fail(error, "the common block counts " + std::to_string(page_count) + " pages but " +
                               std::to_string(f->pages.size()) + " are named");
    return true;
}

}  // namespace

bool bmfont_read(const uint8_t* data, size_t size, BmfFont* out, std::string* error) {
    if (size > BMF_FILE_MAX) return fail(error, "the descriptor is larger than 64 MB");
    if (size >= 3 && std::memcmp(data, "BMF", 3) == 0) return read_binary(data, size, out, error);
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t first = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) first = 3;
    while (first < text.size() && is_space(text[first])) ++first;
    std::vector<Record> records;
    bool parsed;
    if (first < text.size() && text[first] == '{') parsed = read_json(text, &records, error);
    else if (first < text.size() && text[first] == '<') parsed = read_xml(text, &records, error);
    else if (text.compare(first, 5, "info ") == 0 || text.compare(first, 7, "common ") == 0)
        parsed = read_text(text, &records, error);
    else return fail(error, "not a BMFont descriptor (text, XML, binary or JSON)");
    return parsed && interpret(records, out, error);
}
