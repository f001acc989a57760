// The two image header forms read and written: the block and row sizes of a
// full header, the packed fields of a compact one, and the geometry either
// gives. The drawing context and the bitmap files read images through these.
#include <cstring>

#include "gfx/image/image.h"
#include "runtime/size_math.h"

bool image_layout(uint64_t width, uint64_t bpp, uint64_t height, ImageLayout* out) {
    uint64_t row;
    if (__builtin_mul_overflow(width, bpp, &row) || row > static_cast<uint64_t>(INT32_MAX) - 15)
        return false;
    const uint64_t pitch = (row + 15) & ~uint64_t{15};
    uint64_t size;
    if (__builtin_mul_overflow(height, pitch, &size) ||
        __builtin_add_overflow(size, uint64_t{IMAGE_HEADER_SIZE}, &size) || size > SIZE_MAX)
        return false;
    out->pitch = static_cast<size_t>(pitch);
    out->size = static_cast<size_t>(size);
    return true;
}

CompactFields compact_header_read(const void* header) {
    CompactImageHeader h;
    std::memcpy(&h, header, sizeof h);
    return CompactFields{static_cast<uint32_t>(h.width_bpp >> 3), h.width_bpp & 7u, h.height};
}

void compact_header_write(void* header, uint32_t width, uint32_t bpp, uint32_t height) {
    const CompactImageHeader h{static_cast<uint16_t>(width * 8 + bpp), static_cast<uint16_t>(height)};
    std::memcpy(header, &h, sizeof h);
}

bool image_block_bytes(const void* image, size_t* bytes) {
    ImageHeader full;
    std::memcpy(&full, image, sizeof full.type);
    if (full.type == IMAGE_TYPE_FULL) {
        std::memcpy(&full, image, sizeof full);
        return checked_mul_add(full.height, full.pitch, IMAGE_HEADER_SIZE, bytes);
    }
    const CompactFields c = compact_header_read(image);
    if (c.bpp != 1 && c.bpp != 2 && c.bpp != 4) return false;
    *bytes = COMPACT_HEADER_SIZE + static_cast<size_t>(c.width) * c.height * c.bpp;
    return true;
}

ImageGeometry image_geometry(Image image, int32_t compact_bpp) {
    ImageGeometry g{0, 0, 0, 0, nullptr};
    if (!image) return g;
    uint8_t* at = reinterpret_cast<uint8_t*>(image);
    if (image->type == IMAGE_TYPE_FULL) {
        g.width = static_cast<int32_t>(image->width);
        g.height = static_cast<int32_t>(image->height);
        g.bpp = static_cast<int32_t>(image->bpp);
        g.pitch = static_cast<int32_t>(image->pitch);
        g.pixels = at + IMAGE_HEADER_SIZE;
        return g;
    }
    const CompactFields c = compact_header_read(at);
    g.width = static_cast<int32_t>(c.width);
    g.height = static_cast<int32_t>(c.height);
    g.bpp = c.bpp ? static_cast<int32_t>(c.bpp) : compact_bpp;
    g.pitch = g.width * g.bpp;
    g.pixels = at + COMPACT_HEADER_SIZE;
    return g;
}
