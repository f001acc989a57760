// The least a program that makes an atlas page has to do, as the baseline of
// bench_atlas: FreeType renders the characters (light hinting, the size set as
// fontsheet-atlas sets it), stb_rect_pack packs the bitmaps into one page of
// the given size with one pixel between them, stb_image_write writes it as
// one RGBA PNG. No checks, no descriptor, no kerning.
// Usage: atlas_baseline FONT FACE SIZE FIRST-LAST[,FIRST-LAST...] WxH OUT.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_RECT_PACK_IMPLEMENTATION
#include "stb_rect_pack.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
#pragma GCC diagnostic pop

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], std::atol(argv[2]), &face)) return 1;
    FT_Size_RequestRec size{};
    size.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    size.height = std::atol(argv[3]) * 64;
    FT_Request_Size(face, &size);
    std::vector<unsigned> chars;
    for (const char* p = argv[4]; *p;) {
        char* end;
        const unsigned a = static_cast<unsigned>(std::strtoul(p, &end, 0));
        unsigned b = a;
        if (*end == '-') b = static_cast<unsigned>(std::strtoul(end + 1, &end, 0));
        for (unsigned c = a; c <= b; ++c) chars.push_back(c);
        p = *end == ',' ? end + 1 : end;
    }
    int page_w = 0, page_h = 0;
    std::sscanf(argv[5], "%dx%d", &page_w, &page_h);

    struct Bitmap {
        int w, h;
        std::vector<unsigned char> pixels;
    };
    std::vector<Bitmap> bitmaps;
    std::vector<stbrp_rect> rects;
    for (unsigned c : chars) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER)) continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        Bitmap out{static_cast<int>(b.width), static_cast<int>(b.rows), {}};
        out.pixels.resize(static_cast<size_t>(out.w) * static_cast<size_t>(out.h));
        for (int y = 0; y < out.h; ++y)
            std::memcpy(out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.w),
                        b.buffer + static_cast<long>(y) * b.pitch, static_cast<size_t>(out.w));
        stbrp_rect r{};
        r.id = static_cast<int>(bitmaps.size());
        r.w = out.w + 1;
        r.h = out.h + 1;
        rects.push_back(r);
        bitmaps.push_back(std::move(out));
    }
    std::vector<stbrp_node> nodes(static_cast<size_t>(page_w + 1));
    stbrp_context context;
    stbrp_init_target(&context, page_w + 1, page_h + 1, nodes.data(), page_w + 1);
    stbrp_pack_rects(&context, rects.data(), static_cast<int>(rects.size()));
    std::vector<unsigned char> page(static_cast<size_t>(page_w) * static_cast<size_t>(page_h) * 4, 0);
    for (size_t i = 0; i < page.size(); i += 4) page[i] = page[i + 1] = page[i + 2] = 255;
    for (const stbrp_rect& r : rects) {
        if (!r.was_packed) continue;
        const Bitmap& b = bitmaps[static_cast<size_t>(r.id)];
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x)
                page[(static_cast<size_t>(r.y + y) * static_cast<size_t>(page_w) + static_cast<size_t>(r.x + x)) * 4 + 3] =
                    b.pixels[static_cast<size_t>(y) * static_cast<size_t>(b.w) + static_cast<size_t>(x)];
    }
    const int ok = stbi_write_png(argv[6], page_w, page_h, 4, page.data(), page_w * 4);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok ? 0 : 1;
}
