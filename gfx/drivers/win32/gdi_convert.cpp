// Line conversion of the Windows drivers for screens below 32 bits.
#include "gfx/drivers/win32/gdi_convert.h"

void gdi_convert_565(const uint8_t* src, uint32_t* dst, int32_t width, const uint32_t* table) {
    for (int32_t x = 0; x < width; ++x)
        dst[x] = table[src[2 * x]] + table[256 + src[2 * x + 1]];
}

void gdi_convert_indexed(const uint8_t* src, uint32_t* dst, int32_t width,
                         const uint32_t* colors) {
    for (int32_t x = 0; x < width; ++x) dst[x] = colors[src[x]];
}
