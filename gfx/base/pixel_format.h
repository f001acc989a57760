// Pixel formats and the conversions between them, written once.
//
//   ARGB     0xAARRGGBB, 8 bits per channel (4-byte pixels, stored B, G, R, A)
//   5-6-5    red in bits 11-15, green 5-10, blue 0-4 (2-byte pixels)
//   5-5-5    red in bits 10-14, green 5-9, blue 0-4 (16-bit bitmap files)
//   palette  0x00BBGGRR: red in the low byte. The screen palette holds 8 bits
//            per channel; caller palettes and raw dumps hold 6 (0 to 63).
//
// Narrowing keeps a channel's top bits. Widening repeats the top bits in the
// new low bits, so that full intensity stays full and narrowing the widened
// value gives the original back.
#pragma once

#include <cstdint>

// A channel value of `from` bits as `to` bits (from <= to): shifted up, its top
// bits repeated below. Where 2 * from < to the low bits stay 0.
constexpr uint32_t widen_channel(uint32_t c, int from, int to) {
    return (c << (to - from)) | (2 * from >= to ? c >> (2 * from - to) : 0u);
}

// The alpha byte of an ARGB pixel.
constexpr uint32_t ARGB_ALPHA = 0xFF000000u;

constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// ---------------------------------------------------------------------------
// ARGB and 5-6-5

constexpr uint32_t argb_to_565(uint32_t c) {
    return ((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F);
}

constexpr uint32_t red_of_565(uint32_t v) { return widen_channel((v >> 11) & 0x1F, 5, 8); }
constexpr uint32_t green_of_565(uint32_t v) { return widen_channel((v >> 5) & 0x3F, 6, 8); }
constexpr uint32_t blue_of_565(uint32_t v) { return widen_channel(v & 0x1F, 5, 8); }

// Opaque ARGB of a 5-6-5 pixel, every channel widened.
constexpr uint32_t rgb565_to_argb(uint32_t v) {
    return argb(0xFF, red_of_565(v), green_of_565(v), blue_of_565(v));
}

// ---------------------------------------------------------------------------
// ARGB and 5-5-5

constexpr uint32_t argb_to_555(uint32_t c) {
    return ((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F);
}

constexpr uint32_t rgb555_to_argb(uint32_t v) {
    return argb(0xFF, widen_channel((v >> 10) & 0x1F, 5, 8), widen_channel((v >> 5) & 0x1F, 5, 8),
                widen_channel(v & 0x1F, 5, 8));
}

// 5-5-5 as 5-6-5: green widens from 5 to 6 bits.
constexpr uint32_t rgb555_to_565(uint32_t v) {
    return ((v << 1) & 0xF800) | widen_channel((v >> 5) & 0x1F, 5, 6) << 5 | (v & 0x1F);
}

// ---------------------------------------------------------------------------
// Palette entries

constexpr uint32_t palette_entry(uint32_t red, uint32_t green, uint32_t blue) {
    return red | green << 8 | blue << 16;
}

// Opaque ARGB of an 8-bit palette entry.
constexpr uint32_t palette_to_argb(uint32_t p) {
    return argb(0xFF, p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
}

// 5-6-5 of an 8-bit palette entry: each channel's top bits.
constexpr uint32_t palette_to_565(uint32_t p) {
    return ((p << 8) & 0xF800) | ((p >> 5) & 0x7E0) | ((p >> 19) & 0x1F);
}

// 6-bit palette entries (0 to 63 per channel) and 8-bit ones: the 6 bits are
// the top bits of the 8, the two low bits are 0.
constexpr uint32_t palette_6_to_8(uint32_t p) { return (p << 2) & 0xFCFCFC; }
constexpr uint32_t palette_8_to_6(uint32_t p) { return (p >> 2) & 0x3F3F3F; }

// ---------------------------------------------------------------------------
// Known values

static_assert(argb_to_565(0xFFFF00FF) == 0xF81F && argb_to_565(0xFF00FF00) == 0x7E0);
static_assert(rgb565_to_argb(0xFFFF) == 0xFFFFFFFF && rgb565_to_argb(0xF81F) == 0xFFFF00FF &&
              rgb565_to_argb(0x07E0) == 0xFF00FF00 && rgb565_to_argb(0) == 0xFF000000);
static_assert(rgb555_to_argb(0x7FFF) == 0xFFFFFFFF && rgb555_to_565(0x7FFF) == 0xFFFF &&
              rgb555_to_565(0x03E0) == 0x07E0 && rgb555_to_565(0x0200) == 0x0420);
static_assert(palette_to_argb(palette_entry(1, 2, 3)) == 0xFF010203);
static_assert(palette_6_to_8(0x3F0000) == 0xFC0000 && palette_8_to_6(0xFFFFFF) == 0x3F3F3F);
