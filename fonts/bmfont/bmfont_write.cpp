// The four descriptor forms, written from one BmfFont.
#include <cstdarg>
#include <cstdio>

#include "fonts/bmfont/bmfont.h"
#include "runtime/strings.h"

namespace {

bool is_control(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// The face is a label, not a file reference: what a form cannot hold becomes
// the nearest harmless character.
std::string text_face(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '"' ? '\'' : is_control(static_cast<uint8_t>(c)) ? ' ' : c;
    return "\"" + out + "\"";
}

std::string xml_quoted(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += is_control(static_cast<uint8_t>(c)) && c != 0x7F ? ' ' : c;
        }
    }
    return "\"" + out + "\"";
}

std::string printf_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_line(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return std::string(line, n < 0 ? 0 : static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

std::string format_text(const BmfFont& f) {
    std::string out = "info face=" + text_face(f.face);
    out += printf_line(" size=%d bold=%d italic=%d charset=\"\" unicode=1 stretchH=%d smooth=%d aa=%d "
                       "padding=%d,%d,%d,%d spacing=%d,%d\n",
                       f.size, f.bold, f.italic, f.stretch_h, f.smooth, f.aa, f.padding[0], f.padding[1],
                       f.padding[2], f.padding[3], f.spacing[0], f.spacing[1]);
    out += printf_line("common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=%d packed=0 "
                       "alphaChnl=%d redChnl=%d greenChnl=%d blueChnl=%d\n",
                       f.line_height, f.base, f.scale_w, f.scale_h, static_cast<int>(f.pages.size()), f.alpha_chnl,
                       f.red_chnl, f.green_chnl, f.blue_chnl);
    for (size_t i = 0; i < f.pages.size(); ++i)
        out += "page id=" + std::to_string(i) + " file=\"" + f.pages[i] + "\"\n";
    out += "chars count=" + std::to_string(f.chars.size()) + "\n";
    for (const BmfChar& g : f.chars)
        out += printf_line("char id=%u x=%d y=%d width=%d height=%d xoffset=%d yoffset=%d xadvance=%d "
                           "page=%d chnl=%d\n",
                           g.id, g.x, g.y, g.width, g.height, g.xoffset, g.yoffset, g.xadvance, g.page,
                           g.chnl);
    if (!f.kernings.empty()) {
        out += "kernings count=" + std::to_string(f.kernings.size()) + "\n";
        for (const BmfKerning& k : f.kernings)
            out += printf_line("kerning first=%u second=%u amount=%d\n", k.first, k.second, k.amount);
    }
    return out;
}

std::string format_xml(const BmfFont& f) {
    std::string out = "<?xml version=\"1.0\"?>\n<font>\n";
    out += "  <info face=" + xml_quoted(f.face);
    out += printf_line(" size=\"%d\" bold=\"%d\" italic=\"%d\" charset=\"\" unicode=\"1\" stretchH=\"%d\" "
                       "smooth=\"%d\" aa=\"%d\" padding=\"%d,%d,%d,%d\" spacing=\"%d,%d\"/>\n",
                       f.size, f.bold, f.italic, f.stretch_h, f.smooth, f.aa, f.padding[0], f.padding[1],
                       f.padding[2], f.padding[3], f.spacing[0], f.spacing[1]);
    out += printf_line("  <common lineHeight=\"%d\" base=\"%d\" scaleW=\"%d\" scaleH=\"%d\" pages=\"%d\" "
                       "packed=\"0\" alphaChnl=\"%d\" redChnl=\"%d\" greenChnl=\"%d\" blueChnl=\"%d\"/>\n",
                       f.line_height, f.base, f.scale_w, f.scale_h, static_cast<int>(f.pages.size()), f.alpha_chnl,
                       f.red_chnl, f.green_chnl, f.blue_chnl);
    out += "  <pages>\n";
    for (size_t i = 0; i < f.pages.size(); ++i)
        out += "    <page id=\"" + std::to_string(i) + "\" file=" + xml_quoted(f.pages[i]) + "/>\n";
    out += "  </pages>\n";
    out += "  <chars count=\"" + std::to_string(f.chars.size()) + "\">\n";
    for (const BmfChar& g : f.chars)
        out += printf_line("    <char id=\"%u\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" "
                           "xoffset=\"%d\" yoffset=\"%d\" xadvance=\"%d\" page=\"%d\" chnl=\"%d\"/>\n",
                           g.id, g.x, g.y, g.width, g.height, g.xoffset, g.yoffset, g.xadvance, g.page,
                           g.chnl);
    out += "  </chars>\n";
    if (!f.kernings.empty()) {
        out += "  <kernings count=\"" + std::to_string(f.kernings.size()) + "\">\n";
        for (const BmfKerning& k : f.kernings)
            out += printf_line("    <kerning first=\"%u\" second=\"%u\" amount=\"%d\"/>\n", k.first, k.second,
                               k.amount);
        out += "  </kernings>\n";
    }
    out += "</font>\n";
    return out;
}

std::string format_json(const BmfFont& f) {
    std::string out = "{\"pages\":[";
    for (size_t i = 0; i < f.pages.size(); ++i) out += (i ? "," : "") + json_quote(f.pages[i]);
    out += "],\"chars\":[";
    for (size_t i = 0; i < f.chars.size(); ++i) {
        const BmfChar& g = f.chars[i];
        out += printf_line("%s{\"id\":%u,\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"xoffset\":%d,"
                           "\"yoffset\":%d,\"xadvance\":%d,\"page\":%d,\"chnl\":%d}",
                           i ? "," : "", g.id, g.x, g.y, g.width, g.height, g.xoffset, g.yoffset,
                           g.xadvance, g.page, g.chnl);
    }
    out += "],\"info\":{\"face\":" + json_quote(f.face);
    out += printf_line(",\"size\":%d,\"bold\":%d,\"italic\":%d,\"charset\":\"\",\"unicode\":1,"
                       "\"stretchH\":%d,\"smooth\":%d,\"aa\":%d,\"padding\":[%d,%d,%d,%d],"
                       "\"spacing\":[%d,%d]},",
                       f.size, f.bold, f.italic, f.stretch_h, f.smooth, f.aa, f.padding[0], f.padding[1],
                       f.padding[2], f.padding[3], f.spacing[0], f.spacing[1]);
    out += printf_line("\"common\":{\"lineHeight\":%d,\"base\":%d,\"scaleW\":%d,\"scaleH\":%d,"
                       "\"pages\":%d,\"packed\":0,\"alphaChnl\":%d,\"redChnl\":%d,\"greenChnl\":%d,"
                       "\"blueChnl\":%d},\"kernings\":[",
                       f.line_height, f.base, f.scale_w, f.scale_h, static_cast<int>(f.pages.size()), f.alpha_chnl,
                       f.red_chnl, f.green_chnl, f.blue_chnl);
    for (size_t i = 0; i < f.kernings.size(); ++i) {
        const BmfKerning& k = f.kernings[i];
        out += printf_line("%s{\"first\":%u,\"second\":%u,\"amount\":%d}", i ? "," : "", k.first, k.second,
                           k.amount);
    }
    out += "]";
    if (f.distance_range > 0)
        out += printf_line(",\"distanceField\":{\"fieldType\":\"sdf\",\"distanceRange\":%d}", f.distance_range);
    out += "}\n";
    return out;
}

void put8(std::string* out, uint32_t v) { out->push_back(static_cast<char>(v & 0xFF)); }
void put16(std::string* out, uint32_t v) { put8(out, v), put8(out, v >> 8); }
void put32(std::string* out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }
uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

bool fits(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Version 3 of the binary form: "BMF" 3, then blocks of a type byte, a 32-bit
// size and the fields, little-endian.
bool format_binary(const BmfFont& f, std::string* result, std::string* error) {
    bool ok = fits(f.size, -32768, 32767) && fits(f.stretch_h, 0, 65535) && fits(f.aa, 0, 255) &&
              fits(f.line_height, 0, 65535) && fits(f.base, 0, 65535) && fits(f.scale_w, 0, 65535) &&
              fits(f.scale_h, 0, 65535) && f.pages.size() <= 65535;
    for (int32_t p : f.padding) ok = ok && fits(p, 0, 255);
    for (int32_t s : f.spacing) ok = ok && fits(s, 0, 255);
    for (const BmfChar& g : f.chars)
        ok = ok && fits(g.x, 0, 65535) && fits(g.y, 0, 65535) && fits(g.width, 0, 65535) &&
             fits(g.height, 0, 65535) && fits(g.xoffset, -32768, 32767) && fits(g.yoffset, -32768, 32767) &&
             fits(g.xadvance, -32768, 32767) && fits(g.page, 0, 255) && fits(g.chnl, 0, 255);
    for (const BmfKerning& k : f.kernings) ok = ok && fits(k.amount, -32768, 32767);
    if (!ok) {
        *error = "a value is too large for the binary form (sizes and positions up to 65535, "
                 "offsets and advances within -32768..32767, at most 256 pages)";
        return false;
    }
    // Readers of the binary form step through the page names by the first
    // one's length.
    for (const std::string& name : f.pages)
        if (name.size() != f.pages[0].size()) {
            *error = "the binary form needs page names of one length";
            return false;
        }

    std::string out = "BMF";
    put8(&out, 3);
    std::string info;
    put16(&info, bits(f.size));
    // Bit field, numbered from the top bit: smooth, unicode, italic, bold.
    put8(&info, (f.smooth ? 0x80u : 0u) | 0x40u | (f.italic ? 0x20u : 0u) | (f.bold ? 0x10u : 0u));
    put8(&info, 0);  // charSet
    put16(&info, bits(f.stretch_h));
    put8(&info, bits(f.aa));
    for (int32_t p : f.padding) put8(&info, bits(p));
    for (int32_t s : f.spacing) put8(&info, bits(s));
    put8(&info, 0);  // outline
    info += f.face;
    put8(&info, 0);

    std::string common;
    put16(&common, bits(f.line_height));
    put16(&common, bits(f.base));
    put16(&common, bits(f.scale_w));
    put16(&common, bits(f.scale_h));
    put16(&common, static_cast<uint32_t>(f.pages.size()));
    put8(&common, 0);  // bit field: not packed
    put8(&common, bits(f.alpha_chnl));
    put8(&common, bits(f.red_chnl));
    put8(&common, bits(f.green_chnl));
    put8(&common, bits(f.blue_chnl));

    std::string pages;
    for (const std::string& name : f.pages) {
        pages += name;
        put8(&pages, 0);
    }

    std::string chars;
    for (const BmfChar& g : f.chars) {
        put32(&chars, g.id);
        put16(&chars, bits(g.x));
        put16(&chars, bits(g.y));
        put16(&chars, bits(g.width));
        put16(&chars, bits(g.height));
        put16(&chars, bits(g.xoffset));
        put16(&chars, bits(g.yoffset));
        put16(&chars, bits(g.xadvance));
        put8(&chars, bits(g.page));
        put8(&chars, bits(g.chnl));
    }

    std::string kernings;
    for (const BmfKerning& k : f.kernings) {
        put32(&kernings, k.first);
        put32(&kernings, k.second);
        put16(&kernings, bits(k.amount));
    }

    const std::string* blocks[] = {&info, &common, &pages, &chars, &kernings};
    for (uint32_t type = 1; type <= 5; ++type) {
        if (type == 5 && kernings.empty()) break;
        put8(&out, type);
        put32(&out, static_cast<uint32_t>(blocks[type - 1]->size()));
        out += *blocks[type - 1];
    }
    *result = std::move(out);
    return true;
}

}  // namespace

BmfForm bmfont_form_default() { return BmfForm::Text; }

bool bmfont_form_from_name(const std::string& name, BmfForm* out) {
    if (name == "text") *out = BmfForm::Text;
    else if (name == "xml") *out = BmfForm::Xml;
    else if (name == "binary") *out = BmfForm::Binary;
    else if (name == "json") *out = BmfForm::Json;
    else return false;
    return true;
}

bool bmfont_page_name_ok(BmfForm form, const std::string& name, std::string* error) {
    for (char c : name) {
        const uint8_t byte = static_cast<uint8_t>(c);
        const char* why = nullptr;
        if (byte == 0) why = "a NUL byte";
        else if (form == BmfForm::Text && c == '"') why = "'\"', which the text form cannot hold";
        else if (form == BmfForm::Text && is_control(byte)) why = "a control character, which the text form cannot hold";
        else if (form == BmfForm::Xml && is_control(byte) && c != '\t' && c != '\n' && c != '\r')
            why = "a control character, which XML cannot hold";
        if (why) {
            *error = "the page name '" + name + "' has " + why;
            return false;
        }
    }
    return true;
}

bool bmfont_write(const BmfFont& font, BmfForm form, std::string* out, std::string* error) {
    for (const std::string& name : font.pages)
        if (!bmfont_page_name_ok(form, name, error)) return false;
    switch (form) {
    case BmfForm::Text: *out = format_text(font); return true;
    case BmfForm::Xml: *out = format_xml(font); return true;
    case BmfForm::Json: *out = format_json(font); return true;
    case BmfForm::Binary: return format_binary(font, out, error);
    }
    *error = "unknown descriptor form";
    return false;
}
