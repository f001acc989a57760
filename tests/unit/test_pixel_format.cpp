// The pixel format conversions against the rules they stand for, over every
// value where that is cheap.
#include <gtest/gtest.h>

#include <cstdint>

#include "gfx/base/pixel_format.h"
#include "gfx/screen/screen.h"

namespace {

// Compares the pixel conversions with results worked out by separate shifts and with fixed
// samples. The 16-bit and 15-bit formats are run through all their values, and each loop stops at
// its first mismatch. Palette entries hold red in the low byte, unlike ARGB, so they get checks of
// their own.
TEST(PixelFormat, FiveSixFiveAndArgbRoundTripAndWiden) {
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint32_t c = rgb565_to_argb(v);
        ASSERT_EQ(argb_to_565(c), v) << v;
        const uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
        ASSERT_EQ(c, 0xFF000000u | ((r5 << 3) | (r5 >> 2)) << 16 | ((g6 << 2) | (g6 >> 4)) << 8 |
                         ((b5 << 3) | (b5 >> 2)))
            << v;
    }
    EXPECT_EQ(argb_to_565(0x12FFFFFF), 0xFFFFu);
    EXPECT_EQ(argb_to_565(0x00070307), 0u);  // low bits below each channel's top bits drop
}

TEST(PixelFormat, FiveFiveFive) {
    for (uint32_t v = 0; v < 32768; ++v) {
        const uint32_t r5 = v >> 10, g5 = (v >> 5) & 31, b5 = v & 31;
        // Green grows from five to six bits by repeating its top bit: 16 becomes 33, and 31
        // becomes 63.
        ASSERT_EQ(rgb555_to_565(v), r5 << 11 | ((g5 << 1) | (g5 >> 4)) << 5 | b5) << v;
        ASSERT_EQ(argb_to_555(rgb555_to_argb(v)), v) << v;
        ASSERT_EQ(rgb555_to_argb(v) >> 24, 0xFFu);
    }
}

TEST(PixelFormat, PaletteEntries) {
    const uint32_t p = palette_entry(0x12, 0x34, 0x56);
    EXPECT_EQ(p, 0x563412u);
    EXPECT_EQ(palette_to_argb(p), 0xFF123456u);
    EXPECT_EQ(palette_to_565(palette_entry(0xFF, 0, 0)), 0xF800u);
    EXPECT_EQ(palette_to_565(palette_entry(0, 0xFF, 0)), 0x07E0u);
    EXPECT_EQ(palette_to_565(palette_entry(0, 0, 0xFF)), 0x001Fu);
    for (uint32_t c = 0; c < 64; ++c) {
        // Three differing channels, all within 0 to 63, expose swapped ones; for c = 0 they are 0,
        // 63 and 21.
        const uint32_t six = palette_entry(c, 63 - c, c ^ 21);
        ASSERT_EQ(palette_8_to_6(palette_6_to_8(six)), six);
        ASSERT_EQ(palette_6_to_8(six), palette_entry(c << 2, (63 - c) << 2, (c ^ 21) << 2));
    }
    EXPECT_EQ(palette_6_to_8(0xFFFFFFFF), 0xFCFCFCu);  // stray high bits are dropped
}

TEST(PixelFormat, ChannelWidening) {
    EXPECT_EQ(widen_channel(31, 5, 8), 255u);
    // 16 << 1 is 32, and the top bit repeated below gives 33.
    EXPECT_EQ(widen_channel(16, 5, 6), 33u);
    EXPECT_EQ(widen_channel(1, 1, 8), 128u);  // too few bits to repeat
    // Three bits cannot fill the five free places, so the result is just 5 << 5.
    EXPECT_EQ(widen_channel(5, 3, 8), 0xA0u);
    for (uint32_t c = 0; c < 256; ++c) ASSERT_EQ(widen_channel(c, 8, 8), c);
}

TEST(PixelFormat, BuiltinPaletteEntries) {
    unpack_builtin_data();
    // With red lowest, 0xAA0000 has only blue set.
    EXPECT_EQ(builtin_palette_entry(builtin_palettes[1], 1), 0xAA0000u);  // blue
    EXPECT_EQ(builtin_palette_entry(builtin_palettes[1], 6), 0x0055AAu);  // brown
    EXPECT_EQ(builtin_palette_entry(builtin_palettes[3], 247), 0x41302Cu);
}

}  // namespace
