// Plain block handlers of image copy, one per mode and target depth. The
// colour, blender and parameter arguments reach every handler; only Tint reads
// one of them (the colour). Source and target may overlap (see BlockWalk).
#include <cstring>

#include "gfx/image.h"
#include "gfx/put_handlers_internal.h"
#include "gfx/unaligned.h"

namespace {

template <int Bpp>
void copy_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
               int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    for (int32_t r = 0; r < height; ++r) {
        std::memmove(walk.target, walk.source, bytes);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

template <int Bpp>
void transparent_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                      int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    const size_t count = static_cast<size_t>(width);
    const size_t bytes = count * Bpp;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    for (int32_t r = 0; r < height; ++r) {
        transparent_span<Bpp>(walk.source, walk.target, count, walk.backward);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// Blend and Tint onto 4-byte targets. Targets of 1 and 2 bytes have no alpha:
// there both modes are Transparent (the tables hold its handlers).
template <bool Tinted>
void blend_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender, void*) {
    const size_t count = static_cast<size_t>(width);
    const size_t bytes = count * 4;
    BlockWalk walk = block_walk(source, target, height, source_pitch, target_pitch, bytes, bytes);
    for (int32_t r = 0; r < height; ++r) {
        blend_span<Tinted>(walk.source, walk.target, count, walk.backward, colour);
        walk.source += walk.source_step;
        walk.target += walk.target_step;
    }
}

// 1-byte source onto a 4-byte target: the source bytes become the alpha bytes.
// Source and target are of different depths, so they are never one image.
void alpha_mask_4(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                  int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t i = 0; i < width; ++i) {
            uint32_t d = load_unaligned<uint32_t>(target + 4 * i);
            store_unaligned(target + 4 * i,
                            (static_cast<uint32_t>(source[i]) << 24) | (d & COLOUR_BYTES_32));
        }
        source += source_pitch;
        target += target_pitch;
    }
}

}  // namespace

const PutHandlerTable put_copy_plain = {{copy_rows<1>, copy_rows<2>, nullptr, copy_rows<4>}};
const PutHandlerTable put_transparent_plain = {
    {transparent_rows<1>, transparent_rows<2>, nullptr, transparent_rows<4>}};
const PutHandlerTable put_blend_plain = {
    {transparent_rows<1>, transparent_rows<2>, nullptr, blend_rows<false>}};
const PutHandlerTable put_tint_plain = {
    {transparent_rows<1>, transparent_rows<2>, nullptr, blend_rows<true>}};
const PutHandlerTable put_alpha_plain = {{nullptr, nullptr, nullptr, alpha_mask_4}};

void put_alpha_mask(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                    int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
                    void* param) {
    const PutHandlerTable& table = cpu_has_vector_unit() ? put_alpha_vector : put_alpha_plain;
    table.by_bpp[3](source, target, width, height, source_pitch, target_pitch, colour, blender,
                    param);
}
