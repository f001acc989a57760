// Pixel conversion for the GDI driver (plain C++, built on every platform so
// that it can be tested anywhere).
#include "gfx/drivers/gdi_convert.h"

void gdi_fill_565_table(uint32_t* table) {
    // Widened green is (g6 << 2) | (g6 >> 4). Its three low bits of g6 come from
    // the low byte and the three high ones from the high byte; the terms do not
    // overlap, so each byte's entry carries its own share and the two add up.
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t blue5 = v & 0x1F;       // low byte bits 0-4
        uint32_t green_low = v >> 5;     // low byte bits 5-7: g6 bits 0-2
        uint32_t green_high = v & 0x07;  // high byte bits 0-2: g6 bits 3-5
        uint32_t red5 = v >> 3;          // high byte bits 3-7
        uint32_t blue8 = (blue5 << 3) | (blue5 >> 2);
        uint32_t red8 = (red5 << 3) | (red5 >> 2);
        table[v] = blue8 | ((green_low << 2) << 8);
        table[256 + v] = (red8 << 16) | (((green_high << 5) | (green_high >> 1)) << 8);
    }
}

void gdi_convert_565(const uint8_t* src, uint32_t* dst, int32_t width, const uint32_t* table) {
    for (int32_t x = 0; x < width; ++x)
        dst[x] = table[src[2 * x]] + table[256 + src[2 * x + 1]];
}

void gdi_convert_indexed(const uint8_t* src, uint32_t* dst, int32_t width,
                         const uint32_t* colors) {
    for (int32_t x = 0; x < width; ++x) dst[x] = colors[src[x]];
}
