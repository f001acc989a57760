// Fuzz target: atlases from untrusted bytes. The first byte chooses what the
// rest is: even, a descriptor in any of the four forms, which, when it reads,
// gets blank pages of its declared size (bounded) and must then open and draw
// a line of text without reading outside a page; odd, a PNG page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/atlas/atlas.h"
#include "fonts/bmfont/bmfont.h"
#include "fuzz_support.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;
    std::string error;
    if (choice & 1) {
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        if (atlas_png_decode(data, size, 1 << 20, &rgba, &w, &h, &error) &&
            rgba.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 4)
            __builtin_trap();
        return 0;
    }
    BmfFont font;
    if (!bmfont_read(data, size, &font, &error)) return 0;
    // The writer takes whatever the reader gave (or refuses it with a message).
    std::string bytes;
    bmfont_write(font, static_cast<BmfForm>((choice >> 1) & 3), &bytes, &error);

    static bool screen = screen_res(64, 64, 32, 1, SCREEN_REQUEST_NULL, 0) == 0;
    if (!screen) return 0;
    std::vector<std::vector<uint8_t>> pages;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    const int32_t w = font.scale_w > 0 && font.scale_w <= 256 ? font.scale_w : 16;
    const int32_t h = font.scale_h > 0 && font.scale_h <= 256 ? font.scale_h : 16;
    for (size_t i = 0; i < font.pages.size() && i < 8; ++i) {
        pages.emplace_back(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0x80);
        sizes.emplace_back(w, h);
    }
    AtlasFont atlas;
    if (!atlas_open(font, pages, sizes, &atlas, &error)) return 0;
    static Image target = image_create(48, 24, 0xFF000000u, 32, 0);
    std::string text;
    for (size_t i = 0; i < atlas.ids.size() && i < 24; ++i) text += static_cast<char>(atlas.ids[i] & 0x7F);
    text += "\n\xC3\xA4\xFF";
    atlas_draw_text(target, static_cast<int32_t>(choice) - 128, 3, atlas, text,
                    static_cast<int32_t>(PutMode::Blend), put_blend, 0);
    atlas_text_width(atlas, text);
    atlas_release(&atlas);
    return 0;
}
