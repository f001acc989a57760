// AngelCode BMFont descriptors in memory, and their four forms: the text,
// XML and binary (version 3) .fnt forms and the JSON form web engines load
// (the shape load-bmfont gives). One writer serves every program that writes
// descriptors; one reader takes any of the four forms back, as untrusted
// input (bounded counts and sizes, every field checked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class BmfForm : int32_t { Text = 0, Xml, Binary, Json };

struct BmfChar {
    uint32_t id = 0;  // Unicode character
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t xoffset = 0, yoffset = 0;  // box relative to the pen origin and the line top
    int32_t xadvance = 0;
    int32_t page = 0;
    int32_t chnl = 15;
};

struct BmfKerning {
    uint32_t first = 0, second = 0;
    int32_t amount = 0;  // pixels added to the pen between first and second
};

struct BmfFont {
    // info
    std::string face;
    int32_t size = 0;
    bool bold = false, italic = false, smooth = false;
    int32_t aa = 1;
    int32_t stretch_h = 100;
    int32_t padding[4] = {0, 0, 0, 0};  // up, right, down, left
    int32_t spacing[2] = {0, 0};        // horizontal, vertical
    // common
    int32_t line_height = 0, base = 0;
    int32_t scale_w = 0, scale_h = 0;  // page size
    int32_t alpha_chnl = 0, red_chnl = 0, green_chnl = 0, blue_chnl = 0;
    std::vector<std::string> pages;  // file names relative to the descriptor's folder
    std::vector<BmfChar> chars;
    std::vector<BmfKerning> kernings;
    // > 0: the pages hold a signed distance field of this range in pixels
    // (the JSON form says so as distanceField {fieldType "sdf", distanceRange}).
    int32_t distance_range = 0;
};

// What the reader accepts at most (a descriptor beyond these is refused).
constexpr size_t BMF_FILE_MAX = 64u << 20;
constexpr size_t BMF_PAGES_MAX = 256;
constexpr size_t BMF_CHARS_MAX = 1u << 20;
constexpr size_t BMF_KERNINGS_MAX = 1u << 22;
constexpr int32_t BMF_PAGE_SIDE_MAX = 16384;

BmfForm bmfont_form_default();
// "text", "xml", "binary", "json"; false for any other name.
bool bmfont_form_from_name(const std::string& name, BmfForm* out);

// A page name that the form can hold exactly: the text form has no escapes,
// so it refuses '"' and control characters; XML refuses control characters
// other than tab, line feed and carriage return (written as character
// references); JSON and binary hold every name without a NUL byte. False with
// a sentence in *error.
bool bmfont_page_name_ok(BmfForm form, const std::string& name, std::string* error);

// The descriptor's bytes. False with *error when a value does not fit the form
// (a page name it cannot hold, a field past the binary form's 16 bits).
bool bmfont_write(const BmfFont& font, BmfForm form, std::string* out, std::string* error);

// Reads a descriptor in any of the four forms, told apart by content. False
// with *error for anything malformed or past the limits above.
bool bmfont_read(const uint8_t* data, size_t size, BmfFont* out, std::string* error);
