// Image buffers: one heap block per image, a 16-byte-aligned header inside it
// and the pixel rows after the header.
#include "gfx/image/image.h"

#include <cstdlib>
#include <cstring>

#include "gfx/base/pixel_format.h"
#include "gfx/base/screen_surface.h"
#include "runtime/platform/platform.h"
#include "runtime/runtime.h"
#include "runtime/size_math.h"

namespace {

// The header sits at (block + 18) rounded down to 16. With malloc's alignment
// of at least 8 that is 8 or 16 bytes into the block, which leaves room for the
// back link just before it.
static_assert(alignof(std::max_align_t) >= 8, "malloc alignment");
static_assert(sizeof(void*) <= 8, "back link fits the alignment gap");
static_assert(offsetof(ImageHeader, pitch) == 16 && offsetof(ImageHeader, reserved) == 20,
              "image header layout");
static_assert(IMAGE_BLOCK_EXTRA == 18 + IMAGE_HEADER_SIZE, "block slack");
static_assert(COMPACT_BLOCK_EXTRA == 18 + COMPACT_HEADER_SIZE, "compact block slack");

constexpr uintptr_t HEADER_OFFSET = 18;

// Blocks of this size and more come straight from the operating system,
// aligned for huge pages: a new image then costs a few page faults, not one per
// 4 KiB, and its memory goes back to the system when it is destroyed.
constexpr size_t LARGE_BLOCK = size_t{4} << 20;
// The back link of a large block has this bit set; the block's first bytes
// hold its size (the header sits 16 bytes in, so they are free).
constexpr uintptr_t LARGE_TAG = 1;
static_assert(sizeof(size_t) + sizeof(void*) <= 16, "large block size fits before the back link");

uint8_t* place_header(void* block, uintptr_t tag) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(block) + HEADER_OFFSET) & ~uintptr_t{15};
    uint8_t* header = reinterpret_cast<uint8_t*>(at);
    const uintptr_t link = reinterpret_cast<uintptr_t>(block) | tag;
    std::memcpy(header - sizeof(void*), &link, sizeof link);
    return header;
}

struct Block {
    void* start;
    uint8_t* header;
    bool zeroed;  // every byte is 0 already
};

// A block of `total` bytes with the header placed in it; start null on failure.
Block allocate_block(size_t total) {
    if (total >= LARGE_BLOCK) {
        if (void* big = platform_large_alloc(total)) {
            std::memcpy(big, &total, sizeof total);
            return Block{big, place_header(big, LARGE_TAG), true};
        }
    }
    void* block = std::malloc(total);
    if (!block) return Block{nullptr, nullptr, false};
    return Block{block, place_header(block, 0), false};
}

void free_block(uintptr_t link) {
    void* start = reinterpret_cast<void*>(link & ~LARGE_TAG);
    if (link & LARGE_TAG) {
        size_t total;
        std::memcpy(&total, start, sizeof total);
        platform_large_free(start, total);
    } else {
        std::free(start);
    }
}

// Bytes per pixel of a depth in bits, 0 when the depth has no pixel format.
int32_t depth_bytes(int32_t depth) {
    if (depth <= 0) return screen_bpp();
    int32_t bytes = (depth + 7) / 8;
    return (bytes == 1 || bytes == 2 || bytes == 4) ? bytes : 0;
}

uint32_t fill_colour(int32_t bpp, uint32_t colour, int32_t flags) {
    if (flags < 0) return bpp == 1 ? MASK_COLOR_8 : bpp == 2 ? MASK_COLOR_16 : MASK_COLOR_32;
    if (bpp == 2) return argb_to_565(colour);
    return colour;
}

// Makes the new image the thread's target and fills every pixel, padding
// included, without blending. The target's primitives follow the image's own
// depth, so the fill covers exactly its pixel area. A block that came zeroed
// from the system needs no fill of 0.
Image fill_new_image(const Block& block, Image image, uint8_t* pixels, int32_t bpp, uint32_t fill,
                     size_t count) {
    DrawContext* ctx = get_draw_context();
    if (!ctx) {
        uintptr_t link;
        std::memcpy(&link, block.header - sizeof(void*), sizeof link);
        free_block(link);
        set_error(RuntimeError::OutOfMemory);
        return nullptr;
    }
    prepare_target(ctx, image);
    select_fill_for_color(ctx, PLAIN_PRIMITIVES_COLOUR);
    const uint32_t stored = bpp == 4 ? fill : fill & ((1u << (8 * bpp)) - 1);
    if (!(block.zeroed && stored == 0)) ctx->fill_pixels(pixels, fill, count);
    set_error(RuntimeError::None);
    return image;
}

}  // namespace

Image image_create(int32_t width, int32_t height, uint32_t colour, int32_t depth, int32_t flags) {
    if (!screen_open() || width <= 0 || height <= 0) {
        set_error(RuntimeError::IllegalCall);
        return nullptr;
    }
    int32_t bpp = depth_bytes(depth);
    if (bpp == 0) {
        set_error(RuntimeError::IllegalCall);
        return nullptr;
    }
    uint32_t fill = fill_colour(bpp, colour, flags);

    // Pitch and size must stay within what the 32-bit fields and the
    // image_info results can describe; anything larger cannot be allocated.
    ImageLayout layout;
    if (!image_layout(static_cast<uint64_t>(width), static_cast<uint64_t>(bpp),
                      static_cast<uint64_t>(height), &layout) ||
        layout.size > static_cast<size_t>(INT32_MAX)) {
        set_error(RuntimeError::OutOfMemory);
        return nullptr;
    }
    const size_t pitch = layout.pitch;
    const size_t area = layout.size - IMAGE_HEADER_SIZE;
    const size_t total = layout.size + (IMAGE_BLOCK_EXTRA - IMAGE_HEADER_SIZE);
    const Block block = allocate_block(total);
    if (!block.start) {
        set_error(RuntimeError::OutOfMemory);
        return nullptr;
    }

    Image image = reinterpret_cast<Image>(block.header);
    image->type = IMAGE_TYPE_FULL;
    image->bpp = static_cast<uint32_t>(bpp);
    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    image->pitch = static_cast<uint32_t>(pitch);
    std::memset(image->reserved, 0, sizeof image->reserved);

    return fill_new_image(block, image, reinterpret_cast<uint8_t*>(image) + IMAGE_HEADER_SIZE, bpp,
                          fill, area / static_cast<size_t>(bpp));
}

Image image_create_compact(int32_t width, int32_t height, uint32_t colour, int32_t depth,
                           int32_t flags) {
    if (!screen_open() || width <= 0 || height <= 0) {
        set_error(RuntimeError::IllegalCall);
        return nullptr;
    }
    int32_t bpp = depth_bytes(depth);
    // The compact header holds 13 bits of width and 16 of height.
    if (bpp == 0 || static_cast<uint32_t>(width) > COMPACT_WIDTH_MAX ||
        static_cast<uint32_t>(height) > COMPACT_HEIGHT_MAX) {
        set_error(RuntimeError::IllegalCall);
        return nullptr;
    }
    uint32_t fill = fill_colour(bpp, colour, flags);

    size_t pixels = 0, total = 0;
    if (!checked_mul(static_cast<size_t>(width), static_cast<size_t>(height), &pixels) ||
        !checked_mul_add(pixels, static_cast<size_t>(bpp), COMPACT_BLOCK_EXTRA, &total)) {
        set_error(RuntimeError::OutOfMemory);
        return nullptr;
    }
    const Block block = allocate_block(total);
    if (!block.start) {
        set_error(RuntimeError::OutOfMemory);
        return nullptr;
    }

    uint8_t* at = block.header;
    compact_header_write(at, static_cast<uint32_t>(width), static_cast<uint32_t>(bpp),
                         static_cast<uint32_t>(height));
    Image image = reinterpret_cast<Image>(at);

    return fill_new_image(block, image, at + COMPACT_HEADER_SIZE, bpp, fill, pixels);
}

void image_destroy(Image image) {
    if (!image) return;
    // Leave the calling thread's context pointing at no freed rows: the screen
    // becomes the target again, or, with no screen open, the target is
    // forgotten (the next screen rebuilds the record anyway).
    DrawContext* ctx = get_draw_context();
    if (ctx && ctx->target == image) {
        if (screen_open())
            prepare_target(ctx, nullptr);
        else
            ctx->target = nullptr;
    }
    uintptr_t link;
    std::memcpy(&link, reinterpret_cast<uint8_t*>(image) - sizeof(void*), sizeof link);
    free_block(link);
}

namespace {

// The size is a 32-bit result; the 64-bit entry sign-extends it like the rest.
int64_t wrap_i32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

struct InfoValues {
    int64_t width, height, bpp, pitch, size;
    uint8_t* pixels;
};

// Reads either header form; false for null or a first u32 of 0.
bool read_info(Image image, InfoValues* v) {
    if (!image || image->type == 0) return false;
    uint8_t* at = reinterpret_cast<uint8_t*>(image);
    if (image->type == IMAGE_TYPE_FULL) {
        v->width = static_cast<int32_t>(image->width);
        v->height = static_cast<int32_t>(image->height);
        v->bpp = static_cast<int32_t>(image->bpp);
        v->pitch = static_cast<int32_t>(image->pitch);
        v->pixels = at + IMAGE_HEADER_SIZE;
        v->size = wrap_i32(IMAGE_HEADER_SIZE + image->height * image->pitch);
    } else {
        const CompactFields c = compact_header_read(at);
        v->width = c.width;
        v->bpp = c.bpp;
        v->height = c.height;
        v->pitch = v->width * v->bpp;
        v->pixels = at + COMPACT_HEADER_SIZE;
        v->size = wrap_i32(COMPACT_HEADER_SIZE + static_cast<uint32_t>(v->height * v->pitch));
    }
    return true;
}

template <typename T>
void put_out(T* out, int64_t value) {
    if (out) *out = static_cast<T>(value);
}

template <typename T>
int32_t info_common(Image image, T* width, T* height, T* bpp, T* pitch, uint8_t** pixels,
                    T* size) {
    InfoValues v{-1, -1, -1, -1, -1, nullptr};
    bool ok = read_info(image, &v);
    if (!ok) v = InfoValues{-1, -1, -1, -1, -1, nullptr};
    put_out(width, v.width);
    put_out(height, v.height);
    put_out(bpp, v.bpp);
    put_out(pitch, v.pitch);
    put_out(size, v.size);
    if (pixels) *pixels = v.pixels;
    return set_error(ok ? RuntimeError::None : RuntimeError::IllegalCall);
}

}  // namespace

int32_t image_info(Image image, int32_t* width, int32_t* height, int32_t* bpp, int32_t* pitch,
                   uint8_t** pixels, int32_t* size) {
    return info_common(image, width, height, bpp, pitch, pixels, size);
}

int32_t image_info64(Image image, int64_t* width, int64_t* height, int64_t* bpp, int64_t* pitch,
                     uint8_t** pixels, int64_t* size) {
    return info_common(image, width, height, bpp, pitch, pixels, size);
}
