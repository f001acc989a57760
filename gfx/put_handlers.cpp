// Plain block handlers of image copy, one per mode and target depth. The
// colour, blender and parameter arguments reach every handler; none of these
// modes reads them.
#include <cstring>

#include "gfx/image.h"
#include "gfx/unaligned.h"

namespace {

template <int Bpp>
void copy_rows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
               int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    const size_t bytes = static_cast<size_t>(width) * Bpp;
    for (int32_t r = 0; r < height; ++r) {
        std::memmove(target, source, bytes);
        source += source_pitch;
        target += target_pitch;
    }
}

void transparent_1(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                   int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t i = 0; i < width; ++i)
            if (source[i] != MASK_COLOR_8) target[i] = source[i];
        source += source_pitch;
        target += target_pitch;
    }
}

void transparent_2(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                   int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t i = 0; i < width; ++i) {
            uint16_t s = load_unaligned<uint16_t>(source + 2 * i);
            if (s != MASK_COLOR_16) store_unaligned(target + 2 * i, s);
        }
        source += source_pitch;
        target += target_pitch;
    }
}

// 4 bytes: the mask is tested on the colour bytes only, and a drawn pixel
// arrives with its alpha byte cleared.
void transparent_4(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                   int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t i = 0; i < width; ++i) {
            uint32_t s = load_unaligned<uint32_t>(source + 4 * i) & 0x00FFFFFFu;
            if (s != (MASK_COLOR_32 & 0x00FFFFFFu)) store_unaligned(target + 4 * i, s);
        }
        source += source_pitch;
        target += target_pitch;
    }
}

// 1-byte source onto a 4-byte target: the source bytes become the alpha bytes.
void alpha_mask_4(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                  int32_t source_pitch, int32_t target_pitch, uint32_t, Blender, void*) {
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t i = 0; i < width; ++i) {
            uint32_t d = load_unaligned<uint32_t>(target + 4 * i);
            store_unaligned(target + 4 * i, (static_cast<uint32_t>(source[i]) << 24) | (d & 0x00FFFFFFu));
        }
        source += source_pitch;
        target += target_pitch;
    }
}

}  // namespace

const PutHandlerTable put_copy_plain = {{copy_rows<1>, copy_rows<2>, nullptr, copy_rows<4>}};
const PutHandlerTable put_transparent_plain = {
    {transparent_1, transparent_2, nullptr, transparent_4}};
const PutHandlerTable put_alpha_plain = {{nullptr, nullptr, nullptr, alpha_mask_4}};

void put_alpha_mask(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                    int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
                    void* param) {
    const PutHandlerTable& table = cpu_has_vector_unit() ? put_alpha_vector : put_alpha_plain;
    table.by_bpp[3](source, target, width, height, source_pitch, target_pitch, colour, blender,
                    param);
}
