// Arbitrary bytes as a font-sheet file, read the way fontsheet-show, -info and
// -export read it (tools/common/sheet.cpp): a refused file has a reason and no image;
// a decoded one has a width table no longer than its range and glyph columns
// that sum its widths; a usable one has every glyph pixel read and every code
// drawn with it, as fontsheet-show draws its lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "gfx/image/image.h"
#include "tools/common/sheet.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::scratch_path("fuzz_sheet_load", ".bmp");
    // The programs' own off-screen opening, not the shared Null screen helper.
    static const bool screen = sheet::open_offscreen();
    check(screen);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    sheet::SheetFile s;
    std::string reason;
    if (!sheet::load(path, &s, &reason)) {
        check(!reason.empty() && !s.image);
        return 0;
    }
    // What the programs rely on: the table never longer than the range, one
    // left column per width, and a usable sheet's glyphs inside its rows.
    check(s.first <= s.last && s.widths.size() <= static_cast<size_t>(s.code_count()) &&
          s.glyph_x.size() == s.widths.size() && s.glyph_height == s.height - 1);
    int64_t left = 0;
    for (size_t i = 0; i < s.widths.size(); left += s.widths[i], ++i) check(s.glyph_x[i] == left);
    check(left == s.width_sum && s.usable == s.unusable_reason.empty());
    if (s.usable) {
        check(s.version == 0 && s.width_sum * 4 <= s.pitch);
        uint32_t sum = 0;
        for (int32_t y = 0; y < s.glyph_height; ++y)
            for (int64_t x = 0; x < s.width_sum; ++x) sum += s.glyph_pixel(x, y);
        std::string line;
        for (int32_t c = s.first; c <= s.last; ++c) line.push_back(static_cast<char>(c));
        line += "\x01\xff";
        const int64_t width = s.width_sum + 2 * s.glyph_height + 1;
        if (width <= 4096 && s.glyph_height <= 1024) {
            Image target = image_create(static_cast<int32_t>(width), s.glyph_height, sum | 0xFF000000u, 32, 0);
            if (target)
                check(draw_string(target, 0.0f, 0.0f, 4, &line, 0, s.image,
                                  static_cast<int32_t>(PutMode::Transparent), put_transparent, nullptr,
                                  nullptr) == 0);
            image_destroy(target);
        }
    }
    sheet::release(&s);
    return 0;
}
