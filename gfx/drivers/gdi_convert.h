// Pixel conversion of framebuffer lines into 32-bit 0x00RRGGBB display lines,
// used by the GDI driver for screens that are not 32 bits deep.
#pragma once

#include <cstdint>

// The colour key of shaped windows: the mask colour's red, green and blue.
constexpr uint32_t GDI_COLOR_KEY = 0x00FF00FF;

// One line of 16-bit pixels (2 bytes each, low byte first) through the screen's
// conversion table (screen_conversion_table).
void gdi_convert_565(const uint8_t* src, uint32_t* dst, int32_t width, const uint32_t* table);

// One line of colour indexes (1 byte each) through a 256-entry colour table.
void gdi_convert_indexed(const uint8_t* src, uint32_t* dst, int32_t width,
                         const uint32_t* colors);

// A palette entry 0x00BBGGRR (as the screen keeps it) as 0x00RRGGBB.
constexpr uint32_t gdi_bgr_to_rgb(uint32_t bgr) {
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}
