// The put handler tables: plain and vectorised entries against the per-pixel
// rules, on random blocks of odd widths, pitches and alignments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gfx/image.h"
#include "image_test_support.h"

using imagetest::blend_model;

namespace {

struct Table {
    const char* name;
    const PutHandlerTable* plain;
    const PutHandlerTable* vector;
    int32_t source_bpp;            // 0: same as the target
    const PutHandlerTable* avx2;   // null: the mode has no AVX2 table
};

const Table tables[] = {
    {"copy", &put_copy_plain, &put_copy_vector, 0, nullptr},
    {"transparent", &put_transparent_plain, &put_transparent_vector, 0, &put_transparent_avx2},
    {"alpha", &put_alpha_plain, &put_alpha_vector, 1, nullptr},
    {"blend", &put_blend_plain, &put_blend_vector, 0, &put_blend_avx2},
    {"tint", &put_tint_plain, &put_tint_vector, 0, &put_tint_avx2},
};

// The tables of a mode this processor can run, the plain one first.
std::vector<const PutHandlerTable*> runnable(const Table& t) {
    std::vector<const PutHandlerTable*> v = {t.plain, t.vector};
    if (t.avx2 && put_avx2_usable()) v.push_back(t.avx2);
    return v;
}

const char* variant(const Table& t, const PutHandlerTable* table) {
    return table == t.plain ? " plain" : table == t.vector ? " vector" : " avx2";
}

uint32_t read(const uint8_t* p, int32_t bpp) {
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bpp));
    return v;
}

void write(uint8_t* p, int32_t bpp, uint32_t v) { std::memcpy(p, &v, static_cast<size_t>(bpp)); }

// The rule of each mode for one pixel; `colour` the handler's colour argument.
uint32_t reference(const char* mode, int32_t bpp, uint32_t s, uint32_t d, uint32_t colour) {
    if (std::strcmp(mode, "copy") == 0) return s;
    if (std::strcmp(mode, "alpha") == 0) return (s << 24) | (d & 0x00FFFFFFu);
    // Blend and Tint are Transparent on targets without alpha.
    if (bpp == 4 && std::strcmp(mode, "blend") == 0) return blend_model(s, d, s);
    if (bpp == 4 && std::strcmp(mode, "tint") == 0) return blend_model(s, d, colour);
    if (bpp == 1) return s == 0 ? d : s;
    if (bpp == 2) return s == 0xF81F ? d : s;
    return (s & 0x00FFFFFFu) == 0xFF00FF ? d : (s & 0x00FFFFFFu);
}

// Random pixels with about 30 % mask colour, scattered and in runs, so that
// vectorised blocks see none, some and all of their pixels masked.
std::vector<uint8_t> random_pixels(std::mt19937& rng, size_t bytes, int32_t bpp) {
    std::vector<uint8_t> v(bytes);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    const uint32_t masks[] = {0, 0, 0xF81F, 0, 0xFFFF00FF};
    const size_t step = static_cast<size_t>(bpp);
    for (size_t i = 0; i + step <= bytes;) {
        uint32_t r = static_cast<uint32_t>(rng() % 100);
        size_t run = (r < 10) ? 1 + rng() % 24 : 1;
        bool masked = r < 30;
        for (size_t k = 0; k < run && i + step <= bytes; ++k, i += step) {
            if (!masked) continue;
            uint32_t m = masks[bpp];
            if (bpp == 4) m = (m & 0x00FFFFFFu) | static_cast<uint32_t>(rng() << 24);  // any alpha byte
            write(&v[i], bpp, m);
        }
    }
    return v;
}

TEST(PutHandlers, ThreeByteEntriesAreEmpty) {
    for (const Table& t : tables) {
        EXPECT_EQ(t.plain->by_bpp[2], nullptr) << t.name;
        EXPECT_EQ(t.vector->by_bpp[2], nullptr) << t.name;
        if (t.avx2) {
            EXPECT_EQ(t.avx2->by_bpp[2], nullptr) << t.name;
        }
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(put_alpha_plain.by_bpp[i], nullptr);
        EXPECT_EQ(put_alpha_vector.by_bpp[i], nullptr);
    }
}

TEST(PutHandlers, PlainAndVectorMatchTheRules) {
    std::mt19937 rng(20240611);
    const int32_t widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 20, 23, 31, 33, 40, 47, 64, 69, 84, 100, 150};
    for (const Table& t : tables) {
        for (int32_t bpp : {1, 2, 4}) {
            if (!t.plain->by_bpp[bpp - 1]) continue;
            const int32_t sbpp = t.source_bpp ? t.source_bpp : bpp;
            for (int32_t w : widths) {
                for (int32_t h : {1, 2, 5}) {
                    // Odd pitches and offsets: nothing may rely on alignment.
                    const int32_t spitch = w * sbpp + static_cast<int32_t>(rng() % 13);
                    const int32_t tpitch = w * bpp + static_cast<int32_t>(rng() % 13);
                    const size_t soff = rng() % 16, toff = rng() % 16;
                    // No slack after the last row: ASan sees any access past the block.
                    auto src = random_pixels(rng, soff + static_cast<size_t>(spitch * h), sbpp);
                    auto dst = random_pixels(rng, toff + static_cast<size_t>(tpitch * h), bpp);
                    const uint32_t colour = static_cast<uint32_t>(rng());

                    std::vector<uint8_t> want = dst;
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            uint8_t* d = &want[toff + static_cast<size_t>(y * tpitch + x * bpp)];
                            uint32_t s = read(&src[soff + static_cast<size_t>(y * spitch + x * sbpp)], sbpp);
                            write(d, bpp, reference(t.name, bpp, s, read(d, bpp), colour));
                        }

                    for (const PutHandlerTable* table : runnable(t)) {
                        std::vector<uint8_t> got = dst;
                        table->by_bpp[bpp - 1](&src[soff], &got[toff], w, h, spitch, tpitch,
                                               colour, nullptr, nullptr);
                        ASSERT_EQ(got, want)
                            << t.name << variant(t, table) << " bpp "
                            << bpp << " " << w << "x" << h << " pitches " << spitch << "/"
                            << tpitch;
                    }
                }
            }
        }
    }
}

// Source and target in one buffer with one pitch, shifted by whole pixels and
// rows either way: every path gives the rule applied to the bytes as they were
// before the call.
TEST(PutHandlers, OverlappingSourceAndTarget) {
    std::mt19937 rng(77);
    for (const Table& t : tables) {
        if (t.source_bpp) continue;  // a 1-byte source is never the 4-byte target
        for (int32_t bpp : {1, 2, 4}) {
            for (int32_t w : {1, 3, 4, 7, 8, 15, 16, 17, 25, 33, 40, 70}) {
                for (int32_t h : {1, 2, 4}) {
                    const int32_t pitch = w * bpp + static_cast<int32_t>(rng() % 3) * bpp;
                    for (int32_t dy : {-2, -1, 0, 1, 2}) {
                        for (int32_t dx : {-17, -5, -1, 0, 1, 2, 5, 16, 17}) {
                            // Room for the block at both places.
                            const int32_t rows = h + 2 * 2, margin = 17 * bpp;
                            const size_t size = static_cast<size_t>(rows * pitch + 2 * margin);
                            const std::vector<uint8_t> before = random_pixels(rng, size, bpp);
                            const uint32_t colour = static_cast<uint32_t>(rng());
                            const size_t s_at = static_cast<size_t>(2 * pitch + margin);
                            const size_t t_at =
                                static_cast<size_t>(static_cast<int32_t>(s_at) + dy * pitch + dx * bpp);
                            std::vector<uint8_t> want = before;
                            for (int32_t y = 0; y < h; ++y)
                                for (int32_t x = 0; x < w; ++x) {
                                    const size_t at = static_cast<size_t>(y * pitch + x * bpp);
                                    const uint32_t s = read(&before[s_at + at], bpp);
                                    const uint32_t d = read(&before[t_at + at], bpp);
                                    write(&want[t_at + at], bpp,
                                          reference(t.name, bpp, s, d, colour));
                                }
                            for (const PutHandlerTable* table : runnable(t)) {
                                std::vector<uint8_t> got = before;
                                table->by_bpp[bpp - 1](&got[s_at], &got[t_at], w, h, pitch, pitch,
                                                       colour, nullptr, nullptr);
                                ASSERT_EQ(got, want)
                                    << t.name << variant(t, table) << " bpp "
                                    << bpp << " " << w << "x" << h << " shift " << dx << "," << dy;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Copies far larger than the caches take another path (non-temporal stores),
// and rows without padding are copied as one range: both give the same bytes
// and leave the padding alone.
TEST(PutHandlers, LargeAndUnpaddedCopies) {
    struct Case {
        int32_t width, height, pad;
    } cases[] = {{3001, 2200, 12}, {3001, 2200, 0}, {37, 5, 0}};
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        const int32_t pitch = c.width * 4 + c.pad;
        const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(c.height) + 3;
        std::vector<uint8_t> src(bytes), dst(bytes, 0xA5);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        // Target one byte off the source's alignment, as rows of any image may be.
        put_copy_vector.by_bpp[3](&src[0], &dst[1], c.width, c.height, pitch, pitch, 0, nullptr,
                                  nullptr);
        EXPECT_EQ(dst[0], 0xA5);
        EXPECT_EQ(dst[bytes - 1], 0xA5);  // past the last row
        for (int32_t y = 0; y < c.height; ++y) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(pitch);
            ASSERT_EQ(std::memcmp(&dst[1 + at], &src[at], static_cast<size_t>(c.width) * 4), 0)
                << c.width << "x" << c.height << " row " << y;
            for (int32_t p = 0; p < c.pad && y + 1 < c.height; ++p)
                ASSERT_EQ(dst[1 + at + static_cast<size_t>(c.width) * 4 + static_cast<size_t>(p)], 0xA5);
        }
    }
}

// Blend and Tint: every alpha from 0 to 255 over random targets, on rows of
// every width from 1 to 80 with odd pitches and offsets, every variant
// against the model.
TEST(PutHandlers, BlendAndTintEveryAlphaAndWidth) {
    std::mt19937 rng(4242);
    for (const Table& t : tables) {
        if (std::strcmp(t.name, "blend") != 0 && std::strcmp(t.name, "tint") != 0) continue;
        for (int32_t w = 1; w <= 80; ++w) {
            const int32_t h = 256 / w + 1;  // enough pixels for every alpha
            const int32_t spitch = w * 4 + static_cast<int32_t>(rng() % 9);
            const int32_t tpitch = w * 4 + static_cast<int32_t>(rng() % 9);
            const size_t soff = rng() % 4, toff = rng() % 4;
            auto src = random_pixels(rng, soff + static_cast<size_t>(spitch * h), 4);
            auto dst = random_pixels(rng, toff + static_cast<size_t>(tpitch * h), 4);
            const uint32_t colour = static_cast<uint32_t>(rng());
            // The n-th pixel gets alpha n (mod 256); some of them stay mask-coloured.
            for (int32_t n = 0; n < w * h; ++n) {
                uint8_t* p = &src[soff + static_cast<size_t>((n / w) * spitch + (n % w) * 4)];
                p[3] = static_cast<uint8_t>(n);
            }
            std::vector<uint8_t> want = dst;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t* d = &want[toff + static_cast<size_t>(y * tpitch + x * 4)];
                    const uint32_t s = read(&src[soff + static_cast<size_t>(y * spitch + x * 4)], 4);
                    write(d, 4, reference(t.name, 4, s, read(d, 4), colour));
                }
            for (const PutHandlerTable* table : runnable(t)) {
                std::vector<uint8_t> got = dst;
                table->by_bpp[3](&src[soff], &got[toff], w, h, spitch, tpitch, colour, nullptr,
                                 nullptr);
                ASSERT_EQ(got, want) << t.name << variant(t, table) << " width " << w;
            }
        }
    }
}

// The formula on hand-worked pixels: source over target, and Tint's colour.
TEST(PutHandlers, BlendAndTintWorkedPixels) {
    struct Case {
        const PutHandlerTable* table;
        uint32_t source, target, colour, want;
    } cases[] = {
        // a = 0x80: red (255 * 128 + 127) / 255 = 128, blue (255 * 127 + 127) / 255 = 127,
        // the opaque target stays opaque.
        {&put_blend_plain, 0x80FF0000u, 0xFF0000FFu, 0, 0xFF80007Fu},
        {&put_blend_plain, 0x00123456u, 0x40ABCDEFu, 0, 0x40ABCDEFu},  // a = 0: unchanged
        {&put_blend_plain, 0xFF123456u, 0x40ABCDEFu, 0, 0xFF123456u},  // a = 255: the source
        {&put_blend_plain, 0x40FF00FFu, 0x11223344u, 0, 0x11223344u},  // mask colour: skipped
        // Onto a fully transparent target the alpha becomes a.
        {&put_blend_plain, 0x33FFFFFFu, 0x00000000u, 0, 0x33333333u},
        // Tint: white coverage 0x80 in the colour 0x00FF00.
        {&put_tint_plain, 0x80FFFFFFu, 0xFF000000u, 0x0000FF00u, 0xFF008000u},
        {&put_tint_plain, 0xFF000000u, 0xFF102030u, 0xAA123456u, 0xFF123456u},  // top byte ignored
        {&put_tint_plain, 0x00FFFFFFu, 0xFF102030u, 0x00123456u, 0xFF102030u},
        {&put_tint_plain, 0xFFFF00FFu, 0xFF102030u, 0x00123456u, 0xFF102030u},
    };
    for (const Case& c : cases) {
        uint32_t d = c.target;
        c.table->by_bpp[3](reinterpret_cast<const uint8_t*>(&c.source),
                           reinterpret_cast<uint8_t*>(&d), 1, 1, 4, 4, c.colour, nullptr, nullptr);
        EXPECT_EQ(d, c.want) << std::hex << c.source << " over " << c.target;
    }
}

// Targets of 1 and 2 bytes have no alpha: Blend and Tint are Transparent there.
TEST(PutHandlers, BlendAndTintWithoutAlphaAreTransparent) {
    const PutHandlerTable* pairs[][2] = {
        {&put_blend_plain, &put_transparent_plain},  {&put_tint_plain, &put_transparent_plain},
        {&put_blend_vector, &put_transparent_vector}, {&put_tint_vector, &put_transparent_vector},
        {&put_blend_avx2, &put_transparent_avx2},    {&put_tint_avx2, &put_transparent_avx2}};
    for (auto [mode, transparent] : pairs) {
        EXPECT_EQ(mode->by_bpp[0], transparent->by_bpp[0]);
        EXPECT_EQ(mode->by_bpp[1], transparent->by_bpp[1]);
    }
}

TEST(PutHandlers, AlphaMaskEntryPoint) {
    const uint8_t src[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0x80, 0xFF};
    uint32_t dst[20];
    for (uint32_t& d : dst) d = 0x7F654321u;
    put_alpha_mask(src, reinterpret_cast<uint8_t*>(dst), 20, 1, 20, 80, 0, nullptr, nullptr);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(dst[i], (static_cast<uint32_t>(src[i]) << 24) | 0x654321u) << i;
}

}  // namespace
