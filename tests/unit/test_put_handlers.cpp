// The put handler tables: plain and vectorised entries against the per-pixel
// rules, on random blocks of odd widths, pitches and alignments.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gfx/image/image.h"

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

// The rule of each mode for one pixel.
uint32_t reference(const char* mode, int32_t bpp, uint32_t s, uint32_t d) {
    if (std::strcmp(mode, "copy") == 0) return s;
    if (std::strcmp(mode, "alpha") == 0) return (s << 24) | (d & 0x00FFFFFFu);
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

                    std::vector<uint8_t> want = dst;
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            uint8_t* d = &want[toff + static_cast<size_t>(y * tpitch + x * bpp)];
                            uint32_t s = read(&src[soff + static_cast<size_t>(y * spitch + x * sbpp)], sbpp);
                            write(d, bpp, reference(t.name, bpp, s, read(d, bpp)));
                        }

                    for (const PutHandlerTable* table : runnable(t)) {
                        std::vector<uint8_t> got = dst;
                        table->by_bpp[bpp - 1](&src[soff], &got[toff], w, h, spitch, tpitch,
                                               0xDEADBEEF, nullptr, nullptr);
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
                            const size_t s_at = static_cast<size_t>(2 * pitch + margin);
                            const size_t t_at =
                                static_cast<size_t>(static_cast<int32_t>(s_at) + dy * pitch + dx * bpp);
                            std::vector<uint8_t> want = before;
                            for (int32_t y = 0; y < h; ++y)
                                for (int32_t x = 0; x < w; ++x) {
                                    const size_t at = static_cast<size_t>(y * pitch + x * bpp);
                                    const uint32_t s = read(&before[s_at + at], bpp);
                                    const uint32_t d = read(&before[t_at + at], bpp);
                                    write(&want[t_at + at], bpp, reference(t.name, bpp, s, d));
                                }
                            for (const PutHandlerTable* table : runnable(t)) {
                                std::vector<uint8_t> got = before;
                                table->by_bpp[bpp - 1](&got[s_at], &got[t_at], w, h, pitch, pitch, 0,
                                                       nullptr, nullptr);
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

TEST(PutHandlers, AlphaMaskEntryPoint) {
    const uint8_t src[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0x80, 0xFF};
    uint32_t dst[20];
    for (uint32_t& d : dst) d = 0x7F654321u;
    put_alpha_mask(src, reinterpret_cast<uint8_t*>(dst), 20, 1, 20, 80, 0, nullptr, nullptr);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(dst[i], (static_cast<uint32_t>(src[i]) << 24) | 0x654321u) << i;
}

}  // namespace
