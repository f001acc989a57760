// Plain per-depth pixel primitives and the process-wide primitive slots.
#include <cstring>

#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/image/pixels.h"
#include "gfx/base/screen_surface.h"

void* plain_byte_copy(void* destination, const void* source, size_t count) {
    return std::memcpy(destination, source, count);
}

void* plain_byte_fill(void* destination, int value, size_t count) {
    return std::memset(destination, value, count);
}

void* (*byte_copy)(void* destination, const void* source, size_t count) = plain_byte_copy;
void* (*byte_fill)(void* destination, int value, size_t count) = plain_byte_fill;

namespace {

void put_pixel_8(DrawContext* ctx, int32_t x, int32_t y, uint32_t colour) {
    ctx->lines[y][x] = static_cast<uint8_t>(colour);
}
void put_pixel_16(DrawContext* ctx, int32_t x, int32_t y, uint32_t colour) {
    uint16_t v = static_cast<uint16_t>(colour);
    std::memcpy(ctx->lines[y] + static_cast<size_t>(x) * 2, &v, 2);
}
void put_pixel_32(DrawContext* ctx, int32_t x, int32_t y, uint32_t colour) {
    std::memcpy(ctx->lines[y] + static_cast<size_t>(x) * 4, &colour, 4);
}
void alpha_put_32(DrawContext* ctx, int32_t x, int32_t y, uint32_t colour) {
    uint8_t* p = ctx->lines[y] + static_cast<size_t>(x) * 4;
    if (screen_blends()) {
        uint32_t d;
        std::memcpy(&d, p, 4);
        colour = alpha_blend(colour, d);
    }
    std::memcpy(p, &colour, 4);
}

uint32_t get_pixel_8(DrawContext* ctx, int32_t x, int32_t y) { return ctx->lines[y][x]; }
uint32_t get_pixel_16(DrawContext* ctx, int32_t x, int32_t y) {
    uint16_t v;
    std::memcpy(&v, ctx->lines[y] + static_cast<size_t>(x) * 2, 2);
    return v;
}
uint32_t get_pixel_32(DrawContext* ctx, int32_t x, int32_t y) {
    uint32_t v;
    std::memcpy(&v, ctx->lines[y] + static_cast<size_t>(x) * 4, 4);
    return v;
}

void fill_8(void* destination, uint32_t colour, size_t count) {
    plain_byte_fill(destination, static_cast<uint8_t>(colour), count);
}
void fill_16(void* destination, uint32_t colour, size_t count) {
    uint16_t v = static_cast<uint16_t>(colour);
    uint8_t* p = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) std::memcpy(p + i * 2, &v, 2);
}
void fill_32(void* destination, uint32_t colour, size_t count) {
    uint8_t* p = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) std::memcpy(p + i * 4, &colour, 4);
}
void alpha_fill_32(void* destination, uint32_t colour, size_t count) {
    if (!screen_blends()) {
        fill_32(destination, colour, count);
        return;
    }
    uint8_t* p = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) {
        uint32_t d;
        std::memcpy(&d, p + i * 4, 4);
        d = alpha_blend(colour, d);
        std::memcpy(p + i * 4, &d, 4);
    }
}

void row_copy_8(void* destination, const void* source, size_t count) {
    plain_byte_copy(destination, source, count);
}
void row_copy_16(void* destination, const void* source, size_t count) {
    plain_byte_copy(destination, source, count * 2);
}
void row_copy_32(void* destination, const void* source, size_t count) {
    plain_byte_copy(destination, source, count * 4);
}

}  // namespace

// Red and blue are blended together, 8 bits apart; the wrapping products of
// the differences leave the right bits in each channel.
constexpr uint32_t RED_BLUE_BITS = 0x00FF00FFu, GREEN_BITS = 0x0000FF00u;
constexpr int ALPHA_SHIFT = 24, BLEND_SHIFT = 8;

uint32_t alpha_blend(uint32_t colour, uint32_t existing) {
    const uint32_t a = colour >> ALPHA_SHIFT;
    uint32_t rb = ((((colour & RED_BLUE_BITS) - (existing & RED_BLUE_BITS)) * a) >> BLEND_SHIFT) +
                  (existing & RED_BLUE_BITS);
    rb &= RED_BLUE_BITS;
    uint32_t g = ((((colour & GREEN_BITS) - (existing & GREEN_BITS)) * a) >> BLEND_SHIFT) +
                 (existing & GREEN_BITS);
    g &= GREEN_BITS;
    return rb | g | (colour & ARGB_ALPHA);
}

PixelPrimitives plain_primitives(int32_t bpp) {
    if (bpp == 1) return {put_pixel_8, put_pixel_8, get_pixel_8, fill_8, fill_8, row_copy_8};
    if (bpp == 2) return {put_pixel_16, put_pixel_16, get_pixel_16, fill_16, fill_16, row_copy_16};
    return {put_pixel_32, alpha_put_32, get_pixel_32, fill_32, alpha_fill_32, row_copy_32};
}

PixelPrimitives pixel_primitives = plain_primitives(4);
