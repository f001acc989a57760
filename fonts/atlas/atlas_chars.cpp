// Character lists and UTF-8.
#include <algorithm>
#include <cstdio>

#include "fonts/atlas/atlas_pack.h"

namespace {

constexpr uint32_t CHAR_MAX_VALUE = 0x10FFFF;

bool is_surrogate(uint32_t ch) { return ch >= 0xD800 && ch <= 0xDFFF; }

// A number (decimal, 0x.., U+..) or one character as itself; the whole text.
bool parse_char(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    size_t start = 0;
    int base = 10;
    if (text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0 ||
                            text.compare(0, 2, "U+") == 0 || text.compare(0, 2, "u+") == 0)) {
        start = 2;
        base = 16;
    } else if (!(text[0] >= '0' && text[0] <= '9')) {
        size_t pos = 0;
        uint32_t ch = 0;
        if (!utf8_next(text, &pos, &ch) || pos != text.size()) return false;
        *out = ch;
        return true;
    }
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else return false;
        value = value * static_cast<uint64_t>(base) + digit;
        if (value > CHAR_MAX_VALUE) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

void sort_unique(std::vector<uint32_t>* chars) {
    std::sort(chars->begin(), chars->end());
    chars->erase(std::unique(chars->begin(), chars->end()), chars->end());
}

}  // namespace

bool utf8_next(const std::string& text, size_t* pos, uint32_t* ch) {
    const size_t i = *pos;
    const uint8_t b0 = static_cast<uint8_t>(text[i]);
    ++*pos;
    if (b0 < 0x80) {
        *ch = b0;
        return true;
    }
    int extra;
    uint32_t value, min;
    if ((b0 & 0xE0) == 0xC0) extra = 1, value = b0 & 0x1Fu, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) extra = 2, value = b0 & 0x0Fu, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) extra = 3, value = b0 & 0x07u, min = 0x10000;
    else return false;
    if (text.size() - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        const uint8_t b = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return false;
        value = value << 6 | (b & 0x3Fu);
    }
    if (value < min || value > CHAR_MAX_VALUE || is_surrogate(value)) return false;
    *pos = i + 1 + static_cast<size_t>(extra);
    *ch = value;
    return true;
}

void utf8_append(std::string* out, uint32_t ch) {
    if (ch < 0x80) {
        out->push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out->push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out->push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

bool atlas_parse_chars(const std::string& list, std::vector<uint32_t>* out, std::string* error) {
    size_t start = 0;
    while (true) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t from = 0, to = 0;
        bool ok = parse_char(item, &from);
        to = from;
        if (!ok) {
            // FROM-TO: the dash after the first character (so "--/" is '-' to '/').
            size_t first_end = 0;
            uint32_t ignored;
            if (!item.empty() && utf8_next(item, &first_end, &ignored)) {
                const size_t dash = item.find('-', first_end);
                if (dash != std::string::npos)
                    ok = parse_char(item.substr(0, dash), &from) && parse_char(item.substr(dash + 1), &to);
            }
        }
        if (!ok) {
            *error = "'" + item + "' is neither a character nor a range of them";
            return false;
        }
        if (from > to) {
            *error = "the range '" + item + "' runs backwards";
            return false;
        }
        for (uint64_t ch = from; ch <= to; ++ch)
            if (!is_surrogate(static_cast<uint32_t>(ch))) out->push_back(static_cast<uint32_t>(ch));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    sort_unique(out);
    return true;
}

bool atlas_text_chars(const std::string& text, std::vector<uint32_t>* out, std::string* error) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t at = pos;
        uint32_t ch = 0;
        if (!utf8_next(text, &pos, &ch)) {
            *error = "not UTF-8 at byte " + std::to_string(at);
            return false;
        }
        if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0) || ch == 0xFEFF) continue;
        out->push_back(ch);
    }
    sort_unique(out);
    return true;
}

std::string atlas_char_runs(const std::vector<uint32_t>& chars) {
    std::string out;
    char item[32];
    for (size_t i = 0; i < chars.size();) {
        size_t j = i;
        while (j + 1 < chars.size() && chars[j + 1] == chars[j] + 1) ++j;
        if (j == i) std::snprintf(item, sizeof item, "%sU+%04X", out.empty() ? "" : ", ", chars[i]);
        else std::snprintf(item, sizeof item, "%sU+%04X-U+%04X", out.empty() ? "" : ", ", chars[i], chars[j]);
        out += item;
        i = j + 1;
    }
    return out;
}
