// Images and drawing: image buffers, image copy with its put handlers, font
// sheets and string drawing, and the per-thread drawing context with its pixel
// primitives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/cpu.h"

// ---------------------------------------------------------------------------
// Image buffers

// Full header: 32 bytes at a 16-byte-aligned address; pixel row r starts at
// header + 32 + r * pitch. The pointer-sized slot just before it holds the
// start of the heap block.
struct ImageHeader {
    uint32_t type;  // IMAGE_TYPE_FULL
    uint32_t bpp;   // bytes per pixel: 1, 2 or 4
    uint32_t width;
    uint32_t height;
    uint32_t pitch;  // width * bpp rounded up to a multiple of 16
    uint8_t reserved[12];
};
static_assert(sizeof(ImageHeader) == 32, "image header layout");

// Older 4-byte header: width * 8 + bytes per pixel, then height; rows unpadded.
struct CompactImageHeader {
    uint16_t width_bpp;
    uint16_t height;
};
static_assert(sizeof(CompactImageHeader) == 4, "compact header layout");

constexpr uint32_t IMAGE_TYPE_FULL = 7;
constexpr size_t IMAGE_HEADER_SIZE = 32;
constexpr size_t COMPACT_HEADER_SIZE = 4;
constexpr size_t IMAGE_BLOCK_EXTRA = 50;    // alignment slack + header
constexpr size_t COMPACT_BLOCK_EXTRA = 22;

// The value image operations hand around: the header's address. A first u32
// other than IMAGE_TYPE_FULL means the header is a CompactImageHeader.
using Image = ImageHeader*;

constexpr uint32_t MASK_COLOR_8 = 0;
constexpr uint32_t MASK_COLOR_16 = 0xF81F;
constexpr uint32_t MASK_COLOR_32 = 0xFFFF00FF;
constexpr int32_t IMAGE_NO_COLOR = static_cast<int32_t>(0x80000000u);  // flags: no colour given

Image image_create(int32_t width, int32_t height, uint32_t colour, int32_t depth, int32_t flags);
Image image_create_compact(int32_t width, int32_t height, uint32_t colour, int32_t depth,
                           int32_t flags);
void image_destroy(Image image);
// Every out pointer may be null.
int32_t image_info(Image image, int32_t* width, int32_t* height, int32_t* bpp, int32_t* pitch,
                   uint8_t** pixels, int32_t* size);
int32_t image_info64(Image image, int64_t* width, int64_t* height, int64_t* bpp, int64_t* pitch,
                     uint8_t** pixels, int64_t* size);

// Layout of a full image of `width` pixels of `bpp` bytes and `height` rows:
// pitch = width * bpp rounded up to a multiple of 16, size = 32 + height * pitch
// (header and rows). False when the pitch does not fit an int32_t or the size
// does not fit a size_t.
struct ImageLayout {
    size_t pitch;
    size_t size;
};
bool image_layout(uint64_t width, uint64_t bpp, uint64_t height, ImageLayout* out);

// The fields of a compact header, with `bpp` its 3 depth bits as they are
// (0 when the header leaves the depth to the screen).
struct CompactFields {
    uint32_t width;   // 13 bits
    uint32_t bpp;     // 0 to 7
    uint32_t height;  // 16 bits
};
CompactFields compact_header_read(const void* header);
// Writes width * 8 + bpp, then height; the caller keeps width below 2^13,
// bpp below 8 and height below 2^16.
void compact_header_write(void* header, uint32_t width, uint32_t bpp, uint32_t height);
constexpr uint32_t COMPACT_WIDTH_MAX = 0x1FFF;
constexpr uint32_t COMPACT_HEIGHT_MAX = 0xFFFF;

// Bytes of header and rows an existing image holds: 32 + height * pitch for a
// full header, 4 + width * height * bpp for a compact header with depth bits
// 1, 2 or 4. False for anything else (a buffer that is not an image).
bool image_block_bytes(const void* image, size_t* bytes);

// Geometry of either header form, as the put, string and bitmap code read it.
// `compact_bpp` stands in for a compact header whose depth bits are 0.
struct ImageGeometry {
    int32_t width, height, bpp, pitch;
    uint8_t* pixels;
};
ImageGeometry image_geometry(Image image, int32_t compact_bpp);

// ---------------------------------------------------------------------------
// Drawing context

struct DrawContext;
struct PutHandlerTable;

using PutPixelFn = void (*)(DrawContext* ctx, int32_t x, int32_t y, uint32_t colour);
using GetPixelFn = uint32_t (*)(DrawContext* ctx, int32_t x, int32_t y);
using FillPixelsFn = void (*)(void* destination, uint32_t colour, size_t count);
using RowCopyFn = void (*)(void* destination, const void* source, size_t count);  // count in pixels

constexpr uint32_t CTX_REBUILD = 0x01;
constexpr uint32_t CTX_IMAGE_TARGET = 0x02;
constexpr uint32_t CTX_WINDOW = 0x04;
constexpr uint32_t CTX_WINDOW_SCREEN = 0x08;
constexpr uint32_t CTX_VIEW = 0x10;
constexpr uint32_t CTX_VIEW_SCREEN = 0x20;

constexpr int32_t PUT_MODE_SLOTS = 10;

struct DrawContext {
    uint32_t screen_id;
    int32_t work_page;
    uint8_t** lines;
    int32_t lines_capacity;
    int32_t target_bpp;
    int32_t target_pitch;
    Image target;  // null: the screen
    float last_x, last_y;
    int32_t view_x, view_y, view_w, view_h;
    int32_t saved_view[4];
    float window[4];
    uint32_t fg_color, bg_color;
    PutPixelFn put_pixel;
    GetPixelFn get_pixel;
    FillPixelsFn fill_pixels;
    const PutHandlerTable* put_tables[PUT_MODE_SLOTS];
    uint32_t flags;
};

// Process-wide primitives for the depth last prepared.
struct PixelPrimitives {
    PutPixelFn put_pixel;
    PutPixelFn alpha_put;
    GetPixelFn get_pixel;
    FillPixelsFn fill_pixels;
    FillPixelsFn alpha_fill;
    RowCopyFn row_copy;
};
extern PixelPrimitives pixel_primitives;
extern void* (*byte_copy)(void* destination, const void* source, size_t count);
extern void* (*byte_fill)(void* destination, int value, size_t count);


DrawContext* get_draw_context();
void prepare_target(DrawContext* ctx, Image image);
void select_fill_for_color(DrawContext* ctx, uint32_t colour);
// Opaque: select_fill_for_color always picks the plain primitives for it, as
// every operation that copies pixels (rather than drawing in a colour) wants.
constexpr uint32_t PLAIN_PRIMITIVES_COLOUR = 0xFF000000u;
void select_depth_primitives(int32_t bpp);
// Target pixel coordinates of a point. A point whose coordinates are not both
// int32 values (NaN, infinite or too far out) lies far outside every target:
// the result is then false and the coordinates are saturated to the int32 range.
bool map_point(DrawContext* ctx, float x, float y, int32_t* ix, int32_t* iy);
// p and q are {x, y} pairs; q may be null.
void step_point(DrawContext* ctx, int32_t mode, float* p, float* q);
void convert_pixel_row(const void* source, int32_t source_bits, void* destination,
                       int32_t destination_bits, int32_t count, bool rgb_order);

uint32_t alpha_blend(uint32_t colour, uint32_t existing);

// The plain and vectorised primitive sets for 1, 2 or 4 bytes per pixel, so
// that tests and benchmarks can compare them directly.
PixelPrimitives plain_primitives(int32_t bpp);
PixelPrimitives vector_primitives(int32_t bpp);

// ---------------------------------------------------------------------------
// Image copy

// Blend and Tint weigh each source pixel by its alpha byte (see put_blend and
// put_tint); onto 1- and 2-byte targets, which have no alpha, both are
// Transparent.
enum class PutMode : int32_t { Transparent = 0, Copy = 1, Blend = 2, Tint = 3, Alpha = 6 };

using Blender = uint32_t (*)(uint32_t source, uint32_t target, void* param);
using PutHandler = void (*)(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                            int32_t source_pitch, int32_t target_pitch, uint32_t colour,
                            Blender blender, void* param);

// Indexed by target bytes per pixel - 1; the 3-byte entry is empty.
struct PutHandlerTable {
    PutHandler by_bpp[4];
};

constexpr int32_t PUT_NO_RECT = static_cast<int32_t>(0xFFFF0000u);

void image_put(Image target, float x, float y, Image source, int32_t x1, int32_t y1, int32_t x2,
               int32_t y2, int32_t coordinate_flags, int32_t mode, PutHandler handler,
               int32_t alpha, Blender blender, void* param);
void order_corners(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);

// Mode dispatchers, handed to image_put and draw_string as the handler.
void put_copy(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
              int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
              void* param);
void put_transparent(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                     int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
                     void* param);
// Blend, 4-byte pixels: a mask-coloured source pixel is skipped; any other,
// with alpha a, makes each colour channel (s * a + d * (255 - a) + 127) / 255
// of its own value s and the target's d, and the target's alpha byte t
// a + (t * (255 - a) + 127) / 255 (integer division throughout).
void put_blend(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
               int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
               void* param);
// Tint: as Blend with the channels of `colour` (0x00RRGGBB) in place of the
// source's; the source's alpha is the colour's coverage. draw_string passes
// its colour, image_put its alpha argument.
void put_tint(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
              int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
              void* param);
void put_alpha_mask(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                    int32_t source_pitch, int32_t target_pitch, uint32_t colour, Blender blender,
                    void* param);

// Handler tables per mode: plain and vectorised (SSE2), and for Transparent,
// Blend and Tint one with AVX2, only to be called where put_avx2_usable() holds.
extern const PutHandlerTable put_copy_plain, put_copy_vector;
extern const PutHandlerTable put_transparent_plain, put_transparent_vector, put_transparent_avx2;
extern const PutHandlerTable put_blend_plain, put_blend_vector, put_blend_avx2;
extern const PutHandlerTable put_tint_plain, put_tint_vector, put_tint_avx2;
bool put_avx2_usable();
extern const PutHandlerTable put_alpha_plain, put_alpha_vector;

// ---------------------------------------------------------------------------
// Font sheets and string drawing

// Font header at the start of pixel row 0 of a font sheet.
constexpr size_t FONT_HEADER_FIXED = 3;  // version, first_char, last_char; widths follow

constexpr uint32_t DRAW_FG_COLOR = 0x80000000u;  // flags bit 31: draw in fg_color

// text null is an illegal call; font null draws with the screen's built-in font.
int32_t draw_string(Image target, float x, float y, uint32_t flags, const std::string* text,
                    uint32_t colour, Image font, int32_t mode, PutHandler handler,
                    Blender blender, void* param);
