// The reader's vectorised row converters give the plain converters' bytes, for
// random rows of every length up to a few vector widths and at every alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gfx/bmp/bmp_convert.h"
#include "gfx/base/pixel_format.h"

using bmpconv::Level;
using bmpconv::RowConverters;
using bmpconv::RowFn;

namespace {

// Feeds the same random row to a level's converter and to its plain counterpart and requires
// identical bytes, then checks plain converters against values worked out by hand. The table
// drives the first comparison: each entry's member pointer picks the matching converter from both
// sets, and its two sizes give the buffer lengths. The second test anchors the first, since
// agreement between levels would not show that the plain bytes are right.
struct Form {
    const char* name;
    RowFn RowConverters::*fn;
    size_t in_bits, out_bytes;  // per pixel
};

const Form FORMS[] = {
    {"bgr24_to_argb", &RowConverters::bgr24_to_argb, 24, 4},
    {"bgra_clear_alpha", &RowConverters::bgra_clear_alpha, 32, 4},
    {"rgb555_to_argb", &RowConverters::rgb555_to_argb, 16, 4},
    {"rgb565_to_argb", &RowConverters::rgb565_to_argb, 16, 4},
    {"rgb555_to_565", &RowConverters::rgb555_to_565, 16, 2},
    {"index8_to_32", &RowConverters::index8_to_32, 8, 4},
    {"index8_to_16", &RowConverters::index8_to_16, 8, 2},
    {"index4_to_32", &RowConverters::index4_to_32, 4, 4},
    {"index4_to_16", &RowConverters::index4_to_16, 4, 2},
};

TEST(BmpConvert, EveryLevelMatchesThePlainConverters) {
    std::mt19937 rng(1234);
    std::vector<uint32_t> lookup(256);
    for (uint32_t& v : lookup) v = static_cast<uint32_t>(rng());
    const RowConverters& plain = bmpconv::row_converters(Level::Plain);
    for (Level level : {Level::Sse2, Level::Ssse3, Level::Avx2}) {
        const RowConverters& fast = bmpconv::row_converters(level);
        for (const Form& f : FORMS) {
            for (size_t n = 0; n <= 100; ++n) {
                for (size_t shift : {size_t{0}, size_t{1}, size_t{3}}) {
                    // The converters must touch only the row's own bytes:
                    // guard bytes around the target stay as they were, and the
                    // source ends where the row does (a read past it is caught
                    // by the address sanitizer).
                    std::vector<uint8_t> in((n * f.in_bits + 7) / 8 + shift);
                    // The length is rounded up to whole bytes: 3 pixels of 4 bits need (12 + 7) /
                    // 8 = 2. The extra leading bytes move the row off its alignment.
                    for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
                    // An odd shift also moves the target by one byte, leaving 17 guard bytes
                    // before the row and 15 after it. Comparing whole vectors checks the guards
                    // along with the pixels.
                    std::vector<uint8_t> want(n * f.out_bytes + 2 * 16, 0xA5), got = want;
                    (plain.*f.fn)(in.data() + shift, want.data() + 16 + shift % 2, n, lookup.data());
                    (fast.*f.fn)(in.data() + shift, got.data() + 16 + shift % 2, n, lookup.data());
                    ASSERT_EQ(got, want) << f.name << " level " << static_cast<int>(level)
                                         << " pixels " << n << " shift " << shift;
                }
            }
        }
    }
}

// The plain converters themselves, against the pixel format rules.
TEST(BmpConvert, PlainConvertersFollowThePixelFormats) {
    const RowConverters& plain = bmpconv::row_converters(Level::Plain);
    const uint8_t bgr[] = {0x01, 0x02, 0x03, 0xFD, 0xFE, 0xFF};
    uint32_t out[2];
    plain.bgr24_to_argb(bgr, reinterpret_cast<uint8_t*>(out), 2, nullptr);
    EXPECT_EQ(out[0], 0xFF030201u);
    EXPECT_EQ(out[1], 0xFFFFFEFDu);
    const uint16_t v16[] = {0x7FFF, 0x0000};
    plain.rgb555_to_argb(reinterpret_cast<const uint8_t*>(v16), reinterpret_cast<uint8_t*>(out), 2,
                         nullptr);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFF000000u);
    uint16_t o16[2];
    plain.rgb555_to_565(reinterpret_cast<const uint8_t*>(v16), reinterpret_cast<uint8_t*>(o16), 2,
                        nullptr);
    // Green 31 must become 63 when it gains its sixth bit; a bare shift would give 62 and 0xFFDF.
    EXPECT_EQ(o16[0], 0xFFFF);
    EXPECT_EQ(o16[1], 0);
    const uint8_t packed[] = {0x1F, 0xA0};
    std::vector<uint32_t> lookup(256);
    for (uint32_t i = 0; i < 256; ++i) lookup[i] = i * 0x01010101u;
    // The high nibble is the left pixel, so 0x1F gives indices 1 and 15. The table repeats the
    // index in each byte of its entry.
    plain.index4_to_32(packed, reinterpret_cast<uint8_t*>(out), 2, lookup.data());
    EXPECT_EQ(out[0], 0x01010101u);
    EXPECT_EQ(out[1], 0x0F0F0F0Fu);
    // An odd count ends on the high nibble of 0xA0; its low nibble is no pixel.
    uint32_t three[3];
    plain.index4_to_32(packed, reinterpret_cast<uint8_t*>(three), 3, lookup.data());
    EXPECT_EQ(three[2], 0x0A0A0A0Au);
    // Steps of 7 sample 9363 values, with each channel taking varied bits.
    for (uint32_t v = 0; v < 65536; v += 7) {
        const uint16_t in = static_cast<uint16_t>(v);
        plain.rgb565_to_argb(reinterpret_cast<const uint8_t*>(&in), reinterpret_cast<uint8_t*>(out), 1,
                             nullptr);
        ASSERT_EQ(out[0], rgb565_to_argb(v));
    }
}

}  // namespace
