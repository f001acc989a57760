// Image buffers: creation, layout, fill, image_info and destruction.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

namespace {

// Opens a 64x48 screen of 32 bits around each test. Images created with depth 0 take 4 bytes per
// pixel from it, and the tests of the draw context expect its size back as the view.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(screen_res(64, 48, 32, 1, SCREEN_REQUEST_NULL, 0), 0);
        ASSERT_NE(current_screen, nullptr);
    }
    void TearDown() override { screen_close(); }
};

// Lets image_info find the first pixel, which works for both header forms: 32 bytes after a full
// header, 4 after a compact one. The outputs passed as null are not wanted here.
uint8_t* pixels_of(Image image) {
    uint8_t* p = nullptr;
    image_info(image, nullptr, nullptr, nullptr, nullptr, &p, nullptr);
    return p;
}

// The pitch is width * bpp rounded up to 16, and the size adds a 32-byte header: 5 pixels of 4
// bytes are 20, so the pitch is 32 and one row needs 64. 0x7FFFFFF0 is the largest multiple of 16
// in an int32_t, so one more byte of width is refused, while the size itself may pass 2^31. No
// screen is needed for these helpers.
TEST(ImageGeometryHelpers, FullLayout) {
    struct Case {
        uint64_t width, bpp, height;
        bool ok;
        uint64_t pitch, size;
    } cases[] = {
        {1, 4, 1, true, 16, 48},       {4, 4, 2, true, 16, 64},
        {5, 4, 1, true, 32, 64},       {100, 4, 50, true, 400, 32 + 50 * 400},
        {7, 1, 3, true, 16, 80},       {9, 2, 1, true, 32, 64},
        {0x7FFFFFF0, 1, 1, true, 0x7FFFFFF0, 0x80000010},
        {0x7FFFFFF1, 1, 1, false, 0, 0},  // the pitch would not fit an int32_t
        {1ull << 62, 4, 1, false, 0, 0},  // width * bpp overflows
        {16, 1, ~0ull / 8, false, 0, 0},  // the size overflows
    };
    for (const Case& c : cases) {
        ImageLayout l{0, 0};
        const bool ok = image_layout(c.width, c.bpp, c.height, &l);
        EXPECT_EQ(ok, c.ok) << c.width;
        // Pitch and size are compared only after success, so the zeros in the refused cases claim
        // nothing about the outputs.
        if (ok) {
            EXPECT_EQ(l.pitch, c.pitch) << c.width;
            EXPECT_EQ(l.size, c.size) << c.width;
        }
    }
}

// The compact header packs width * 8 + bpp into its first 16 bits and the height into the next 16.
// That leaves 13 bits for the width, at most 0x1FFF, and 3 for the bytes per pixel.
TEST(ImageGeometryHelpers, CompactHeaderAndBlockBytes) {
    uint8_t header[8] = {};
    compact_header_write(header, 0x1FFF, 4, 0xFFFF);
    EXPECT_EQ(header[0] | header[1] << 8, 0x1FFF * 8 + 4);
    const CompactFields c = compact_header_read(header);
    EXPECT_EQ(c.width, 0x1FFFu);
    EXPECT_EQ(c.bpp, 4u);
    EXPECT_EQ(c.height, 0xFFFFu);
    size_t bytes = 0;
    ASSERT_TRUE(image_block_bytes(header, &bytes));
    // The largest compact image at 4 bytes per pixel comes to 2147188744 bytes, still below 2^31.
    EXPECT_EQ(bytes, 4 + size_t{0x1FFF} * 0xFFFF * 4);

    compact_header_write(header, 3, 0, 2);  // depth left to the screen: size unknown
    EXPECT_FALSE(image_block_bytes(header, &bytes));
    compact_header_write(header, 3, 3, 2);
    EXPECT_FALSE(image_block_bytes(header, &bytes));

    // Only the header exists, with no rows behind it, so the size has to come from its fields: 32
    // + height 3 * pitch 16 = 80 bytes.
    alignas(16) ImageHeader full{IMAGE_TYPE_FULL, 2, 5, 3, 16, {}};
    ASSERT_TRUE(image_block_bytes(&full, &bytes));
    EXPECT_EQ(bytes, 32u + 3 * 16);
}

// Images of several MiB take their block from the system; what callers see is
// the same as for small ones, whatever the fill.
TEST_F(ImageTest, LargeImagesLookLikeSmallOnes) {
    // stored is the pixel value expected in memory. At depth 8 just the low byte of the colour is
    // kept, so 0x100 stores 0 and 0x1FF stores 0xFF. With IMAGE_NO_COLOR the mask colour of the
    // depth is used and the given colour is ignored.
    struct Case {
        int32_t width, height, depth;
        uint32_t colour;
        int32_t flags;
        uint32_t stored;
    } cases[] = {
        {1100, 1000, 32, 0x12345678, 0, 0x12345678}, {1100, 1000, 32, 0, 0, 0},
        {2049, 1030, 16, 0, IMAGE_NO_COLOR, MASK_COLOR_16}, {4100, 1100, 8, 0x100, 0, 0},
        {4100, 1100, 8, 0x1FF, 0, 0xFF},
    };
    for (const Case& c : cases) {
        Image im = image_create(c.width, c.height, c.colour, c.depth, c.flags);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(im) % 16, 0u);
        EXPECT_EQ(im->pitch % 16, 0u);
        // Counts padding as pixels too: 2049 pixels of 2 bytes are 4098 bytes in a pitch of 4112,
        // so 7 extra pixels per row must hold the fill.
        const size_t count = size_t{im->pitch} * im->height / im->bpp;
        const uint8_t* p = pixels_of(im);
        size_t wrong = 0;
        for (size_t i = 0; i < count; ++i) {
            // v starts at zero because the copy below sets just bpp of its 4 bytes.
            uint32_t v = 0;
            std::memcpy(&v, p + i * im->bpp, im->bpp);
            // Mismatches are summed and checked once per image, not asserted for each of its
            // millions of pixels.
            wrong += v != c.stored;
        }
        EXPECT_EQ(wrong, 0u) << c.width << "x" << c.height << " depth " << c.depth;
        image_destroy(im);
    }
    Image compact = image_create_compact(4000, 1000, 0, 16, IMAGE_NO_COLOR);
    ASSERT_NE(compact, nullptr);
    // Compact rows have no padding, so the last pixel is simply number 4000 * 1000 - 1. Finding
    // the mask colour there shows that the fill reached the end.
    const uint8_t* last = pixels_of(compact) + (size_t{4000} * 1000 - 1) * 2;
    EXPECT_EQ(last[0] | last[1] << 8, 0xF81F);
    image_destroy(compact);
}

// Two kinds of refusal are told apart: error 1 for a size or depth that makes no sense, error 4
// for a valid request whose block would be too large. 2^30 x 2^30 pixels at 4 bytes is 2^62 * 4,
// which wraps to 0 in 64 bits.
TEST_F(ImageTest, RefusedCreations) {
    struct Case {
        int32_t width, height, depth;
        int32_t error;
    } cases[] = {
        {0, 10, 0, 1},  {10, 0, 0, 1},  {10, -1, 0, 1}, {-5, 5, 32, 1},
        {4, 4, 24, 1},  {4, 4, 17, 1},  {4, 4, 33, 1},  {4, 4, 64, 1},
        // Sizes no block can hold: the computation must not wrap to a small block.
        {INT32_MAX, 1, 32, 4}, {1, INT32_MAX, 32, 4}, {1 << 30, 1 << 30, 32, 4},
        {INT32_MAX, INT32_MAX, 8, 4},
    };
    for (const Case& c : cases) {
        set_error(0);
        EXPECT_EQ(image_create(c.width, c.height, 0, c.depth, 0), nullptr)
            << c.width << "x" << c.height << " depth " << c.depth;
        EXPECT_EQ(error_number(), c.error) << c.width << "x" << c.height << " depth " << c.depth;
    }
}

// The screen is closed inside the test and again by TearDown, so screen_close must bear a second
// call.
TEST_F(ImageTest, NoScreenMeansNoImage) {
    screen_close();
    set_error(0);
    EXPECT_EQ(image_create(4, 4, 0, 32, 0), nullptr);
    EXPECT_EQ(error_number(), 1);
    set_error(0);
    EXPECT_EQ(image_create_compact(4, 4, 0, 32, 0), nullptr);
    EXPECT_EQ(error_number(), 1);
}

// Depth 0 takes the screen's depth. The listed depths up to 8 give 1 byte, 9 to 16 give 2, and 25
// and 32 give 4. The pitch rounds up to 16: 17 pixels of 1 byte take 32. Rejected depths such as
// 17 and 24 are covered by RefusedCreations.
TEST_F(ImageTest, DepthGivesBytesPerPixelAndPitch) {
    struct Case {
        int32_t width, depth;
        uint32_t bpp, pitch;
    } cases[] = {
        {1, 32, 4, 16},  {4, 32, 4, 16},  {5, 32, 4, 32}, {100, 32, 4, 400}, {100, 0, 4, 400},
        {3, 25, 4, 16},  {8, 16, 2, 16},  {9, 15, 2, 32}, {9, 9, 2, 32},     {1, 1, 1, 16},
        {16, 8, 1, 16},  {17, 8, 1, 32},  {33, 4, 1, 48},
    };
    for (const Case& c : cases) {
        Image im = image_create(c.width, 3, 0, c.depth, 0);
        ASSERT_NE(im, nullptr) << "depth " << c.depth;
        EXPECT_EQ(error_number(), 0);
        EXPECT_EQ(im->type, IMAGE_TYPE_FULL);
        EXPECT_EQ(im->bpp, c.bpp) << "depth " << c.depth;
        EXPECT_EQ(im->width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(im->height, 3u);
        EXPECT_EQ(im->pitch, c.pitch) << "width " << c.width << " depth " << c.depth;
        image_destroy(im);
    }
}

// The address of the allocated block is kept in the pointer-sized word just before the header, and
// the header itself must lie on a 16-byte boundary.
TEST_F(ImageTest, HeaderIsAlignedAndBackLinked) {
    for (int32_t w : {1, 3, 7, 50}) {
        Image im = image_create(w, 2, 0x12345678, 32, 0);
        ASSERT_NE(im, nullptr);
        const uintptr_t at = reinterpret_cast<uintptr_t>(im);
        EXPECT_EQ(at % 16, 0u);
        uintptr_t block;
        // For a block at a multiple of 16 the header lands at block + 16. For one that is 8 past
        // such a multiple it lands at block + 8, which still leaves room for an 8-byte pointer in
        // front.
        std::memcpy(&block, reinterpret_cast<uint8_t*>(im) - sizeof(void*), sizeof block);
        // The header lies at block + 18 rounded down to 16.
        EXPECT_EQ(at, (block + 18) & ~uintptr_t{15});
        // reserved begins at byte 20 of the header, after five 4-byte fields, so these are bytes
        // 24 to 31. The four bytes before them are not checked.
        for (int i = 4; i < 12; ++i) EXPECT_EQ(im->reserved[i], 0) << "byte " << 20 + i;
        image_destroy(im);
    }
}

// Every pixel of every row, padding included, holds the fill colour; nothing is
// blended even when the screen blends.
TEST_F(ImageTest, FillCoversPaddingInEveryDepth) {
    // Blending is switched on before the images are created, so a fill that honoured it would
    // change the half-transparent case 0x80123456.
    current_screen->flags |= SCREEN_ALPHA;
    struct Case {
        int32_t depth;
        uint32_t colour;
        int32_t flags;
        // Written low byte first: MASK_COLOR_16, 0xF81F, appears as 1F F8, and pure red at 16
        // bits, 0xF800, as 00 F8.
        std::vector<uint8_t> pixel;  // bytes of one pixel in memory
    } cases[] = {
        {32, 0, IMAGE_NO_COLOR, {0xFF, 0x00, 0xFF, 0xFF}},
        {16, 0, IMAGE_NO_COLOR, {0x1F, 0xF8}},
        {8, 0x77, IMAGE_NO_COLOR, {0x00}},
        {0, 0xFF000000u, 0, {0x00, 0x00, 0x00, 0xFF}},
        {32, 0x80123456u, 0, {0x56, 0x34, 0x12, 0x80}},
        {16, 0xFFFF0000u, 0, {0x00, 0xF8}},
        {16, 0x0000FF00u, 0, {0xE0, 0x07}},
        {16, 0x000000FFu, 0, {0x1F, 0x00}},
        {8, 0xABCD1234u, 0, {0x34}},
    };
    for (const Case& c : cases) {
        Image im = image_create(5, 3, c.colour, c.depth, c.flags);
        ASSERT_NE(im, nullptr);
        const uint8_t* p = pixels_of(im);
        const size_t n = c.pixel.size();
        ASSERT_EQ(im->bpp, n);
        // The loop runs over height * pitch and not over the width: at depth 32 a row of 5 pixels
        // is 20 bytes in a pitch of 32. i % n stays in step across rows because the pitch is a
        // multiple of each pixel size used.
        for (size_t i = 0; i < size_t{im->height} * im->pitch; ++i)
            ASSERT_EQ(p[i], c.pixel[i % n])
                << "depth " << c.depth << " colour " << std::hex << c.colour << " byte " << i;
        image_destroy(im);
    }
}

TEST_F(ImageTest, InfoOnEachHeaderForm) {
    Image full = image_create(100, 50, 0, 32, 0);
    Image compact = image_create_compact(10, 3, 0xFFFF0000u, 16, 0);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(compact, nullptr);
    // Read as a compact header, four zero bytes give a width and a bpp of 0. image_info must
    // refuse that in the same way as a null image.
    uint32_t zero_word = 0;
    struct Case {
        Image image;
        int32_t width, height, bpp, pitch;
        uint8_t* pixels;
        int32_t size, result;
    } cases[] = {
        {full, 100, 50, 4, 400, reinterpret_cast<uint8_t*>(full) + 32, 32 + 50 * 400, 0},
        {compact, 10, 3, 2, 20, reinterpret_cast<uint8_t*>(compact) + 4, 4 + 3 * 20, 0},
        {nullptr, -1, -1, -1, -1, nullptr, -1, 1},
        {reinterpret_cast<Image>(&zero_word), -1, -1, -1, -1, nullptr, -1, 1},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0, bpp = 0, pitch = 0, size = 0;
        // The outputs start at values that differ from what a refusal writes, here a non-null
        // pointer and zeros, so -1 and nullptr prove that they were really set.
        uint8_t* px = reinterpret_cast<uint8_t*>(&w);
        // The 7 must be replaced either way: by 0 on success and by 1 on refusal.
        set_error(7);
        EXPECT_EQ(image_info(c.image, &w, &h, &bpp, &pitch, &px, &size), c.result);
        EXPECT_EQ(error_number(), c.result);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(bpp, c.bpp);
        EXPECT_EQ(pitch, c.pitch);
        EXPECT_EQ(px, c.pixels);
        EXPECT_EQ(size, c.size);

        // The 64-bit form must agree with the 32-bit one on every output, including -1 after a
        // refusal.
        int64_t w64 = 0, h64 = 0, bpp64 = 0, pitch64 = 0, size64 = 0;
        EXPECT_EQ(image_info64(c.image, &w64, &h64, &bpp64, &pitch64, &px, &size64), c.result);
        EXPECT_EQ(w64, c.width);
        EXPECT_EQ(h64, c.height);
        EXPECT_EQ(bpp64, c.bpp);
        EXPECT_EQ(pitch64, c.pitch);
        EXPECT_EQ(size64, c.size);
        EXPECT_EQ(px, c.pixels);
    }
    image_destroy(full);
    image_destroy(compact);
}

TEST_F(ImageTest, CompactHeaderAndFill) {
    Image im = image_create_compact(7, 5, 0, 8, IMAGE_NO_COLOR);
    ASSERT_NE(im, nullptr);
    CompactImageHeader h;
    std::memcpy(&h, im, sizeof h);
    EXPECT_EQ(h.width_bpp, 7 * 8 + 1);
    EXPECT_EQ(h.height, 5);
    image_destroy(im);

    // A 1-byte compact image on a 4-byte screen fills exactly its own bytes
    // (ASan catches a fill of the screen's width).
    im = image_create_compact(9, 3, 0xAB, 8, 0);
    ASSERT_NE(im, nullptr);
    const uint8_t* p = reinterpret_cast<uint8_t*>(im) + 4;
    // 27 is 9 * 3: a compact row is as long as its pixels, with no rounding to 16.
    for (int i = 0; i < 27; ++i) EXPECT_EQ(p[i], 0xAB);
    image_destroy(im);

    im = image_create_compact(3, 2, 0, 0, IMAGE_NO_COLOR);
    ASSERT_NE(im, nullptr);
    uint32_t px;
    // Pixel 5 is the last of 3 x 2. It starts 4 + 20 bytes into the block, since depth 0 took 4
    // bytes per pixel from the screen.
    std::memcpy(&px, reinterpret_cast<uint8_t*>(im) + 4 + 5 * 4, 4);
    EXPECT_EQ(px, MASK_COLOR_32);
    image_destroy(im);

    // The first two are one past what the header can hold: 8192 needs a 14th width bit and 65536 a
    // 17th height bit. Both count as bad arguments, error 1, not as a block too large.
    struct Refused {
        int32_t width, height, depth, error;
    } refused[] = {{8192, 1, 32, 1}, {1, 65536, 32, 1}, {4, 4, 24, 1}, {0, 4, 32, 1}};
    for (const Refused& r : refused) {
        set_error(0);
        EXPECT_EQ(image_create_compact(r.width, r.height, 0, r.depth, 0), nullptr);
        EXPECT_EQ(error_number(), r.error) << r.width << "x" << r.height;
    }
}

// Unlike most calls tested here, destroying null does not reset the error number to 0.
TEST_F(ImageTest, DestroyNullKeepsErrorNumber) {
    set_error(3);
    image_destroy(nullptr);
    EXPECT_EQ(error_number(), 3);
}

// Destroying the current target hands the screen back as the target, so the
// context keeps no rows of the freed block.
TEST_F(ImageTest, DestroyingTheTargetRestoresTheScreen) {
    DrawContext* ctx = get_draw_context();
    Image keep = image_create(4, 4, 0, 32, 0);
    // Creating an image also makes it the draw target, so im takes that place from keep.
    Image im = image_create(20, 10, 0, 16, 0);
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(ctx->target, im);
    image_destroy(im);
    // A null target stands for the screen. The rows, pixel size and view must all go back with it:
    // im had 2 bytes per pixel and 20x10, the screen has 4 and 64x48.
    EXPECT_EQ(ctx->target, nullptr);
    EXPECT_EQ(ctx->lines[0], current_screen->pages[0]);
    EXPECT_EQ(ctx->target_bpp, 4);
    EXPECT_EQ(ctx->view_w, 64);
    EXPECT_EQ(ctx->view_h, 48);

    // Another image that is not the target leaves the context alone.
    Image other = image_create(8, 8, 0, 32, 0);
    // other became the target when it was created, so keep is made the target first. Otherwise
    // this would repeat the case above.
    prepare_target(ctx, keep);
    image_destroy(other);
    EXPECT_EQ(ctx->target, keep);
    image_destroy(keep);
}

// im is still the target when the screen goes away, so its destruction has no screen to hand back
// and must just leave a null target. A new screen and image then have to work as usual.
TEST_F(ImageTest, DestroyingTheTargetAfterTheScreenClosed) {
    Image im = image_create(20, 10, 0, 32, 0);
    ASSERT_NE(im, nullptr);
    screen_close();
    image_destroy(im);
    EXPECT_EQ(get_draw_context()->target, nullptr);
    ASSERT_EQ(screen_res(32, 16, 32, 1, SCREEN_REQUEST_NULL, 0), 0);
    Image next = image_create(20, 10, 0xFF102030u, 32, 0);
    ASSERT_NE(next, nullptr);
    uint32_t px;
    // Reads the first pixel of the last row, so the fill must have gone through all 10 rows.
    std::memcpy(&px, pixels_of(next) + 9 * next->pitch, 4);
    EXPECT_EQ(px, 0xFF102030u);
    image_destroy(next);
}

}  // namespace
