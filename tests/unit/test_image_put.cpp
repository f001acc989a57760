// image_put: the font-sheet copy, clipping, depths, the modes and dirty rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gfx/image.h"
#include "image_test_support.h"
#include "gfx/screen.h"
#include "runtime/runtime.h"

using namespace imagetest;

namespace {

// Cannot be confused with a pixel from numbered(): those have 0 in bits 16 to 23, this has 0x5A.
constexpr uint32_t SENTINEL = 0x5A5A5A5Au;

// Opens a fresh 32-bit screen for each test. image_put needs an open screen even between two
// images, as RefusedCalls shows.
class ImagePutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(screen_res(64, 48, 32, 1, SCREEN_REQUEST_NULL, 0), 0);
    }
    void TearDown() override { screen_close(); }
};


// A source whose every pixel names its position, with distinct alpha bytes.
Image numbered(int32_t w, int32_t h) {
    // The pixel at (3, 2) becomes 0x15000203: x in the low byte, y above it, 0x10 + x + y as
    // alpha. Positions stay distinct while x and y are below 256.
    Image im = image_create(w, h, 0, 32, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            write_pixel(im, x, y,
                        (static_cast<uint32_t>(0x10 + x + y) << 24) | static_cast<uint32_t>((y << 8) | x));
    return im;
}

// Shortens image_put for the tests. A null target draws on the screen, and PUT_NO_RECT in x1 alone
// selects the whole source, which is why many calls pass 0 for the other corners. mode and handler
// are separate arguments, so a test that changes the mode normally passes the matching handler
// too.
void put(Image target, float x, float y, Image source, int32_t x1 = PUT_NO_RECT,
         int32_t y1 = PUT_NO_RECT, int32_t x2 = PUT_NO_RECT, int32_t y2 = PUT_NO_RECT,
         int32_t flags = 0, PutMode mode = PutMode::Copy, PutHandler handler = put_copy) {
    image_put(target, x, y, source, x1, y1, x2, y2, flags, static_cast<int32_t>(mode), handler,
              -1, nullptr, nullptr);
}

// The maker's call: rows 1..h take the source byte for byte, row 0 stays magenta.
TEST_F(ImagePutTest, FontSheetCopyLeavesRowZero) {
    const int32_t w = 37, h = 9;
    // The strip has depth 32 and the sheet takes the same from the screen through depth 0, so both
    // have 4 bytes per pixel, as a plain copy requires.
    Image strip = numbered(w, h);
    Image sheet = image_create(w, h + 1, 0xFFFF00FFu, 0, 0);
    // A nonzero error is set first, so that finding 0 afterwards shows that the call itself
    // cleared it.
    set_error(5);
    put(sheet, 0.0f, 1.0f, strip);
    EXPECT_EQ(error_number(), 0);
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(read_pixel(sheet, x, 0), 0xFFFF00FFu) << x;
    // Compares pixel bytes only, 37 * 4 = 148 per row. The row padding up to the pitch of 160 is
    // left out.
    for (int32_t y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(pixel_address(sheet, 0, y + 1), pixel_address(strip, 0, y), w * 4), 0) << "row " << y;
    image_destroy(strip);
    image_destroy(sheet);
}

// Each case names the block it must copy; everything else keeps the sentinel.
TEST_F(ImagePutTest, ClippingAndSourceRectangles) {
    // x and y are the position and x1 to y2 the source rectangle. The last six give the expected
    // block: first source pixel, first target pixel and size. Halves round away from zero: 0.5
    // becomes 1, and -0.5 becomes -1, which cuts off source column 0. Rectangle corners are
    // inclusive and may come in either order, so 2 to 5 is 4 pixels. Corners outside the source
    // are pulled to its edge, so 20 to 30 leaves just pixel 9. With flag 1 the second corner is an
    // offset from the first.
    struct Case {
        const char* what;
        float x, y;
        int32_t x1, y1, x2, y2, flags;
        int32_t sx, sy, tx, ty, w, h;  // w == 0: nothing drawn
    } cases[] = {
        {"whole", 0, 0, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0, 0, 0, 0, 0, 10, 10},
        {"up-left", -3, -2, PUT_NO_RECT, 0, 0, 0, 0, 3, 2, 0, 0, 7, 8},
        {"half right", 0.5f, 0, PUT_NO_RECT, 0, 0, 0, 0, 0, 0, 1, 0, 9, 10},
        {"half left", -0.5f, 0, PUT_NO_RECT, 0, 0, 0, 0, 1, 0, 0, 0, 9, 10},
        {"2.5 rounds up", 2.5f, 2.5f, PUT_NO_RECT, 0, 0, 0, 0, 0, 0, 3, 3, 7, 7},
        {"down-right", 7, 8, PUT_NO_RECT, 0, 0, 0, 0, 0, 0, 7, 8, 3, 2},
        {"right of", 10, 0, PUT_NO_RECT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"below", 0, 10, PUT_NO_RECT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"left of", -10, 0, PUT_NO_RECT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"above", 0, -10, PUT_NO_RECT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"rect", 1, 1, 2, 2, 5, 5, 0, 2, 2, 1, 1, 4, 4},
        {"rect reversed", 1, 1, 5, 5, 2, 2, 0, 2, 2, 1, 1, 4, 4},
        {"rect left of source", 0, 0, -10, 0, -5, 3, 0, 0, 0, 0, 0, 1, 4},
        {"rect beyond source", 0, 0, 20, 20, 30, 30, 0, 9, 9, 0, 0, 1, 1},
        {"relative corner", 0, 0, 2, 2, 3, 3, 1, 2, 2, 0, 0, 4, 4},
        {"rect clipped", 8, -1, 0, 0, 4, 4, 0, 0, 1, 8, 0, 2, 4},
    };
    Image source = numbered(10, 10);
    Image target = image_create(10, 10, SENTINEL, 32, 0);
    for (const Case& c : cases) {
        // The target is shared by the cases, so it is refilled to remove what the previous one
        // drew.
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) write_pixel(target, x, y, SENTINEL);
        set_error(9);
        put(target, c.x, c.y, source, c.x1, c.y1, c.x2, c.y2, c.flags);
        EXPECT_EQ(error_number(), 0) << c.what;
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                // With w and h at 0 no pixel is inside, so the cases that draw nothing need the
                // whole target to stay at the sentinel.
                bool inside = x >= c.tx && x < c.tx + c.w && y >= c.ty && y < c.ty + c.h;
                // Maps a target pixel back to its source. In "rect clipped", target (8, 0) comes
                // from source (0, 1), because row 0 of the source fell above the target.
                uint32_t want = inside ? read_pixel(source, c.sx + x - c.tx, c.sy + y - c.ty) : SENTINEL;
                ASSERT_EQ(read_pixel(target, x, y), want) << c.what << " at " << x << "," << y;
            }
    }
    image_destroy(source);
    image_destroy(target);
}

TEST_F(ImagePutTest, PositionRelativeToLastPoint) {
    Image source = numbered(2, 2);
    Image target = image_create(10, 10, SENTINEL, 32, 0);
    // This put sets the last point to (2, 3). Flag 2 makes the next position relative to it, so
    // (1, 1) lands at (3, 4).
    put(target, 2, 3, source);
    put(target, 1.0f, 1.0f, source, PUT_NO_RECT, 0, 0, 0, 2);
    EXPECT_EQ(error_number(), 0);
    EXPECT_EQ(read_pixel(target, 3, 4), read_pixel(source, 0, 0));
    EXPECT_EQ(read_pixel(target, 4, 5), read_pixel(source, 1, 1));
    // The second copy covers columns 3 to 4 and rows 4 to 5, so this is the first pixel past its
    // lower right corner.
    EXPECT_EQ(read_pixel(target, 5, 6), SENTINEL);
    DrawContext* ctx = get_draw_context();
    // The last point becomes the resolved position of the put, neither the offset that was passed
    // nor the far corner of what was drawn.
    EXPECT_FLOAT_EQ(ctx->last_x, 3.0f);
    EXPECT_FLOAT_EQ(ctx->last_y, 4.0f);
    image_destroy(source);
    image_destroy(target);
}

// Each refusal must set error 1 and leave the targets untouched. Source and target need the same
// bytes per pixel. The exception is a 1-byte source onto 4 bytes in Alpha mode, so the 2-byte
// source is tried in that mode as well.
TEST_F(ImagePutTest, RefusedCalls) {
    Image s32 = numbered(4, 4);
    Image t32 = image_create(4, 4, SENTINEL, 32, 0);
    // IMAGE_NO_COLOR overrides 0x1234, so this image holds MASK_COLOR_16, and that is the value
    // the check after the loop expects.
    Image t16 = image_create(4, 4, 0x1234, 16, IMAGE_NO_COLOR);
    Image s16 = image_create(4, 4, 0xFFFFFFFF, 16, 0);
    struct Case {
        const char* what;
        Image target, source;
        int32_t flags;
        PutMode mode;
    } cases[] = {
        {"null source", t32, nullptr, 0, PutMode::Copy},
        {"flags above 3", t32, s32, 4, PutMode::Copy},
        {"negative flags", t32, s32, -1, PutMode::Copy},
        {"4 bytes onto 2", t16, s32, 0, PutMode::Copy},
        {"2 bytes onto 4", t32, s16, 0, PutMode::Copy},
        {"2 bytes onto 4 alpha", t32, s16, 0, PutMode::Alpha},
    };
    for (const Case& c : cases) {
        set_error(0);
        put(c.target, 0, 0, c.source, PUT_NO_RECT, 0, 0, 0, c.flags, c.mode);
        EXPECT_EQ(error_number(), 1) << c.what;
    }
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(read_pixel(t32, x, y), SENTINEL);
            EXPECT_EQ(read_pixel(t16, x, y), MASK_COLOR_16);
        }
    // The images outlive the screen and can still be read and destroyed, but image_put refuses to
    // draw without one, even from image to image.
    screen_close();
    set_error(0);
    put(t32, 0, 0, s32);
    EXPECT_EQ(error_number(), 1);
    EXPECT_EQ(read_pixel(t32, 0, 0), SENTINEL);
    image_destroy(s32);
    image_destroy(t32);
    image_destroy(t16);
    image_destroy(s16);
}

// Transparent on each depth, wide enough that vectorised code sees whole blocks.
TEST_F(ImagePutTest, TransparentSkipsTheMaskColour) {
    // At 32 bits the mask test ignores the alpha byte, so 0x00FF00FF and 0x80FF00FF are both
    // skipped, and drawn pixels get alpha 0: 0x80123456 arrives as 0x00123456. At 16 and 8 bits
    // the whole value is compared and copied as it is. 0xFFFF00FE and 0x781F differ from the mask
    // by a single bit and must be drawn.
    struct Case {
        int32_t depth;
        uint32_t target_colour;
        std::vector<uint32_t> source;  // repeated along the row
        std::vector<uint32_t> expected;
    } cases[] = {
        {32, 0x11223344u,
         {0x00FF00FFu, 0xFFFF00FFu, 0x80FF00FFu, 0x80123456u, 0x00000000u, 0xFFFF00FEu, 0xFFFFFFFFu},
         {0x11223344u, 0x11223344u, 0x11223344u, 0x00123456u, 0x00000000u, 0x00FF00FEu,
          0x00FFFFFFu}},
        {16, 0x1234, {0xF81F, 0xF81E, 0x0000, 0xFFFF, 0x781F}, {0x1234, 0xF81E, 0x0000, 0xFFFF, 0x781F}},
        {8, 0x42, {0x00, 0x01, 0xFF, 0x00, 0x80}, {0x42, 0x01, 0xFF, 0x42, 0x80}},
    };
    for (const Case& c : cases) {
        // 45 is no multiple of 4, 8, 16 or 32, so a handler that works in blocks also has to
        // finish a shorter tail. At 32 bits it makes five blocks of 8 pixels and 5 left over.
        const int32_t w = 45, h = 3;
        Image source = image_create(w, h, 0, c.depth, 0);
        Image target = image_create(w, h, 0, c.depth, 0);
        const size_t n = c.source.size();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The 5 or 7 source values repeat along the row, a period that does not divide the
                // block sizes, and shift by one on each row. Mask pixels therefore fall on
                // changing places within a block.
                write_pixel(source, x, y, c.source[static_cast<size_t>(x + y) % n]);
                write_pixel(target, x, y, c.target_colour);
            }
        set_error(7);
        put(target, 0, 0, source, PUT_NO_RECT, 0, 0, 0, 0, PutMode::Transparent, put_transparent);
        EXPECT_EQ(error_number(), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(read_pixel(target, x, y), c.expected[static_cast<size_t>(x + y) % n])
                    << "depth " << c.depth << " at " << x << "," << y;
        image_destroy(source);
        image_destroy(target);
    }
}

// Blend and Tint through image_put: on 4 bytes the source's alpha weighs its
// own colour (Blend) or the alpha argument's colour bytes (Tint) against the
// target; on 2 and 1 bytes both are Transparent. Each case's pixels repeat
// along rows long enough for whole vectors.
TEST_F(ImagePutTest, BlendAndTintThroughTheDispatchers) {
    struct Case {
        int32_t depth;
        PutMode mode;
        PutHandler handler;
        int32_t alpha;  // Tint's colour
        uint32_t target_colour;
        std::vector<uint32_t> source;
        std::vector<uint32_t> expected;
    } cases[] = {
        {32, PutMode::Blend, put_blend, -1, 0xFF204060u,
         {0x80FFFFFFu, 0x00ABCDEFu, 0xFF123456u, 0x40FF00FFu, 0x01FEFEFEu},
         // (255 * 128 + 0x20 * 127 + 127) / 255 = 144 = 0x90, ...
         {0xFF90A0B0u, 0xFF204060u, 0xFF123456u, 0xFF204060u, 0xFF214161u}},
        {32, PutMode::Tint, put_tint, 0x00FF8000, 0x00000000u,
         {0x80FFFFFFu, 0x00000000u, 0xFF000000u, 0x80FF00FFu},
         {0x80804000u, 0x00000000u, 0xFFFF8000u, 0x00000000u}},
        {16, PutMode::Blend, put_blend, -1, 0x1234, {0xF81F, 0x8001, 0x0000}, {0x1234, 0x8001, 0x0000}},
        {16, PutMode::Tint, put_tint, 0x00FFFFFF, 0x1234, {0xF81F, 0x8001}, {0x1234, 0x8001}},
        {8, PutMode::Blend, put_blend, -1, 0x42, {0x00, 0x81}, {0x42, 0x81}},
        {8, PutMode::Tint, put_tint, 0x00FFFFFF, 0x42, {0x00, 0x81}, {0x42, 0x81}},
    };
    for (const Case& c : cases) {
        const int32_t w = 45, h = 3;
        Image source = image_create(w, h, 0, c.depth, 0);
        Image target = image_create(w, h, 0, c.depth, 0);
        const size_t n = c.source.size();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                write_pixel(source, x, y, c.source[static_cast<size_t>(x + y) % n]);
                write_pixel(target, x, y, c.target_colour);
            }
        set_error(7);
        image_put(target, 0, 0, source, PUT_NO_RECT, 0, 0, 0, 0, static_cast<int32_t>(c.mode),
                  c.handler, c.alpha, nullptr, nullptr);
        EXPECT_EQ(error_number(), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(read_pixel(target, x, y), c.expected[static_cast<size_t>(x + y) % n])
                    << "depth " << c.depth << " mode " << static_cast<int>(c.mode) << " at " << x
                    << "," << y;
        image_destroy(source);
        image_destroy(target);
    }
}

// A 1-byte source onto a 4-byte target in Alpha mode sets the alpha bytes only.
TEST_F(ImagePutTest, AlphaMaskFromOneByteSource) {
    const int32_t w = 21, h = 2;
    Image mask = image_create(w, h, 0, 8, 0);
    Image target = image_create(w, h, 0xFF123456u, 32, 0);
    // The largest value is 20 * 12 + 1 = 241, so each still fits the mask's single byte. Mask (2,
    // 1) holds 25, which turns the target pixel 0xFF123456 into 0x19123456.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) write_pixel(mask, x, y, static_cast<uint32_t>(x * 12 + y));
    set_error(7);
    // The handler given is replaced for this depth pair.
    put(target, 0, 0, mask, PUT_NO_RECT, 0, 0, 0, 0, PutMode::Alpha, put_copy);
    EXPECT_EQ(error_number(), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(read_pixel(target, x, y), (static_cast<uint32_t>(x * 12 + y) << 24) | 0x123456u)
                << x << "," << y;
    image_destroy(mask);
    image_destroy(target);
}

TEST_F(ImagePutTest, DispatcherKeepsItsTable) {
    Image source = numbered(3, 3);
    Image target = image_create(3, 3, 0, 32, 0);
    DrawContext* ctx = get_draw_context();
    ctx->put_tables[static_cast<int>(PutMode::Copy)] = nullptr;
    put(target, 0, 0, source);
    const bool vectorised = (current_screen->flags & SCREEN_MMX) != 0;
    EXPECT_EQ(vectorised, cpu_has_vector_unit());
    EXPECT_EQ(ctx->put_tables[static_cast<int>(PutMode::Copy)],
              vectorised ? &put_copy_vector : &put_copy_plain);
    EXPECT_EQ(ctx->put_tables[static_cast<int>(PutMode::Transparent)], nullptr);
    // Transparent takes its AVX2 table where the processor has AVX2.
    put(target, 0, 0, source, PUT_NO_RECT, 0, 0, 0, 0, PutMode::Transparent, put_transparent);
    EXPECT_EQ(ctx->put_tables[static_cast<int>(PutMode::Transparent)],
              !vectorised          ? &put_transparent_plain
              : put_avx2_usable() ? &put_transparent_avx2
                                  : &put_transparent_vector);
    ctx->put_tables[static_cast<int>(PutMode::Transparent)] = nullptr;
    // So do Blend and Tint, each in its own slot.
    const struct {
        PutMode mode;
        PutHandler handler;
        const PutHandlerTable *plain, *vector, *avx2;
    } blending[] = {{PutMode::Blend, put_blend, &put_blend_plain, &put_blend_vector, &put_blend_avx2},
                    {PutMode::Tint, put_tint, &put_tint_plain, &put_tint_vector, &put_tint_avx2}};
    for (const auto& b : blending) {
        const int slot = static_cast<int>(b.mode);
        ctx->put_tables[slot] = nullptr;
        put(target, 0, 0, source, PUT_NO_RECT, 0, 0, 0, 0, b.mode, b.handler);
        EXPECT_EQ(ctx->put_tables[slot], !vectorised          ? b.plain
                                         : put_avx2_usable() ? b.avx2
                                                             : b.vector);
        ctx->put_tables[slot] = nullptr;
    }
    image_destroy(source);
    image_destroy(target);
}

// Onto the shown page exactly the rows written are marked; onto an image none.
TEST_F(ImagePutTest, DirtyRowsOfTheShownPage) {
    Image source = numbered(5, 3);
    // dirty_lines holds one byte per screen row. It is cleared before each put so that the marks
    // found afterwards belong to that put alone.
    std::memset(current_screen->dirty_lines, 0, static_cast<size_t>(current_screen->height));
    put(nullptr, 10, 7, source);
    EXPECT_EQ(error_number(), 0);
    for (int32_t r = 0; r < current_screen->height; ++r)
        EXPECT_EQ(current_screen->dirty_lines[r] != 0, r >= 7 && r < 10) << "row " << r;
    uint32_t px;
    // The source went to (10, 7), so screen pixel (11, 8) must hold source pixel (1, 1), alpha
    // byte included.
    std::memcpy(&px, current_screen->pages[0] + 8 * current_screen->pitch + 11 * 4, 4);
    EXPECT_EQ(px, read_pixel(source, 1, 1));

    std::memset(current_screen->dirty_lines, 0, static_cast<size_t>(current_screen->height));
    // Source rows 0 and 1 fall above the screen and row 2 lands on row 0. Marking must use the
    // clipped range, since rows -2 and -1 have no entry in dirty_lines.
    put(nullptr, 0, -2, source);  // clipped at the top: row 0 only
    for (int32_t r = 0; r < current_screen->height; ++r)
        EXPECT_EQ(current_screen->dirty_lines[r] != 0, r == 0) << "row " << r;

    std::memset(current_screen->dirty_lines, 0, static_cast<size_t>(current_screen->height));
    Image target = image_create(20, 20, 0, 32, 0);
    put(target, 0, 0, source);
    for (int32_t r = 0; r < current_screen->height; ++r)
        EXPECT_EQ(current_screen->dirty_lines[r], 0) << "row " << r;
    image_destroy(source);
    image_destroy(target);
}

// On the screen the view clips, and positions are relative to its origin.
TEST_F(ImagePutTest, ScreenViewClipsAndOffsets) {
    Image source = numbered(6, 6);
    DrawContext* ctx = get_draw_context();
    // Creating the source made it the target. The screen has to be the target again before the
    // view is set, because a change of target also resets the view.
    prepare_target(ctx, nullptr);
    ctx->view_x = 10;
    ctx->view_y = 20;
    ctx->view_w = 4;
    ctx->view_h = 3;
    // The view origin is added to the position, which puts source (0, 0) at (10 - 2, 20 - 1) = (8,
    // 19). That is outside the view, so the first pixel drawn is source (2, 1) at (10, 20).
    put(nullptr, -2, -1, source);
    EXPECT_EQ(error_number(), 0);
    const ScreenMode* s = current_screen;
    // The checked area reaches beyond the 4 x 3 view on each side, to catch pixels drawn outside
    // it. Those must still be opaque black.
    for (int32_t y = 15; y < 30; ++y)
        for (int32_t x = 5; x < 20; ++x) {
            uint32_t px;
            std::memcpy(&px, s->pages[0] + y * s->pitch + x * 4, 4);
            bool inside = x >= 10 && x < 14 && y >= 20 && y < 23;
            uint32_t want = inside ? read_pixel(source, x - 8, y - 19) : 0xFF000000u;
            ASSERT_EQ(px, want) << x << "," << y;
        }
    image_destroy(source);
}

// Positions with no int32 pixel coordinate draw nothing and succeed; the last
// point still takes the position.
TEST_F(ImagePutTest, FarPositionsDrawNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An int32_t ends at 2147483647, so 2.15e9 lies just beyond it. Converting such a float, an
    // infinity or a NaN to an integer is undefined in C++, so the range has to be tested before
    // the conversion.
    const float far[] = {1e10f, -1e10f, inf, -inf, nan, -2.15e9f, 2.15e9f};
    Image source = numbered(4, 4);
    Image target = image_create(8, 8, SENTINEL, 32, 0);
    for (float f : far) {
        // The far value goes on one axis at a time while the other is an ordinary 1, so both
        // coordinates need their own test.
        for (int axis = 0; axis < 2; ++axis) {
            for (PutMode mode : {PutMode::Copy, PutMode::Transparent}) {
                set_error(9);
                put(target, axis ? 1.0f : f, axis ? f : 1.0f, source, PUT_NO_RECT, 0, 0, 0, 0, mode,
                    mode == PutMode::Copy ? put_copy : put_transparent);
                EXPECT_EQ(error_number(), 0) << f << " axis " << axis;
            }
        }
    }
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(read_pixel(target, x, y), SENTINEL) << x << "," << y;
    // Relative to a last point that is itself far away.
    put(target, inf, 0, source);
    put(target, -inf, 0, source, PUT_NO_RECT, 0, 0, 0, 2);  // inf + -inf is NaN
    EXPECT_EQ(error_number(), 0);
    EXPECT_EQ(read_pixel(target, 0, 0), SENTINEL);
    // On the screen the view origin is added: a float just inside the int32
    // range plus the origin is outside it.
    DrawContext* ctx = get_draw_context();
    // Makes the screen the target before its view is changed, as the put below draws there.
    prepare_target(ctx, nullptr);
    ctx->view_x = 200;
    ctx->view_w = 20;
    std::memset(current_screen->dirty_lines, 0, static_cast<size_t>(current_screen->height));
    // 2147483520 is the largest float below 2^31 and would convert without trouble. Adding the
    // view origin 200 gives 2147483720, beyond an int32_t, so the sum must be range-checked and
    // not just the argument.
    put(nullptr, 2147483520.0f, 0, source);
    EXPECT_EQ(error_number(), 0);
    for (int32_t r = 0; r < current_screen->height; ++r) EXPECT_EQ(current_screen->dirty_lines[r], 0);
    image_destroy(source);
    image_destroy(target);
}

// An image put onto itself: the result is as if the source block had been read
// before anything was written, on the plain, SSE2 and AVX2 handlers alike.
TEST_F(ImagePutTest, PutOntoItself) {
    // Both signs on each axis are needed because the order in which pixels may be copied depends
    // on the direction: moving right by 1 from left to right would read pixels already
    // overwritten. (0, 0) overlaps completely, and 17 lies outside the images of width 5 and 9,
    // where nothing may change.
    struct Shift {
        float x, y;
    } shifts[] = {{1, 0}, {-1, 0}, {3, 0}, {-5, 0}, {0, 1}, {0, -1}, {2, 1}, {-2, 1}, {7, -2},
                  {-3, -3}, {0, 0}, {17, 0}, {-17, 2}};
    DrawContext* ctx = get_draw_context();
    for (int32_t depth : {8, 16, 32}) {
        // The widths range from less than one vector block to several blocks with a tail: 67
        // pixels at 8 bits are two 32-byte blocks and 3 over.
        for (int32_t w : {5, 9, 40, 67}) {
            const int32_t h = 6;
            Image im = image_create(w, h, 0, depth, 0);
            for (const Shift& sh : shifts) {
                for (PutMode mode : {PutMode::Copy, PutMode::Transparent}) {
                    const int32_t slot = static_cast<int32_t>(mode);
                    // Plain, SSE2 and (where the processor has it) AVX2.
                    std::vector<uint8_t> results[3];
                    for (int vector = 0; vector < 3; ++vector) {
                        // Copy has no AVX2 table here, and Transparent uses its own only where the
                        // processor allows it. When skipped, results[2] stays empty and is left
                        // out of the comparison below.
                        if (vector == 2 && (mode == PutMode::Copy || !put_avx2_usable())) continue;
                        // Random pixels, a third of them the mask colour.
                        std::mt19937 fill(static_cast<uint32_t>(w * 131 + depth));
                        // The generator is seeded from width and depth alone, so each handler
                        // starts from the same pixels. Without that their results could not be
                        // compared with each other.
                        for (int32_t y = 0; y < h; ++y)
                            for (int32_t x = 0; x < w; ++x) {
                                uint32_t v = static_cast<uint32_t>(fill());
                                if (v % 3 == 0)
                                    v = depth == 8 ? MASK_COLOR_8 : depth == 16 ? MASK_COLOR_16 : MASK_COLOR_32;
                                write_pixel(im, x, y, v);
                            }
                        // Taken through read_pixel after writing, so the values are already cut to
                        // the image's depth and can be compared directly with later reads.
                        std::vector<uint32_t> before;
                        for (int32_t y = 0; y < h; ++y)
                            for (int32_t x = 0; x < w; ++x) before.push_back(read_pixel(im, x, y));
                        const PutHandlerTable* transparent[] = {
                            &put_transparent_plain, &put_transparent_vector, &put_transparent_avx2};
                        // Placing a table in the slot beforehand keeps image_put from choosing
                        // one, so each handler is exercised whatever the screen would prefer.
                        ctx->put_tables[slot] = mode == PutMode::Copy
                                                    ? (vector ? &put_copy_vector : &put_copy_plain)
                                                    : transparent[vector];
                        put(im, sh.x, sh.y, im, PUT_NO_RECT, 0, 0, 0, 0, mode,
                            mode == PutMode::Copy ? put_copy : put_transparent);
                        EXPECT_EQ(error_number(), 0);
                        for (int32_t y = 0; y < h; ++y)
                            for (int32_t x = 0; x < w; ++x) {
                                // Goes back from a target pixel to the source pixel that lands on
                                // it: with shift -5, column 0 takes column 5. The shifts are whole
                                // numbers, so the cast loses nothing.
                                const int32_t sx = x - static_cast<int32_t>(sh.x);
                                const int32_t sy = y - static_cast<int32_t>(sh.y);
                                // Starts from the old value, which remains where no source pixel
                                // lands or where a mask pixel is skipped.
                                uint32_t want = before[static_cast<size_t>(y * w + x)];
                                if (sx >= 0 && sx < w && sy >= 0 && sy < h) {
                                    const uint32_t s = before[static_cast<size_t>(sy * w + sx)];
                                    // Copy moves the mask colour and alpha like any other value.
                                    // Transparent at 32 bits compares the low 24 bits and clears
                                    // alpha, so even shift (0, 0) changes the image: each pixel
                                    // that is not the mask loses its alpha byte.
                                    if (mode == PutMode::Copy)
                                        want = s;
                                    else if (depth == 32 && (s & 0xFFFFFFu) != 0xFF00FFu)
                                        want = s & 0xFFFFFFu;
                                    else if (depth != 32 && s != (depth == 8 ? MASK_COLOR_8 : MASK_COLOR_16))
                                        want = s;
                                }
                                ASSERT_EQ(read_pixel(im, x, y), want)
                                    << (vector == 2 ? "avx2 " : vector ? "vector " : "plain ") << "depth " << depth << " width "
                                    << w << " shift " << sh.x << "," << sh.y << " mode " << slot
                                    << " at " << x << "," << y;
                            }
                        // Takes whole rows with their padding, so a handler that wrote past the
                        // last pixel would differ from the others even though the pixel checks
                        // above passed.
                        results[vector].assign(row_of(im, 0), row_of(im, 0) + static_cast<size_t>(h) * im->pitch);
                    }
                    EXPECT_EQ(results[0], results[1]);
                    if (!results[2].empty()) {
                        EXPECT_EQ(results[0], results[2]);
                    }
                }
            }
            image_destroy(im);
        }
    }
    // Null slots make the next put choose again, so the tables forced here do not stay in the draw
    // context.
    ctx->put_tables[0] = ctx->put_tables[1] = nullptr;
}

// The x pair and the y pair are ordered independently: (5, 1)-(2, 7) becomes (2, 1)-(5, 7), where
// only x is swapped. Equal or ordered values stay as they are.
TEST(OrderCorners, SwapsEachAxis) {
    struct Case {
        int32_t in[4], out[4];
    } cases[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}},
        {{5, 5, 2, 2}, {2, 2, 5, 5}},
        {{5, 1, 2, 7}, {2, 1, 5, 7}},
        {{1, 7, 2, 3}, {1, 3, 2, 7}},
    };
    for (const Case& c : cases) {
        // order_corners works in place through its pointers, so it gets a copy and the case itself
        // stays unchanged.
        int32_t v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        order_corners(&v[0], &v[1], &v[2], &v[3]);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.out[i]);
    }
}

}  // namespace
