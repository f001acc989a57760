// The baseline of bench_font: the least a program must do to turn a font into
// a strip of glyphs with FreeType. Reads the font file, sets the size as
// fontsheet-font does (ascender - descender = PX), renders the characters
// FIRST..LAST with light hinting, puts each at its pen position in one strip
// (coverage as alpha over white) and writes it as a 32-bit BMP.
//
//   minimal_freetype FONT PX FIRST LAST OUT.bmp
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: minimal_freetype FONT PX FIRST LAST OUT.bmp\n");
        return 2;
    }
    const long px = std::atol(argv[2]), first = std::atol(argv[3]), last = std::atol(argv[4]);
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face)) return 1;
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, px * 64, 0, 0};
    if (FT_Request_Size(face, &request)) return 1;
    struct Placed {
        int32_t x, left, top, width, rows;
        std::vector<uint8_t> pixels;
    };
    std::vector<Placed> glyphs;
    int32_t pen = 0;
    for (long c = first; c <= last; ++c) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_LIGHT))
            return 1;
        const FT_Bitmap& b = face->glyph->bitmap;
        Placed p{pen, face->glyph->bitmap_left, face->glyph->bitmap_top, static_cast<int32_t>(b.width),
                 static_cast<int32_t>(b.rows), {}};
        for (unsigned y = 0; y < b.rows; ++y)
            p.pixels.insert(p.pixels.end(), b.buffer + static_cast<ptrdiff_t>(y) * b.pitch,
                            b.buffer + static_cast<ptrdiff_t>(y) * b.pitch + b.width);
        pen += static_cast<int32_t>((face->glyph->advance.x + 32) >> 6);
        glyphs.push_back(std::move(p));
    }
    // Rows: as far as the glyphs reach above and below the baseline.
    int32_t above = 1, below = 0;
    for (const Placed& g : glyphs) {
        above = g.top > above ? g.top : above;
        below = g.rows - g.top > below ? g.rows - g.top : below;
    }
    const int32_t ascender = above, height = above + below;
    const int32_t width = pen > 0 ? pen + static_cast<int32_t>(px) : 1;
    std::vector<uint32_t> strip(static_cast<size_t>(width) * static_cast<size_t>(height), 0x00FF00FFu);
    for (const Placed& g : glyphs)
        for (int32_t y = 0; y < g.rows; ++y)
            for (int32_t x = 0; x < g.width; ++x) {
                const int32_t sx = g.x + g.left + x, sy = ascender - g.top + y;
                const uint8_t c = g.pixels[static_cast<size_t>(y) * static_cast<size_t>(g.width) + static_cast<size_t>(x)];
                if (c && sx >= 0 && sx < width && sy >= 0 && sy < height)
                    strip[static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)] =
                        static_cast<uint32_t>(c) << 24 | 0xFFFFFFu;
            }
    // The file: a 54-byte header, then the rows bottom-up.
    const uint32_t row_bytes = static_cast<uint32_t>(width) * 4;
    std::vector<uint8_t> file;
    file.reserve(54 + static_cast<size_t>(row_bytes) * static_cast<size_t>(height));
    file.push_back('B');
    file.push_back('M');
    put32(file, 54 + row_bytes * static_cast<uint32_t>(height));
    put32(file, 0);
    put32(file, 54);
    put32(file, 40);
    put32(file, static_cast<uint32_t>(width));
    put32(file, static_cast<uint32_t>(height));
    put16(file, 1);
    put16(file, 32);
    for (int i = 0; i < 6; ++i) put32(file, 0);
    file.resize(54 + static_cast<size_t>(row_bytes) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(file.data() + 54 + static_cast<size_t>(height - 1 - y) * row_bytes,
                    strip.data() + static_cast<size_t>(y) * static_cast<size_t>(width), row_bytes);
    FILE* out = std::fopen(argv[5], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out)) return 1;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
