// Pixel primitives: the plain set per depth, and the vectorised fills and
// copies giving the very same bytes for any length and start.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/image/image.h"

namespace {

// Fills memory with a fixed-seed random pattern, runs the plain and the vectorised primitive on
// identical copies and requires the two whole buffers to match. Comparing whole buffers rather
// than just the target range also catches a stray write before or after it. The plain result is
// then checked on its own against the colour or the source, so two implementations sharing one
// mistake still fail. The last two tests cover the byte copy and fill against the C library, and
// single-pixel access through a hand-built draw context.
constexpr size_t ARENA = 1200;
// Keeps room in front of the fill. The largest case ends at 32 + 16 + 255 * 4 = 1068, inside the
// 1200 bytes; longer counts need a larger arena.
constexpr size_t GUARD = 32;

// The generator is passed by reference so that each call continues the sequence; a copy would hand
// out the same bytes each time.
std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Pixels, VectorFillsMatchPlain) {
    std::mt19937 rng(12345);
    // Counts sit on and beside 8, 16, 32 and 64, where a block loop hands over to its tail.
    const size_t counts[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 33, 63, 64, 65, 129, 255};
    for (int32_t bpp : {1, 2, 4}) {
        PixelPrimitives plain = plain_primitives(bpp);
        PixelPrimitives vec = vector_primitives(bpp);
        for (size_t count : counts) {
            // Seventeen successive starts reach each offset modulo 16, whatever address the vector
            // itself has.
            for (size_t start = 0; start < 17; ++start) {
                SCOPED_TRACE(testing::Message() << "bpp " << bpp << " count " << count << " start "
                                                << start);
                std::vector<uint8_t> a = random_bytes(rng, ARENA);
                std::vector<uint8_t> b = a;
                uint32_t colour = static_cast<uint32_t>(rng());
                plain.fill_pixels(a.data() + GUARD + start, colour, count);
                vec.fill_pixels(b.data() + GUARD + start, colour, count);
                ASSERT_EQ(a, b);
                // The plain fill writes exactly count pixels of the colour's low bytes.
                for (size_t i = 0; i < count * static_cast<size_t>(bpp); ++i)
                    ASSERT_EQ(a[GUARD + start + i],
                              static_cast<uint8_t>(colour >> (8 * (i % static_cast<size_t>(bpp)))));
            }
        }
    }
}

TEST(Pixels, VectorRowCopiesMatchPlain) {
    std::mt19937 rng(777);
    const size_t counts[] = {0, 1, 3, 5, 16, 17, 47, 64, 100, 250};
    for (int32_t bpp : {1, 2, 4}) {
        PixelPrimitives plain = plain_primitives(bpp);
        PixelPrimitives vec = vector_primitives(bpp);
        for (size_t count : counts) {
            for (size_t src_start : {size_t{0}, size_t{1}, size_t{5}, size_t{13}}) {
                for (size_t dst_start : {size_t{0}, size_t{3}, size_t{8}, size_t{15}}) {
                    SCOPED_TRACE(testing::Message() << "bpp " << bpp << " count " << count
                                                    << " src " << src_start << " dst " << dst_start);
                    std::vector<uint8_t> src = random_bytes(rng, ARENA);
                    std::vector<uint8_t> a = random_bytes(rng, ARENA);
                    std::vector<uint8_t> b = a;
                    plain.row_copy(a.data() + dst_start, src.data() + src_start, count);
                    vec.row_copy(b.data() + dst_start, src.data() + src_start, count);
                    ASSERT_EQ(a, b);
                    ASSERT_EQ(0, std::memcmp(a.data() + dst_start, src.data() + src_start,
                                             count * static_cast<size_t>(bpp)));
                }
            }
        }
    }
}

TEST(Pixels, ByteSlotsCopyAndFill) {
    std::mt19937 rng(99);
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 1000u}) {
        std::vector<uint8_t> src = random_bytes(rng, n + 8);
        std::vector<uint8_t> dst(n + 16, 0xAB), want(n + 16, 0xAB);
        byte_copy(dst.data() + 3, src.data() + 1, n);
        std::memcpy(want.data() + 3, src.data() + 1, n);
        EXPECT_EQ(dst, want) << n;
        // The fill starts two bytes before the copy did, so the copy's end must survive: for n =
        // 15 the copy covers 3 to 17, the fill 1 to 15, and bytes 16 and 17 stay copied.
        byte_fill(dst.data() + 1, 0x5C, n);
        std::memset(want.data() + 1, 0x5C, n);
        EXPECT_EQ(dst, want) << n;
    }
}

TEST(Pixels, PlainPutAndGetPerDepth) {
    for (int32_t bpp : {1, 2, 4}) {
        SCOPED_TRACE(bpp);
        std::vector<uint8_t> rows(3 * 8 * 4, 0);
        // Each row has 32 bytes, enough for 8 pixels at the widest depth.
        uint8_t* lines[3] = {rows.data(), rows.data() + 32, rows.data() + 64};
        DrawContext ctx{};
        ctx.lines = lines;
        PixelPrimitives p = plain_primitives(bpp);
        p.put_pixel(&ctx, 5, 2, 0xA1B2C3D4u);
        uint32_t mask = bpp == 1 ? 0xFF : bpp == 2 ? 0xFFFF : 0xFFFFFFFFu;
        EXPECT_EQ(p.get_pixel(&ctx, 5, 2), 0xA1B2C3D4u & mask);
        // Stored little-endian at row 2 + 5 pixels; neighbours untouched.
        EXPECT_EQ(lines[2][5 * bpp], 0xD4);
        // The last byte of pixel 4 and, below, the first byte of pixel 6: a store wider than the
        // depth would change the latter.
        EXPECT_EQ(lines[2][5 * bpp - 1], 0);
        EXPECT_EQ(lines[2][6 * bpp], 0);
        EXPECT_EQ(p.get_pixel(&ctx, 5, 1), 0u);
    }
    // Any other byte count gets the 4-byte set.
    EXPECT_EQ(plain_primitives(3).put_pixel, plain_primitives(4).put_pixel);
    EXPECT_EQ(vector_primitives(7).fill_pixels, vector_primitives(4).fill_pixels);
}

}  // namespace
