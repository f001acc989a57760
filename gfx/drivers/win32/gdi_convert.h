// Conversion of framebuffer lines of screens below 32 bits into 32-bit
// 0x00RRGGBB display lines (bytes blue, green, red, unused), the form every
// Windows driver hands to its API: a GDI bitmap, a Direct2D bitmap, a
// DirectDraw surface and an OpenGL texture all take it. Built with the
// Windows drivers only.
#pragma once

#include <cstdint>

#include "gfx/base/pixel_format.h"

// The colour key of shaped windows: the mask colour's red, green and blue.
constexpr uint32_t GDI_COLOR_KEY = argb(0, 0xFF, 0x00, 0xFF);

// One line of 16-bit pixels (2 bytes each, low byte first) through the screen's
// conversion table (screen_conversion_table).
void gdi_convert_565(const uint8_t* src, uint32_t* dst, int32_t width, const uint32_t* table);

// One line of colour indexes (1 byte each) through a 256-entry colour table.
void gdi_convert_indexed(const uint8_t* src, uint32_t* dst, int32_t width,
                         const uint32_t* colors);
