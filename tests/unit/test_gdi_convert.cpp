// Line conversion of the Windows drivers for screens below 32 bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "gfx/drivers/win32/gdi_convert.h"
#include "gfx/screen/screen.h"

namespace {

// The conversion is checked over all 65536 values, so a wrong table entry cannot hide. A 16-bit
// screen is opened before the table is fetched.
TEST(GdiConvert, WidensEvery565Pixel) {
    ASSERT_EQ(screen_res(16, 8, 16, 1, SCREEN_REQUEST_NULL, 0), 0);
    const uint32_t* table = screen_conversion_table();
    ASSERT_NE(table, nullptr);
    static uint8_t src[65536 * 2];
    static uint32_t dst[65536];
    for (uint32_t v = 0; v < 65536; ++v) {
        // Pixels are laid out low byte first: 0xF81F is stored as 1F F8.
        src[2 * v] = static_cast<uint8_t>(v);
        src[2 * v + 1] = static_cast<uint8_t>(v >> 8);
    }
    gdi_convert_565(src, dst, 65536, table);
    for (uint32_t v = 0; v < 65536; ++v) {
        uint32_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        // The top bits of a channel are repeated below it, so full intensity widens to 255 and not
        // 248: r5 = 31 gives 248 | 7.
        uint32_t want = ((r5 << 3 | r5 >> 2) << 16) | ((g6 << 2 | g6 >> 4) << 8) | (b5 << 3 | b5 >> 2);
        ASSERT_EQ(dst[v], want) << std::hex << v;
    }
    EXPECT_EQ(dst[0xF81F], GDI_COLOR_KEY) << "the mask colour becomes the colour key";
    EXPECT_EQ(dst[0xFFFF], 0x00FFFFFFu);
    screen_close();
}

TEST(GdiConvert, IndexedLines) {
    uint32_t colors[256];
    for (uint32_t i = 0; i < 256; ++i) colors[i] = 0x010203u * i;
    // The indices take both ends of the palette and repeat 7.
    const uint8_t src[] = {0, 255, 7, 128, 7};
    uint32_t dst[5] = {};
    gdi_convert_indexed(src, dst, 5, colors);
    const uint32_t want[] = {0, 0x010203u * 255, 0x010203u * 7, 0x010203u * 128, 0x010203u * 7};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], want[i]) << i;
}

}  // namespace
