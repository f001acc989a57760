// The drawing context: rebuilding for a screen, switching targets, primitive
// selection, point mapping and stepping, blending and row conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#include "screen_test_support.h"

namespace {

// An image block built by hand, so the context can be tested on its own.
struct HandImage {
    // image points into this block, so a HandImage must outlive its use as a target and must not
    // be copied: the copy's pointer would still lead to the first one's memory.
    std::vector<uint8_t> block;
    Image image;
    HandImage(uint32_t w, uint32_t h, uint32_t bpp) {
        // Rows are rounded up to 16 bytes. A width of 20 at 2 bytes is 40, which gives a pitch of
        // 48.
        uint32_t pitch = (w * bpp + 15) / 16 * 16;
        // The 16 extra bytes make up for the start address being moved up to a multiple of 16,
        // which can cost up to 15.
        block.assign(IMAGE_HEADER_SIZE + pitch * h + 16, 0);
        uintptr_t base = reinterpret_cast<uintptr_t>(block.data());
        image = reinterpret_cast<Image>((base + 15) / 16 * 16);
        *image = ImageHeader{IMAGE_TYPE_FULL, bpp, w, h, pitch, {}};
    }
    uint8_t* row(uint32_t r) {
        return reinterpret_cast<uint8_t*>(image) + IMAGE_HEADER_SIZE + r * image->pitch;
    }
};

class DrawContextTest : public ::testing::Test {
protected:
    // The screen, its context and the primitives are shared state, so they are reset before a test
    // as well as after it.
    void SetUp() override { reset_screen_state(); }
    void TearDown() override { reset_screen_state(); }
};

TEST_F(DrawContextTest, ImageTargetKeepsTheScreenView) {
    ASSERT_EQ(screen_res(64, 48, 32, 1, -1, 0), 0);
    DrawContext* ctx = get_draw_context();
    // Both corners belong to the view, so columns 10 to 20 give a width of 11 and rows 12 to 30 a
    // height of 19.
    set_view(10, 12, 20, 30, 0, 0, 0xC0000000u);
    ASSERT_EQ(ctx->view_x, 10);
    ASSERT_EQ(ctx->view_h, 19);

    HandImage img(20, 100, 2);  // taller than the screen: the row table grows
    prepare_target(ctx, img.image);
    EXPECT_EQ(ctx->target, img.image);
    EXPECT_TRUE(ctx->flags & CTX_IMAGE_TARGET);
    EXPECT_EQ(ctx->view_x, 0);
    EXPECT_EQ(ctx->view_y, 0);
    EXPECT_EQ(ctx->view_w, 20);
    EXPECT_EQ(ctx->view_h, 100);
    EXPECT_EQ(ctx->target_bpp, 2);
    EXPECT_EQ(ctx->target_pitch, 48);
    // The screen has only 48 rows, so the table of row pointers must have grown before rows 48 to
    // 99 could be filled in.
    EXPECT_GE(ctx->lines_capacity, 100);
    EXPECT_EQ(ctx->lines[0], img.row(0));
    EXPECT_EQ(ctx->lines[99], img.row(99));
    // Selecting a target also switches the global primitives to its depth. A target left selected
    // would affect later drawing that relies on them.
    EXPECT_EQ(pixel_primitives.get_pixel, plain_primitives(2).get_pixel);

    // A second image does not overwrite the kept screen view.
    HandImage other(4, 4, 4);
    prepare_target(ctx, other.image);
    // The screen's view must be kept only when the screen itself is left. Saving it again here
    // would store the first image's 20 by 100 view, and the checks for 10, 12, 11 and 19 below
    // would fail.
    EXPECT_EQ(ctx->view_w, 4);

    // A null target means the screen. Its view, depth and row table all have to come back, and
    // both the image and the rebuild flag must be clear.
    prepare_target(ctx, nullptr);
    EXPECT_EQ(ctx->target, nullptr);
    EXPECT_EQ(ctx->flags & (CTX_IMAGE_TARGET | CTX_REBUILD), 0u);
    EXPECT_EQ(ctx->view_x, 10);
    EXPECT_EQ(ctx->view_y, 12);
    EXPECT_EQ(ctx->view_w, 11);
    EXPECT_EQ(ctx->view_h, 19);
    EXPECT_EQ(ctx->target_bpp, 4);
    EXPECT_EQ(ctx->target_pitch, 256);
    // The last of the 48 screen rows. At 4 bytes per pixel the 64 columns give a pitch of 256.
    EXPECT_EQ(ctx->lines[47], current_screen->pages[0] + 47 * 256);
    EXPECT_EQ(pixel_primitives.get_pixel, plain_primitives(4).get_pixel);
}

TEST_F(DrawContextTest, CompactImageUsesTheScreenDepth) {
    ASSERT_EQ(screen_res(32, 16, 16, 1, -1, 0), 0);
    DrawContext* ctx = get_draw_context();
    alignas(16) uint8_t block[4 + 5 * 2 * 3] = {};
    // The first field holds the width times 8 with the depth in the low three bits, here 5 pixels
    // at 2 bytes.
    CompactImageHeader h{static_cast<uint16_t>(5 * 8 + 2), 3};
    std::memcpy(block, &h, sizeof(h));
    Image img = reinterpret_cast<Image>(block);
    prepare_target(ctx, img);
    EXPECT_EQ(ctx->view_w, 5);
    EXPECT_EQ(ctx->view_h, 3);
    EXPECT_EQ(ctx->target_bpp, 2);
    EXPECT_EQ(ctx->target_pitch, 10);
    EXPECT_EQ(ctx->lines[0], block + 4);
    // Compact rows follow the four header bytes without padding: two rows of 10 bytes put the
    // third at 4 + 20 = 24.
    EXPECT_EQ(ctx->lines[2], block + 24);
    prepare_target(ctx, nullptr);
    EXPECT_EQ(ctx->view_w, 32);
}

// A compact image with depth bits of its own is laid out and drawn at that
// depth; without them it takes the screen's.
TEST_F(DrawContextTest, CompactImageDepthBitsDecideItsRows) {
    ASSERT_EQ(screen_res(32, 16, 32, 1, -1, 0), 0);
    DrawContext* ctx = get_draw_context();
    const struct {
        uint16_t depth_bits;
        int32_t bpp;
    } cases[] = {{1, 1}, {2, 2}, {4, 4}, {0, 4}};
    for (const auto& c : cases) {
        // The buffer is sized for the deepest case, 4 + 72 = 76 bytes. The 0xAA filling makes a
        // write past the data of a shallower image visible.
        std::vector<uint8_t> block(4 + 6 * 3 * 4, 0xAA);
        CompactImageHeader h{static_cast<uint16_t>(6 * 8 + c.depth_bits), 3};
        std::memcpy(block.data(), &h, sizeof(h));
        Image img = reinterpret_cast<Image>(block.data());
        prepare_target(ctx, img);
        EXPECT_EQ(ctx->target_bpp, c.bpp) << c.depth_bits;
        EXPECT_EQ(ctx->target_pitch, 6 * c.bpp) << c.depth_bits;
        EXPECT_EQ(ctx->lines[2], block.data() + 4 + 2 * 6 * c.bpp) << c.depth_bits;
        // An opaque colour selects the plain put, so the stored bytes are those of the colour and
        // do not depend on what was there.
        select_fill_for_color(ctx, 0xFF000000u);
        ctx->put_pixel(ctx, 5, 2, 0x11223344u);
        // The last pixel of the last row ends exactly where the pixel data does.
        const size_t end = 4 + 3 * 6 * static_cast<size_t>(c.bpp);
        // Pixels are stored low byte first, so the last byte is 0x44 at one byte, 0x33 of 0x3344
        // at two and 0x11 at four.
        EXPECT_EQ(block[end - 1], c.bpp == 1 ? 0x44 : c.bpp == 2 ? 0x33 : 0x11) << c.depth_bits;
        // At 4 bytes the data ends with the buffer, and there is no byte behind it to look at.
        if (end < block.size()) {
            EXPECT_EQ(block[end], 0xAA) << c.depth_bits;
        }
        // The block is freed at the end of this round, so the context must stop pointing at it.
        prepare_target(ctx, nullptr);
    }
}

TEST_F(DrawContextTest, DefaultColoursPerDepth) {
    const struct {
        int32_t depth;
        uint32_t fg, bg;
    } cases[] = {{32, 0xFFFFFFFFu, 0xFF000000u}, {24, 0xFFFFFFFFu, 0xFF000000u},
                 {16, 0xFFFF, 0},  {15, 0xFFFF, 0}, {8, 15, 0}, {4, 15, 0}, {2, 3, 0}, {1, 1, 0}};
    for (const auto& c : cases) {
        // Each call opens a new screen, and the context is fetched again after it, so the colours
        // checked are those set up for this depth.
        ASSERT_EQ(screen_res(16, 8, c.depth, 1, -1, 0), 0);
        DrawContext* ctx = get_draw_context();
        EXPECT_EQ(ctx->fg_color, c.fg) << c.depth;
        EXPECT_EQ(ctx->bg_color, c.bg) << c.depth;
        EXPECT_EQ(ctx->work_page, 0);
        EXPECT_EQ(ctx->target, nullptr);
    }
}

// Blending needs three things together: a screen opened with request 0x40, a colour whose alpha is
// not 0xFF, and a target of 4 bytes per pixel. Alpha 0 still counts as blending. The request -1
// does not turn it on, although all its bits are set.
TEST_F(DrawContextTest, FillSelectionFollowsAlphaAndDepth) {
    const struct {
        int32_t request;
        uint32_t colour;
        bool image8;  // draw to a 1-byte image instead of the screen
        bool blends;
    } cases[] = {
        {0x40, 0x80FF0000u, false, true},  {0x40, 0xFF000000u, false, false},
        {0x40, 0x00000000u, false, true},  {0, 0x80FF0000u, false, false},
        {-1, 0x80FF0000u, false, false},   {0x40, 0x80FF0000u, true, false},
    };
    set_rezav("null");
    for (const auto& c : cases) {
        ASSERT_EQ(screen_res(16, 8, 32, 1, c.request, 0), 0);
        DrawContext* ctx = get_draw_context();
        HandImage img(4, 4, 1);
        prepare_target(ctx, c.image8 ? img.image : nullptr);
        select_fill_for_color(ctx, c.colour);
        PixelPrimitives want = c.image8 ? plain_primitives(1) : plain_primitives(4);
        EXPECT_EQ(ctx->put_pixel, c.blends ? want.alpha_put : want.put_pixel);
        EXPECT_EQ(ctx->get_pixel, want.get_pixel);
        // Fills are compared with the global table and puts with the plain one, because a
        // processor with a vector unit gets its own fill routines but keeps the plain put.
        EXPECT_EQ(ctx->fill_pixels,
                  c.blends ? pixel_primitives.alpha_fill : pixel_primitives.fill_pixels);
        // The image lives only for this round, so the screen becomes the target again before its
        // memory is freed.
        prepare_target(ctx, nullptr);
    }
}

TEST_F(DrawContextTest, AlphaPutBlendsOnlyOnAlphaScreens) {
    for (int32_t request : {0x40, 0}) {
        set_rezav("null");
        ASSERT_EQ(screen_res(4, 2, 32, 1, request, 0), 0);
        DrawContext* ctx = get_draw_context();
        prepare_target(ctx, nullptr);
        select_fill_for_color(ctx, 0x80FFFFFFu);
        ctx->put_pixel(ctx, 1, 1, 0x80FFFFFFu);
        ctx->fill_pixels(ctx->lines[0], 0x80FFFFFFu, 2);
        // White at alpha 0x80 over black gives 255 * 128 / 256 = 127, or 0x7F per channel, and the
        // colour's own alpha is stored. Without blending the colour is stored unchanged.
        uint32_t want = request ? 0x807F7F7Fu : 0x80FFFFFFu;
        EXPECT_EQ(page_pixel(0, 1, 1), want);
        EXPECT_EQ(page_pixel(0, 0, 0), want);
        EXPECT_EQ(page_pixel(0, 1, 0), want);
        // The fill covered two pixels, so the third must still have the screen's cleared value.
        EXPECT_EQ(page_pixel(0, 2, 0), 0xFF000000u);
    }
}

TEST(DrawContextPure, AlphaBlend) {
    // Each channel becomes d + (c - d) * alpha / 256, rounded down. The divisor is 256, so even
    // alpha 0xFF gives 0xFE for 0xFF over 0. In the last row 0x20 + (0xFF - 0x20) * 64 / 256 is
    // 87, or 0x57.
    const struct {
        uint32_t c, d, want;
    } cases[] = {
        {0x80FFFFFFu, 0xFF000000u, 0x807F7F7Fu},
        {0x80000000u, 0x00FF00FFu, 0x807F007Fu},  // channels below the pixel wrap
        {0xFF0000FFu, 0x00000000u, 0xFF0000FEu},
        {0x00123456u, 0xFFABCDEFu, 0x00ABCDEFu},  // alpha 0 keeps the pixel, takes c's alpha
        {0x40FF8000u, 0x00204060u, 0x40575048u},
    };
    for (const auto& c : cases) EXPECT_EQ(alpha_blend(c.c, c.d), c.want) << std::hex << c.c;
}

TEST(DrawContextPure, MapPointRoundsHalfAwayFromZero) {
    // A zeroed context has no view origin and no window, which leaves only the rounding.
    DrawContext ctx{};
    const struct {
        float x, y;
        int32_t ix, iy;
    } cases[] = {{0.5f, 2.5f, 1, 3}, {-0.5f, 0.0f, -1, 0}, {1.49f, -1.5f, 1, -2},
                 {-2.51f, 7.0f, -3, 7}, {0.49f, -0.49f, 0, 0}};
    for (const auto& c : cases) {
        int32_t ix = 99, iy = 99;
        map_point(&ctx, c.x, c.y, &ix, &iy);
        EXPECT_EQ(ix, c.ix) << c.x;
        EXPECT_EQ(iy, c.iy) << c.y;
    }
    // The view origin is added unless coordinates are screen-absolute.
    ctx.view_x = 10;
    ctx.view_y = 20;
    int32_t ix, iy;
    // 1.5 rounds to 2 and the origin of 10 makes it 12.
    map_point(&ctx, 1.5f, 2.0f, &ix, &iy);
    EXPECT_EQ(ix, 12);
    EXPECT_EQ(iy, 22);
    ctx.flags = CTX_VIEW | CTX_VIEW_SCREEN;
    map_point(&ctx, 1.5f, 2.0f, &ix, &iy);
    EXPECT_EQ(ix, 2);
    EXPECT_EQ(iy, 2);
    // Window mapping with the y flip.
    ctx = DrawContext{};
    ctx.view_w = 101;
    ctx.view_h = 51;
    ctx.window[0] = 0;
    ctx.window[1] = 0;
    ctx.window[2] = 1;
    ctx.window[3] = 1;
    ctx.flags = CTX_WINDOW;
    // The window runs from 0 to 1 over 101 by 51 pixels, so the spans are 100 and 50 steps. x =
    // 0.5 lands on 50. y = 0 is the bottom edge, which is row 50.
    map_point(&ctx, 0.5f, 0.0f, &ix, &iy);
    EXPECT_EQ(ix, 50);
    EXPECT_EQ(iy, 50);
    // With the screen flag y grows downwards, so the same point is in row 0.
    ctx.flags = CTX_WINDOW | CTX_WINDOW_SCREEN;
    map_point(&ctx, 0.5f, 0.0f, &ix, &iy);
    EXPECT_EQ(iy, 0);
}

// Every float maps somewhere defined. Positions with no int32 pixel coordinate
// report false and saturate; exact rounding holds where float sums would not.
TEST(DrawContextPure, MapPointIsDefinedForEveryFloat) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float x;
        int32_t view_x;
        bool inside;
        int32_t ix;
    } cases[] = {
        {0.49999997f, 0, true, 0},  // 0.49999997f + 0.5f is 1.0f in float
        {8388609.0f, 0, true, 8388609},  // odd above 2^23: + 0.5f would round to even
        {-2147483648.0f, 0, true, INT32_MIN},
        {-2147483648.0f, 5, true, INT32_MIN + 5},
        {2147483520.0f, 127, true, INT32_MAX},  // the largest float below 2^31, plus the origin
        {2147483520.0f, 128, false, INT32_MAX},  // one more and the sum is out of range
        {-2.15e9f, 0, false, INT32_MIN},
        {1e10f, 0, false, INT32_MAX},
        {-1e10f, 0, false, INT32_MIN},
        {inf, 0, false, INT32_MAX},
        {-inf, 0, false, INT32_MIN},
        {nan, 0, false, INT32_MIN},
    };
    for (const auto& c : cases) {
        // Each value is tried on both axes, with the view origin on the tested axis only, so a
        // range check missing from one of them is noticed.
        for (bool on_x : {true, false}) {
            DrawContext ctx{};
            ctx.view_x = on_x ? c.view_x : 0;
            ctx.view_y = on_x ? 0 : c.view_x;
            int32_t ix = 99, iy = 99;
            const bool inside = on_x ? map_point(&ctx, c.x, 1.0f, &ix, &iy)
                                     : map_point(&ctx, 1.0f, c.x, &ix, &iy);
            EXPECT_EQ(inside, c.inside) << c.x << (on_x ? " as x" : " as y");
            EXPECT_EQ(on_x ? ix : iy, c.ix) << c.x << (on_x ? " as x" : " as y");
            // The other coordinate is still mapped, to 1, even when the tested one is out of
            // range.
            EXPECT_EQ(on_x ? iy : ix, 1) << c.x;
        }
    }
}

// Points of every magnitude, also near 2^30 where integer rounding gives way
// to the general path, with view origins of every size: the rule computed in
// double (rounded half away from zero, the origin added, inside int32 or
// saturated and false).
TEST(DrawContextPure, MapPointAgreesWithTheRuleOnRandomPoints) {
    std::mt19937 rng(77);
    auto rule = [](float v, int32_t origin, int32_t* out) {
        const double d = v;
        const double r = (d > 0 ? std::trunc(d + 0.5) : std::trunc(d - 0.5)) + origin;
        if (r >= INT32_MIN && r <= INT32_MAX) {
            *out = static_cast<int32_t>(r);
            return true;
        }
        *out = r > INT32_MAX ? INT32_MAX : INT32_MIN;
        return false;
    };
    const int32_t origins[] = {0, 7, -7, INT32_MAX, INT32_MIN, 1 << 30, -(1 << 30)};
    for (int32_t i = 0; i < 20000; ++i) {
        const float scale = std::ldexp(1.0f, static_cast<int>(rng() % 34));
        float v = (static_cast<float>(rng() % 2000001) / 1000000.0f - 1.0f) * scale;
        if (i % 5 == 0) v = std::nextafter(1073741824.0f, i % 10 ? 0.0f : 2e9f) * (i % 3 ? 1.0f : -1.0f);
        if (i % 7 == 0) v = static_cast<float>(static_cast<int32_t>(rng() % 2001) - 1000) / 2.0f;
        for (bool screen_absolute : {false, true}) {
            DrawContext ctx{};
            ctx.view_x = origins[rng() % 7];
            ctx.view_y = origins[rng() % 7];
            if (screen_absolute) ctx.flags = CTX_VIEW | CTX_VIEW_SCREEN;
            int32_t ix = 99, iy = 99, wx = 0, wy = 0;
            const float other = static_cast<float>(rng() % 64) - 31.5f;
            const bool inside = map_point(&ctx, v, other, &ix, &iy);
            const bool want_x = rule(v, screen_absolute ? 0 : ctx.view_x, &wx);
            const bool want_y = rule(other, screen_absolute ? 0 : ctx.view_y, &wy);
            ASSERT_EQ(inside, want_x && want_y) << v << " " << ctx.view_x;
            ASSERT_EQ(ix, wx) << v << " " << ctx.view_x;
            ASSERT_EQ(iy, wy) << other << " " << ctx.view_y;
        }
    }
}

// Bit 0 makes the second point relative to the first and bit 1 makes the first relative to the
// last position, but only for modes 0 to 3. From (10, 20), mode 3 turns (1, 2) into (11, 22) and
// then (3, 4) into (14, 26). Mode 5 moves only the first point, and modes 4, 6 and 7 move neither.
// The last position becomes the second point if there is one, otherwise the first.
TEST(DrawContextPure, StepPoint) {
    const struct {
        int32_t mode;
        bool with_q;
        float p[2], q[2], last[2];
    } cases[] = {
        {0, true, {1, 2}, {3, 4}, {3, 4}},      {0, false, {1, 2}, {0, 0}, {1, 2}},
        {1, true, {1, 2}, {4, 6}, {4, 6}},      {2, true, {11, 22}, {3, 4}, {3, 4}},
        {2, false, {11, 22}, {0, 0}, {11, 22}}, {3, true, {11, 22}, {14, 26}, {14, 26}},
        {4, true, {1, 2}, {3, 4}, {3, 4}},      {5, true, {11, 22}, {3, 4}, {3, 4}},
        {6, false, {1, 2}, {0, 0}, {1, 2}},     {7, true, {1, 2}, {3, 4}, {3, 4}},
        {8 + 3, true, {11, 22}, {14, 26}, {14, 26}},  // only the low 3 bits count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        DrawContext ctx{};
        ctx.last_x = 10;
        ctx.last_y = 20;
        float p[2] = {1, 2}, q[2] = {3, 4};
        step_point(&ctx, c.mode, p, c.with_q ? q : nullptr);
        EXPECT_FLOAT_EQ(p[0], c.p[0]);
        EXPECT_FLOAT_EQ(p[1], c.p[1]);
        if (c.with_q) {
            EXPECT_FLOAT_EQ(q[0], c.q[0]);
            EXPECT_FLOAT_EQ(q[1], c.q[1]);
        }
        EXPECT_FLOAT_EQ(ctx.last_x, c.last[0]);
        EXPECT_FLOAT_EQ(ctx.last_y, c.last[1]);
    }
}

TEST_F(DrawContextTest, ConvertPixelRow) {
    // An 8-bit screen is opened because the conversions from 8 bits look colours up in its
    // palette.
    ASSERT_EQ(screen_res(16, 8, 8, 1, -1, 0), 0);
    set_palette_entry(5, 0xF8, 0xFC, 0x08);  // palette entry 0x0008FCF8
    set_palette_entry(6, 0x12, 0x34, 0x56);
    const uint8_t idx[] = {5, 6};
    const uint8_t bgr[] = {0x08, 0xFC, 0xF8, 0x56, 0x34, 0x12};
    const uint8_t bgra[] = {0x08, 0xFC, 0xF8, 0x7F, 0x56, 0x34, 0x12, 0x80};
    // 16-bit results keep 5, 6 and 5 bits, low byte first: 0xF8, 0xFC, 0x08 becomes 31, 63, 1,
    // which is 0xFFE1. The rgb flag swaps red and blue. Sources of 24 bits get alpha 0xFF, and
    // 32-bit sources keep theirs.
    const struct {
        const char* name;
        const uint8_t* src;
        int32_t src_bits, dst_bits;
        bool rgb;
        std::vector<uint8_t> want;
    } cases[] = {
        {"8 to 32", idx, 8, 32, false, {0x08, 0xFC, 0xF8, 0xFF, 0x56, 0x34, 0x12, 0xFF}},
        {"8 to 16", idx, 8, 16, false, {0xE1, 0xFF, 0xAA, 0x11}},
        {"8 to 8", idx, 8, 8, false, {5, 6}},
        {"24 to 32", bgr, 24, 32, false, {0x08, 0xFC, 0xF8, 0xFF, 0x56, 0x34, 0x12, 0xFF}},
        {"24 rgb to 32", bgr, 24, 32, true, {0xF8, 0xFC, 0x08, 0xFF, 0x12, 0x34, 0x56, 0xFF}},
        {"24 to 16", bgr, 24, 16, false, {0xE1, 0xFF, 0xAA, 0x11}},
        {"24 to 24", bgr, 24, 24, false, {0x08, 0xFC, 0xF8, 0x56, 0x34, 0x12}},
        {"32 to 32", bgra, 32, 32, false, {0x08, 0xFC, 0xF8, 0x7F, 0x56, 0x34, 0x12, 0x80}},
        {"32 rgb to 32", bgra, 32, 32, true, {0xF8, 0xFC, 0x08, 0x7F, 0x12, 0x34, 0x56, 0x80}},
        {"32 to 16", bgra, 32, 16, false, {0xE1, 0xFF, 0xAA, 0x11}},
        {"24 to 8", bgr, 24, 8, false, {0xEE, 0xEE}},
        {"12 to 32", bgr, 12, 32, false, std::vector<uint8_t>(8, 0xEE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts as 0xEE. The last two cases expect it unchanged, which shows that an
        // unsupported pair of depths writes nothing.
        std::vector<uint8_t> out(c.want.size(), 0xEE);
        convert_pixel_row(c.src, c.src_bits, out.data(), c.dst_bits, 2, c.rgb);
        EXPECT_EQ(out, c.want);
    }
}

TEST_F(DrawContextTest, DepthPrimitivesFollowTheProcessor) {
    ASSERT_EQ(screen_res(16, 8, 32, 1, -1, 0), 0);
    // The flag is cleared first, so the check at the end shows what select_depth_primitives set
    // and not what opening the screen left there.
    current_screen->flags &= ~SCREEN_MMX;
    for (int32_t bpp : {1, 2, 4, 3}) {
        select_depth_primitives(bpp);
        PixelPrimitives want = cpu_has_vector_unit() ? vector_primitives(bpp) : plain_primitives(bpp);
        EXPECT_EQ(pixel_primitives.fill_pixels, want.fill_pixels) << bpp;
        EXPECT_EQ(pixel_primitives.row_copy, want.row_copy) << bpp;
        // Single pixel writes come from the plain table at each depth, with or without a vector
        // unit.
        EXPECT_EQ(pixel_primitives.put_pixel, plain_primitives(bpp).put_pixel) << bpp;
    }
    EXPECT_EQ((current_screen->flags & SCREEN_MMX) != 0, cpu_has_vector_unit());
}

}  // namespace
