// Loading BMP files and raw dumps into images, buffers and the screen.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bmp_test_support.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "image_test_support.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

using namespace bmptest;

using namespace imagetest;

namespace {

// Builds BMP files and raw dumps in memory, writes them to disk and loads them into images, bare
// buffers or the screen. Pixels, result codes, error numbers and palettes are then compared with
// hand-worked values, a per-pixel rule or a small model of the run-length format. The helper
// load() reuses one file name, so each call replaces the file before it. The tests also share the
// current screen: its palette is replaced when an indexed bitmap is loaded without a palette
// argument, so the order of loads within a test matters.
class BmpLoad : public ScreenFixture {
protected:
    // Writes the bytes to a file and loads it.
    int32_t load(const Bytes& file, void* dest, uint32_t* palette = nullptr) {
        std::string p = dir_.path("in.bmp");
        write_file(p, file);
        return image_load(p, dest, palette);
    }
};

// Every pixel of the image, row by row.
std::vector<uint32_t> all_pixels(Image img) {
    // Values come in the image's own depth, top row first, so an 8-bit image gives its indices and
    // the expected lists read like the picture.
    std::vector<uint32_t> out;
    for (uint32_t y = 0; y < img->height; ++y)
        for (uint32_t x = 0; x < img->width; ++x)
            out.push_back(read_pixel(img, static_cast<int32_t>(x), static_cast<int32_t>(y)));
    return out;
}

// Low byte first, as BMP fields are stored; bits above the sixteenth are dropped.
void add16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half needs no mask, because add16 cuts it to 16 bits itself.
void add32(Bytes& b, uint32_t v) {
    add16(b, v);
    add16(b, v >> 16);
}

// 5- or 6-bit channel widened to 8 bits by repeating its top bits.
uint32_t widen(uint32_t c, int n) { return (c << (8 - n)) | (c >> (2 * n - 8)); }

TEST_F(BmpLoad, SavedFourByteImageComesBackByteForByte) {
    const int32_t w = 9, h = 5;
    Image src = make(w, h, 32, 0);
    // Row 0 carries a font header; the other rows every interesting alpha.
    uint8_t* r0 = row_of(src, 0);
    r0[0] = 0, r0[1] = 32, r0[2] = 127;
    for (int i = 3; i < w * 4; ++i) r0[i] = static_cast<uint8_t>(i * 7);
    // Alpha follows x + y, so neighbours differ across and down. A load that forced alpha to 0 or
    // 0xFF would fail on several pixels of each of these rows.
    const uint8_t alphas[] = {0x00, 0x20, 0x7F, 0xFF};
    for (int32_t y = 1; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = row_of(src, y) + x * 4;
            p[0] = static_cast<uint8_t>(x * 29 + y), p[1] = static_cast<uint8_t>(y * 50 + x);
            p[2] = static_cast<uint8_t>(x ^ y * 3), p[3] = alphas[(x + y) % 4];
        }
    std::string name = dir_.path("sheet.bmp");
    ASSERT_EQ(image_save(name, src, 0, nullptr), 0);

    // The target starts in a different colour, so pixels the load leaves alone do not pass for
    // copied ones.
    Image back = make(w, h, 32, 0xFFFF00FF);
    EXPECT_EQ(image_load(name, back, nullptr), 0);
    EXPECT_EQ(error_number(), 0);
    // The comparison covers the 9 * 4 = 36 pixel bytes of a row and leaves out any padding up to
    // the pitch.
    for (int32_t y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(row_of(src, y), row_of(back, y), w * 4), 0) << "row " << y;
}

TEST_F(BmpLoad, DirectColourPixels) {
    // Each case is a 1 x 1 bitmap. Converting to 5-6-5 drops low bits: bytes FF 80 10 are blue
    // 255, green 128 and red 16, which become 31, 32 and 2, so 2 << 11 | 32 << 5 | 31 = 0x141F.
    // Going up from 5-5-5, green 1 becomes 2, so 0x4020 turns into 0x8040.
    struct Case {
        const char* what;
        uint32_t info_size, bits, compression;
        // Red, green, blue and, where there is a fourth, alpha. A 32-bit bitfield pixel without an
        // alpha mask gets alpha 0, while 16-bit and 24-bit pixels get 0xFF whatever the masks say.
        std::vector<uint32_t> masks;
        Bytes pixel;  // one stored pixel
        int32_t depth;
        // 0xAARRGGBB for depth 32 and 5-6-5 for depth 16. The 2-bit alpha is shifted up without
        // repeating its bits, so 3 gives 0xC0 and not 0xFF.
        uint32_t expected;
    } cases[] = {
        {"24 bits give alpha 0xFF", 40, 24, 0, {}, {0x01, 0x02, 0x03}, 32, 0xFF030201},
        {"24 bits to 5-6-5", 40, 24, 0, {}, {0xFF, 0x80, 0x10}, 16, 0x141F},
        {"32 bits keep alpha", 40, 32, 0, {}, {0x11, 0x22, 0x33, 0x44}, 32, 0x44332211},
        {"32 bits, alpha 0x00", 40, 32, 0, {}, {0x11, 0x22, 0x33, 0x00}, 32, 0x00332211},
        {"bitfields without alpha mask", 40, 32, 3, {0xFF0000, 0xFF00, 0xFF},
         {0x11, 0x22, 0x33, 0xFF}, 32, 0x00332211},
        {"bitfields with alpha mask", 108, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         {0x11, 0x22, 0x33, 0x44}, 32, 0x44332211},
        {"masks in a 56-byte header, red and blue swapped", 56, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0},
         {0x11, 0x22, 0x33, 0x44}, 32, 0x00112233},
        {"header masks ignored without bitfields", 124, 32, 0, {0xFF, 0xFF00, 0xFF0000, 0},
         {0x11, 0x22, 0x33, 0x44}, 32, 0x44332211},
        {"2-10-10-10: 2-bit alpha 3 gives 0xC0", 108, 32, 3,
         {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, {0xFF, 0xFF, 0xFF, 0xFF}, 32, 0xC0FFFFFF},
        {"24-bit bitfields, red and blue swapped", 40, 24, 3, {0xFF, 0xFF00, 0xFF0000},
         {0x11, 0x22, 0x33}, 32, 0xFF112233},
        {"5-5-5 white", 40, 16, 0, {}, {0xFF, 0x7F}, 32, 0xFFFFFFFF},
        {"5-5-5 black", 40, 16, 0, {}, {0x00, 0x00}, 32, 0xFF000000},
        {"5-5-5 red", 40, 16, 0, {}, {0x00, 0x7C}, 32, 0xFFFF0000},
        {"5-5-5 green 1 widens to 6 bits", 40, 16, 0, {}, {0x20, 0x40}, 16, 0x8040},
        {"5-5-5 green 31 to 6 bits", 40, 16, 0, {}, {0xE0, 0x03}, 16, 0x07E0},
        {"5-6-5 bitfields, 1 in each channel", 40, 16, 3, {0xF800, 0x7E0, 0x1F}, {0x21, 0x08}, 32,
         0xFF080408},
        {"5-6-5 into 5-6-5 unchanged", 40, 16, 3, {0xF800, 0x7E0, 0x1F}, {0x34, 0x12}, 16, 0x1234},
        {"4-4-4-4 alpha unused at 16 bits", 108, 16, 3, {0xF00, 0xF0, 0xF, 0xF000}, {0xF0, 0xF0},
         32, 0xFF00FF00},
        {"15 bits read as 16", 40, 15, 0, {}, {0xFF, 0x7F}, 32, 0xFFFFFFFF},
        {"28 bits read as 32", 40, 28, 0, {}, {0x11, 0x22, 0x33, 0x44}, 32, 0x44332211},
        {"12-byte header, 24 bits", 12, 24, 0, {}, {0x01, 0x02, 0x03}, 32, 0xFF030201},
    };
    for (const Case& c : cases) {
        Bmp b;
        b.info_size = c.info_size;
        b.bits = c.bits;
        b.compression = c.compression;
        b.masks = c.masks;
        b.width = 1;
        b.data = c.pixel;
        // Rows are stored in multiples of four bytes, so pixels of 2 or 3 bytes need padding to
        // make a complete row.
        b.data.resize(4, 0);
        Image img = make(1, 1, c.depth, 0x12345678);
        EXPECT_EQ(load(b.build(), img), 0) << c.what;
        EXPECT_EQ(read_pixel(img, 0, 0), c.expected) << c.what;
    }
}

// Rows of every width through the converters chosen per file, against the rule
// worked out pixel by pixel here.
TEST_F(BmpLoad, RowsOfEveryWidthMatchThePixelRule) {
    // The fixed seed repeats the same rows on each run, so a failing width and position can be
    // reproduced.
    std::mt19937 rng(7);
    // Narrow rows, rows that fill several vector registers, and a bitmap of
    // more rows than one read takes.
    struct Size {
        int32_t w, h;
    };
    std::vector<Size> sizes;
    // Widths 1 to 9 give each possible amount of row padding at 16 and 24 bits, and rows with odd
    // pixels left over after a vector step.
    for (int32_t w = 1; w <= 9; ++w) sizes.push_back({w, 3});
    for (int32_t w : {17, 18, 19, 33, 64, 67}) sizes.push_back({w, 2});
    sizes.push_back({301, 300});
    for (uint32_t bits : {16u, 24u, 32u}) {
        for (const Size& size : sizes) {
            const int32_t w = size.w, h = size.h;
            Bmp b;
            b.bits = bits;
            b.width = w;
            b.height = h;
            // Rounds the row up to a multiple of four: 3 pixels of 24 bits take 9 bytes and are
            // stored in 12.
            const size_t stride = (static_cast<size_t>(w) * bits / 8 + 3) & ~size_t{3};
            b.data.resize(stride * static_cast<size_t>(h));
            for (auto& v : b.data) v = static_cast<uint8_t>(rng());
            Image img = make(w, h, 32, 0);
            ASSERT_EQ(load(b.build(), img), 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // A positive height stores the bottom row first, so image row y is stored row
                    // h - 1 - y.
                    const uint8_t* s = b.data.data() + static_cast<size_t>(h - 1 - y) * stride +
                                       static_cast<size_t>(x) * bits / 8;
                    uint32_t want;
                    if (bits == 16) {
                        uint32_t v = s[0] | static_cast<uint32_t>(s[1]) << 8;
                        // Without masks a 16-bit pixel is 5-5-5 and its top bit is ignored.
                        // Repeating the top bits maps 31 to 255 and 16 to 16 << 3 | 16 >> 2 = 132.
                        want = 0xFF000000 | widen(v >> 10 & 31, 5) << 16 | widen(v >> 5 & 31, 5) << 8 |
                               widen(v & 31, 5);
                    } else {
                        // The stored bytes are already blue, green, red, so they need no
                        // reordering; the fourth byte is alpha at 32 bits and 0xFF stands in for
                        // it at 24.
                        want = s[0] | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
                               (bits == 32 ? static_cast<uint32_t>(s[3]) << 24 : 0xFF000000);
                    }
                    ASSERT_EQ(read_pixel(img, x, y), want) << bits << " bits, width " << w << " at " << x << ","
                                                   << y;
                }
        }
    }
}

// A picture large enough to take the converter that handles every 16-bit value at once.
TEST_F(BmpLoad, EverySixteenBitValue) {
    for (int32_t depth : {32, 16}) {
        Bmp b;
        b.bits = 16;
        b.compression = 3;
        b.masks = {0xF800, 0x7E0, 0x1F};
        b.width = 256;
        b.height = 256;
        // The rows are 512 bytes, a multiple of four, so the values can follow each other without
        // padding.
        for (uint32_t v = 0; v < 65536; ++v) add16(b.data, v);
        Image img = make(256, 256, depth, 0);
        ASSERT_EQ(load(b.build(), img), 0);
        for (uint32_t v = 0; v < 65536; ++v) {
            // Value v is at column v % 256 of stored row v / 256, counted from the bottom: 0x1234
            // is in column 52 of stored row 18, which is image row 237.
            const int32_t x = static_cast<int32_t>(v % 256), y = static_cast<int32_t>(255 - v / 256);
            uint32_t want = depth == 16 ? v
                                        : 0xFF000000 | widen(v >> 11, 5) << 16 |
                                              widen(v >> 5 & 63, 6) << 8 | widen(v & 31, 5);
            ASSERT_EQ(read_pixel(img, x, y), want) << "value " << v << " depth " << depth;
        }
    }
}

TEST_F(BmpLoad, LargerBitmapKeepsItsTopLeftSmallerLeavesTheRest) {
    // 4 x 3 bitmap whose pixel (x, y) is 0xFF0000yx.
    for (bool top_down : {false, true}) {
        Bmp b;
        b.bits = 32;
        b.width = 4;
        // A negative height means the top row is stored first.
        b.height = top_down ? -3 : 3;
        for (int32_t k = 0; k < 3; ++k) {
            // k counts stored rows and y picture rows, so both passes hold the same picture and
            // must load alike.
            int32_t y = top_down ? k : 2 - k;
            for (int32_t x = 0; x < 4; ++x) add32(b.data, 0xFF000000u | static_cast<uint32_t>(y << 4 | x));
        }
        // In the bottom-up file the first stored row is picture row 2, which lies below this image
        // and must be skipped rather than clipped into it.
        Image small = make(2, 2, 32, 0x11111111);
        ASSERT_EQ(load(b.build(), small), 0);
        EXPECT_EQ(all_pixels(small), (std::vector<uint32_t>{0xFF000000, 0xFF000001, 0xFF000010, 0xFF000011}))
            << (top_down ? "top-down" : "bottom-up");

        Image big = make(5, 4, 32, 0x11111111);
        ASSERT_EQ(load(b.build(), big), 0);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                // Column 4 and row 3 lie outside the bitmap and keep the colour the image started
                // with.
                uint32_t want = (x < 4 && y < 3) ? 0xFF000000u | static_cast<uint32_t>(y << 4 | x) : 0x11111111u;
                EXPECT_EQ(read_pixel(big, x, y), want) << x << "," << y;
            }
    }
}

TEST_F(BmpLoad, RejectedHeaders) {
    // A valid 1 x 1 bitmap of 24 bits, which each case below spoils in its own way.
    auto good = [] {
        Bmp b;
        b.bits = 24;
        b.width = 1;
        b.data = {1, 2, 3, 0};
        return b;
    };
    struct Case {
        const char* what;
        Bmp bmp;
    };
    std::vector<Case> cases;
    // Each change is applied to a fresh copy, so faults do not add up from case to case.
    auto add = [&](const char* what, auto change) {
        Bmp b = good();
        change(b);
        cases.push_back({what, b});
    };
    // The bit depth is set to match the compression, which leaves the negative height as the
    // reason for the refusal.
    add("negative height with RLE8", [](Bmp& b) { b.height = -1, b.compression = 1, b.bits = 8; });
    add("negative height with RLE4", [](Bmp& b) { b.height = -1, b.compression = 2, b.bits = 4; });
    add("width 0", [](Bmp& b) { b.width = 0; });
    add("negative width", [](Bmp& b) { b.width = -4; });
    add("height 0", [](Bmp& b) { b.height = 0; });
    add("2 planes", [](Bmp& b) { b.planes = 2; });
    add("BX", [](Bmp& b) { b.magic = "BX"; });
    add("info header of 52 bytes", [](Bmp& b) { b.info_size = 52; });
    add("info header of 64 bytes", [](Bmp& b) { b.info_size = 64; });
    add("compression 4", [](Bmp& b) { b.compression = 4; });
    add("0 bits", [](Bmp& b) { b.bits = 0; });
    add("33 bits", [](Bmp& b) { b.bits = 33; });
    add("64 bits", [](Bmp& b) { b.bits = 64; });
    // Depths 3 and 6 are refused, whereas the odd depths 15 and 28 elsewhere in these tests are
    // read as 16 and 32.
    add("3 bits", [](Bmp& b) { b.bits = 3; });
    add("6 bits", [](Bmp& b) { b.bits = 6; });
    add("RLE8 with 24 bits", [](Bmp& b) { b.compression = 1; });
    add("RLE4 with 8 bits", [](Bmp& b) { b.compression = 2, b.bits = 8; });
    // With its pixel bytes gone the file ends right after the headers, where the masks would have
    // to be.
    add("bitfields whose masks are missing", [](Bmp& b) { b.compression = 3, b.data.clear(); });
    add("data offset past the end", [](Bmp& b) { b.data_offset = 1000; });
    add("12-byte header with 0 width", [](Bmp& b) { b.info_size = 12, b.width = 0; });
    for (const Case& c : cases) {
        Image img = make(1, 1, 32, 0x12345678);
        // Starting from a nonzero error number shows that a refused header resets it to 0: the
        // result reports the bad format, the error number does not.
        set_error(5);
        EXPECT_EQ(load(c.bmp.build(), img), 3) << c.what;
        EXPECT_EQ(error_number(), 0) << c.what;
        EXPECT_EQ(read_pixel(img, 0, 0), 0x12345678u) << c.what;
    }
    // Headers cut short anywhere.
    Bytes whole = good().build();
    // The two headers take 14 + 40 = 54 bytes, so each shorter length cuts one of them. Length 0
    // is left out because an empty file also sets the error number.
    for (size_t n = 1; n < 54; ++n) {
        Image img = make(1, 1, 32, 0x12345678);
        EXPECT_EQ(load(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)), img), 3) << n << " bytes";
        EXPECT_EQ(read_pixel(img, 0, 0), 0x12345678u) << n << " bytes";
    }
}

TEST_F(BmpLoad, ResultCodesAndErrorNumbers) {
    Image img = make(1, 1, 32, 0);
    struct Case {
        const char* what;
        Bytes file;  // empty with exists false: no file
        bool exists;
        // The two differ for a bad file: an unknown first byte gives 3 in both, while a lone 'B'
        // is taken for a BMP cut short and gives result 3 with error number 0.
        int32_t result, error;
    } cases[] = {
        {"missing file", {}, false, 2, 2},
        {"empty file", {}, true, 3, 3},
        {"unknown first byte", {'X', 'Y', 'Z'}, true, 3, 3},
        {"raw dump with its size cut", {0xFE, 1, 0}, true, 3, 3},
        {"B alone", {'B'}, true, 3, 0},
    };
    for (const Case& c : cases) {
        // The position in the array makes the names c0 to c4, so the missing file cannot be found
        // under a name an earlier case wrote.
        std::string p = dir_.path(std::string("c") + std::to_string(&c - cases));
        if (c.exists) write_file(p, c.file);
        // 9 is no expected outcome, so an error number left unset would be noticed.
        set_error(9);
        EXPECT_EQ(image_load(p, img, nullptr), c.result) << c.what;
        EXPECT_EQ(error_number(), c.error) << c.what;
    }

    // More than 8 bits into one byte per pixel: refused before any pixel changes.
    Bmp b;
    b.bits = 24;
    b.data = {1, 2, 3, 0};
    // The initial index 7 must survive, as the refusal comes before any pixel is stored.
    Image indexed = make(1, 1, 8, 7);
    set_error(9);
    EXPECT_EQ(load(b.build(), indexed), 1);
    EXPECT_EQ(error_number(), 0);
    EXPECT_EQ(read_pixel(indexed, 0, 0), 7u);

    // Without a screen: no file is needed for the screen, and a BMP cannot be read.
    std::string p = dir_.path("one.bmp");
    write_file(p, b.build());
    Bytes buffer(64, 0xAA);
    screen_close();
    set_error(9);
    // This file does not exist either, yet the result is 1 and not 2: the missing screen is
    // noticed before the missing file.
    EXPECT_EQ(image_load(dir_.path("none.bmp"), nullptr, nullptr), 1);
    EXPECT_EQ(error_number(), 1);
    set_error(9);
    EXPECT_EQ(image_load(p, buffer.data(), nullptr), 1);
    EXPECT_EQ(error_number(), 0);
    EXPECT_EQ(buffer, Bytes(64, 0xAA));
}

TEST_F(BmpLoad, IndexedColoursWithAndWithoutACallerPalette) {
    Bmp b;
    b.bits = 8;
    b.width = 3;
    b.colours.assign(256, 0);
    // File colours are 0xRRGGBB, while the screen palette holds 0x00BBGGRR, so 0xFF8040 appears
    // there as 0x004080FF.
    b.colours[0] = 0x000000, b.colours[1] = 0xFF8040, b.colours[2] = 0x0C0804, b.colours[255] = 0xFFFFFF;
    b.data = {1, 2, 255, 0};
    uint32_t* screen = current_screen->palette;
    screen[1] = 0x00332211;  // 0x00BBGGRR
    screen[2] = 0x00665544;

    // With a palette argument: the caller gets 6-bit colours, pixels take the screen's.
    std::vector<uint32_t> mine(256, 0xDEADBEEF);
    Image img = make(3, 1, 32, 0);
    ASSERT_EQ(load(b.build(), img, mine.data()), 0);
    // Each channel loses two bits and blue goes on top: 0xFF8040 becomes 0x10203F.
    EXPECT_EQ(mine[1], (0x40u >> 2) << 16 | (0x80u >> 2) << 8 | (0xFFu >> 2));
    EXPECT_EQ(mine[2], 0x010203u);
    EXPECT_EQ(mine[255], 0x3F3F3Fu);
    // Index 1 takes its colour from the screen entry 0x00332211, whose red is 0x11, and not from
    // the file's 0xFF8040.
    EXPECT_EQ(read_pixel(img, 0, 0), 0xFF112233u);
    EXPECT_EQ(read_pixel(img, 1, 0), 0xFF445566u);
    // This has to be checked before the next load, which does replace the screen palette.
    EXPECT_EQ(screen[1], 0x00332211u);

    // Without: the file's colours replace the screen palette and colour the pixels.
    ASSERT_EQ(load(b.build(), img), 0);
    EXPECT_EQ(screen[1], 0x004080FFu);
    EXPECT_EQ(read_pixel(img, 0, 0), 0xFFFF8040u);
    EXPECT_EQ(read_pixel(img, 1, 0), 0xFF0C0804u);
    EXPECT_EQ(read_pixel(img, 2, 0), 0xFFFFFFFFu);

    // Into 5-6-5 and into indices.
    Image wide = make(3, 1, 16, 0);
    ASSERT_EQ(load(b.build(), wide), 0);
    // 31 << 11 | 32 << 5 | 8 = 0xFC08.
    EXPECT_EQ(read_pixel(wide, 0, 0), (0xFFu >> 3) << 11 | (0x80u >> 2) << 5 | (0x40u >> 3));
    Image idx = make(3, 1, 8, 0);
    ASSERT_EQ(load(b.build(), idx), 0);
    // An 8-bit image takes the indices themselves; no colour is looked up.
    EXPECT_EQ(all_pixels(idx), (std::vector<uint32_t>{1, 2, 255}));
}

TEST_F(BmpLoad, PackedIndicesAndTheirRowPadding) {
    struct Case {
        uint32_t bits, info_size;
        int32_t width;
        // The leftmost pixel is in the highest bits: at 2 bits 0x1B is 00 01 10 11, giving 0, 1,
        // 2, 3, and the fifth pixel is the top of the next byte. Two bytes of padding then bring
        // the row to four.
        Bytes rows;  // bottom row first
        std::vector<uint32_t> top, bottom;
    } cases[] = {
        {1, 40, 10, {0x80, 0x40, 0, 0, 0xAA, 0xC0, 0, 0}, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {2, 40, 5, {0x1B, 0xC0, 0, 0, 0xE4, 0x40, 0, 0}, {3, 2, 1, 0, 1}, {0, 1, 2, 3, 3}},
        {4, 40, 3, {0x12, 0x30, 0, 0, 0xFE, 0xD0, 0, 0}, {15, 14, 13}, {1, 2, 3}},
        {4, 12, 3, {0x12, 0x30, 0, 0, 0xFE, 0xD0, 0, 0}, {15, 14, 13}, {1, 2, 3}},
        // The last row's padding is not in the file.
        {4, 40, 3, {0x12, 0x30, 0, 0, 0xFE, 0xD0}, {15, 14, 13}, {1, 2, 3}},
        {1, 12, 1, {0x80, 0, 0, 0, 0x00}, {0}, {1}},
    };
    for (const Case& c : cases) {
        Bmp b;
        b.bits = c.bits;
        b.info_size = c.info_size;
        b.width = c.width;
        b.height = 2;
        for (uint32_t i = 0; i < (1u << c.bits); ++i) b.colours.push_back(i * 0x010101);
        b.data = c.rows;
        // 99 is above the largest index a 4-bit pixel can hold, so a pixel that was not written
        // stands out.
        Image img = make(c.width, 2, 8, 99);
        ASSERT_EQ(load(b.build(), img), 0) << c.bits << " bits";
        // all_pixels lists the top row first, the reverse of the order in the file.
        std::vector<uint32_t> want = c.top;
        want.insert(want.end(), c.bottom.begin(), c.bottom.end());
        EXPECT_EQ(all_pixels(img), want) << c.bits << " bits, header " << c.info_size;
    }
}

// Packed 4-bit rows wide enough for the vectorised converters, into the
// direct-colour depths: each pixel takes its file colour.
TEST_F(BmpLoad, WidePackedRowsIntoDirectColour) {
    std::mt19937 rng(11);
    for (int32_t depth : {32, 16}) {
        for (int32_t w : {16, 37, 64}) {
            const int32_t h = 3;
            Bmp b;
            b.bits = 4;
            b.width = w;
            b.height = h;
            // Colours are cut to 24 bits so that the alpha added in the comparison does not mix
            // with random high bits.
            for (uint32_t i = 0; i < 16; ++i) b.colours.push_back(static_cast<uint32_t>(rng()) & 0xFFFFFF);
            // Two pixels share a byte, and an odd last pixel takes a whole one: 37 pixels need 19
            // bytes, stored in 20.
            const size_t stride = ((static_cast<size_t>(w) + 1) / 2 + 3) & ~size_t{3};
            b.data.resize(stride * h);
            for (auto& v : b.data) v = static_cast<uint8_t>(rng());
            Image img = make(w, h, depth, 0);
            ASSERT_EQ(load(b.build(), img), 0);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t byte = b.data[static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) / 2];
                    // Even columns are in the high nibble, odd ones in the low nibble.
                    const uint32_t index = x % 2 ? byte & 15u : byte >> 4;
                    const uint32_t argb = 0xFF000000u | b.colours[index];
                    ASSERT_EQ(read_pixel(img, x, y), depth == 32 ? argb : argb_to_565(argb))
                        << "depth " << depth << " width " << w << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(BmpLoad, ShortColourTableAndShortRows) {
    // 8 bits, two colours stored: the rest of the 256 entries would lie past the
    // end of the file and become black, and the load goes on.
    Bmp b;
    b.bits = 8;
    b.width = 2;
    b.colours = {0x102030, 0x405060};
    b.data = {1, 0, 0, 0};
    Image img = make(2, 1, 32, 0);
    uint32_t* screen = current_screen->palette;
    // These entries are made nonzero first, so the zeros expected below prove that the load wrote
    // them.
    screen[3] = screen[255] = 0x123456;
    ASSERT_EQ(load(b.build(), img), 0);
    EXPECT_EQ(screen[0], 0x302010u);
    // The four pixel bytes 1, 0, 0, 0 stand where entry 2 would be and read as blue 1, hence
    // 0x010000. The same bytes still serve as pixels 1 and 0.
    EXPECT_EQ(screen[2], 0x010000u);  // the pixel bytes, read as an entry
    EXPECT_EQ(screen[3], 0u);
    EXPECT_EQ(screen[255], 0u);
    EXPECT_EQ(read_pixel(img, 0, 0), 0xFF405060u);
    EXPECT_EQ(read_pixel(img, 1, 0), 0xFF102030u);
    std::vector<uint32_t> mine(256, 0xDEADBEEF);
    ASSERT_EQ(load(b.build(), img, mine.data()), 0);
    // 0x102030 has the 6-bit channels 4, 8 and 12, giving 0x0C0804 with blue on top.
    EXPECT_EQ(mine[0], (0x30u >> 2) << 16 | (0x20u >> 2) << 8 | (0x10u >> 2));
    EXPECT_EQ(mine[3], 0u);
    EXPECT_EQ(mine[255], 0u);

    // Rows cut short: the stored rows before the cut stay, the result is 3.
    Bmp t;
    t.bits = 32;
    t.width = 2;
    t.height = 3;
    for (uint32_t v = 1; v <= 6; ++v) add32(t.data, 0xFF000000 | v);
    Bytes whole = t.build();
    // Each row takes 8 bytes and the top one is stored last, so 3 of its bytes remain. None of
    // that row is expected in the image.
    whole.resize(whole.size() - 5);  // the top row is incomplete
    Image part = make(2, 3, 32, 0x11111111);
    EXPECT_EQ(load(whole, part), 3);
    EXPECT_EQ(all_pixels(part),
              (std::vector<uint32_t>{0x11111111, 0x11111111, 0xFF000003, 0xFF000004, 0xFF000001, 0xFF000002}));
}

// bmp_read_layout tells from the headers alone how much data a load reads in
// full: a file cut to exactly that loads, one byte less does not.
TEST_F(BmpLoad, LayoutNamesTheBytesALoadNeeds) {
    struct Case {
        const char* what;
        uint32_t info_size, bits, compression;
        int32_t width, height;
        int64_t data_offset;  // -1: where the data lies
        uint64_t want_offset, want_bytes;
    } cases[] = {
        {"24 bits, rows padded to 12", 40, 24, 0, 3, 2, -1, 54, 24},
        {"32 bits top-down", 40, 32, 0, 2, -3, -1, 54, 24},
        {"1 bit, the last row without padding", 40, 1, 0, 9, 3, -1, 54 + 8, 4 + 4 + 2},
        {"4 bits, 12-byte header", 12, 4, 0, 5, 2, -1, 26 + 48, 4 + 3},
        {"8 bits, offset 0 means after the table", 40, 8, 0, 4, 2, 0, 54 + 1024, 8},
        {"bit fields after a 40-byte header", 40, 16, 3, 3, 2, -1, 66, 16},
        {"RLE8: an end-of-bitmap mark", 40, 8, 1, 300, 200, -1, 54 + 1024, 2},
    };
    const std::string path = dir_.path("layout.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bmp b;
        b.info_size = c.info_size;
        b.bits = c.bits;
        b.compression = c.compression;
        b.width = c.width;
        b.height = c.height;
        b.data_offset = c.data_offset;
        if (c.compression == 3) b.masks = {0xF800, 0x7E0, 0x1F};
        if (c.bits <= 8) b.colours.assign(size_t{1} << c.bits, 0x808080);
        b.data.assign(c.compression == 1 ? 2 : 4096, 0);
        if (c.compression == 1) b.data = {0, 1};
        Bytes file = b.build();
        write_file(path, file);
        BmpLayout layout;
        ASSERT_EQ(bmp_read_layout(path, &layout), 0);
        EXPECT_EQ(error_number(), 0);
        EXPECT_EQ(layout.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(layout.height, static_cast<uint32_t>(c.height < 0 ? -c.height : c.height));
        EXPECT_EQ(layout.top_down, c.height < 0);
        EXPECT_EQ(layout.bits, c.bits);
        EXPECT_EQ(layout.compression, c.compression);
        EXPECT_EQ(layout.data_offset, c.want_offset);
        EXPECT_EQ(layout.data_bytes, c.want_bytes);
        EXPECT_EQ(layout.file_bytes, file.size());

        const int32_t h = c.height < 0 ? -c.height : c.height;
        file.resize(static_cast<size_t>(c.want_offset + c.want_bytes));
        Image whole = make(c.width, h, 32, 0);
        EXPECT_EQ(load(file, whole), 0);
        file.pop_back();
        EXPECT_EQ(load(file, whole), 3);
    }

    // What image_load refuses from its headers, bmp_read_layout refuses too.
    Bmp odd;
    odd.bits = 5;
    write_file(path, odd.build());
    BmpLayout layout;
    EXPECT_EQ(bmp_read_layout(path, &layout), 3);
    EXPECT_EQ(error_number(), 3);
    Bmp rle4_of_8;
    rle4_of_8.bits = 8;
    rle4_of_8.compression = 2;
    write_file(path, rle4_of_8.build());
    EXPECT_EQ(bmp_read_layout(path, &layout), 3);
    write_file(path, Bytes{'B', 'M', 0, 0});
    EXPECT_EQ(bmp_read_layout(path, &layout), 3);
    EXPECT_EQ(bmp_read_layout(dir_.path("missing.bmp"), &layout), 2);
    EXPECT_EQ(error_number(), 2);
}

// Run-length data for an 8 x 4 bitmap and what it gives; '.' keeps the colour.
TEST_F(BmpLoad, RunLengthBitmaps) {
    struct Case {
        const char* what;
        uint32_t bits;
        int32_t width, height;
        // A count and a value make a run. After a zero byte, 0 ends the line, 1 ends the bitmap, 2
        // moves by the next two bytes, and 3 or more copies that many literal pixels, padded to an
        // even number of bytes. In the delta case one pixel puts x at 1, the move 2, 1 leads to
        // column 3 one line up, and the 2 is stored there.
        Bytes data;
        const char* expected;  // rows top first, one char per pixel: hex index or '.'
        // Data that stops inside a code gives 3. Leaving the bitmap by a move, or finishing the
        // last line without an end code, still gives 0.
        int32_t result;
    } cases[] = {
        {"RLE8 runs, end of line and end of bitmap", 8, 4, 2,
         {3, 5, 0, 0, 2, 7, 1, 9, 0, 0, 0, 1}, "779." "555.", 0},
        {"RLE8 absolute run with its pad byte", 8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 4, 0, 1}, "1234", 0},
        {"RLE8 delta", 8, 4, 3, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, "...." "...2" "1...", 0},
        {"RLE8 run past the width is clipped", 8, 3, 1, {9, 6, 0, 1}, "666", 0},
        {"RLE8 delta out of the bitmap ends it", 8, 2, 2, {1, 3, 0, 2, 0, 9, 1, 4}, ".." "3.", 0},
        {"RLE8 without end of bitmap after the last line", 8, 2, 1, {2, 5, 0, 0}, "55", 0},
        {"RLE8 cut short", 8, 2, 2, {2, 5, 0, 0, 1}, ".." "55", 3},
        {"RLE8 absolute run cut short", 8, 4, 1, {0, 4, 1, 2}, "....", 3},
        {"RLE4 alternating run", 4, 5, 1, {5, 0xAB, 0, 1}, "ABABA", 0},
        {"RLE4 absolute run of 5 with padding", 4, 6, 1, {0, 5, 0x12, 0x34, 0x50, 0, 1, 0xCC, 0, 1},
         "12345C", 0},
        {"RLE4 absolute run of 3 without padding", 4, 4, 1, {0, 3, 0x12, 0x30, 1, 0xF0, 0, 1}, "123F", 0},
        {"RLE4 long runs on a narrow bitmap", 4, 1, 2, {255, 0x12, 0, 0, 255, 0x34, 0, 1}, "3" "1", 0},
    };
    for (const Case& c : cases) {
        Bmp b;
        b.bits = c.bits;
        b.compression = c.bits == 8 ? 1 : 2;
        b.width = c.width;
        b.height = c.height;
        b.colours.assign(1u << c.bits, 0);
        b.data = c.data;
        // 0xEE marks untouched pixels; it is larger than any index used in the cases.
        Image img = make(c.width, c.height, 8, 0xEE);
        EXPECT_EQ(load(b.build(), img), c.result) << c.what;
        std::string got;
        for (uint32_t v : all_pixels(img)) got += v == 0xEE ? '.' : "0123456789ABCDEF"[v & 15];
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// Random run-length streams (runs and absolute runs of every length, moves,
// early line ends) into images of each depth, against a per-pixel model of the
// format: each pixel is what the model's index gives through the same palette
// (read from a plain bitmap of the indices 0..255), or keeps its colour.
TEST_F(BmpLoad, RunLengthStreamsMatchAModel) {
    std::mt19937 rng(7);
    // Both bounds are included, so pick(3, 255) can return either end.
    auto pick = [&rng](uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(rng() % (hi - lo + 1)); };
    std::vector<uint32_t> colours(256);
    // The low byte advances by 7, which comes back to the same value only after 256 steps, so no
    // two of these colours are equal.
    for (uint32_t i = 0; i < 256; ++i) colours[i] = (i * 0x010307u + 0x102030u) & 0xFFFFFF;
    for (uint32_t bits : {8u, 4u})
        for (int32_t depth : {8, 16, 32}) {
            // What each index becomes in an image of this depth.
            Bmp lookup;
            lookup.bits = 8;
            lookup.width = 256;
            lookup.colours = colours;
            for (uint32_t i = 0; i < 256; ++i) lookup.data.push_back(static_cast<uint8_t>(i));
            // This row turns an index into the stored value for the depth, so the model can work
            // in plain indices.
            Image table = make(256, 1, depth, 0);
            ASSERT_EQ(load(lookup.build(), table), 0);
            for (int trial = 0; trial < 40; ++trial) {
                const int32_t w = static_cast<int32_t>(pick(1, 300)), h = static_cast<int32_t>(pick(1, 5));
                std::vector<int> model(static_cast<size_t>(w * h), -1);  // top row first; -1 keeps
                // Writes outside the bitmap are dropped, so a run past the right edge is clipped
                // and does not wrap to the next line. Stream lines count from the bottom, hence h
                // - 1 - y.
                auto set = [&](uint32_t x, uint32_t y, uint32_t index) {
                    if (x < static_cast<uint32_t>(w) && y < static_cast<uint32_t>(h))
                        model[static_cast<size_t>((h - 1 - static_cast<int32_t>(y)) * w) + x] = static_cast<int>(index);
                };
                Bytes data;
                uint32_t x = 0, y = 0;
                // A run does not advance y; it grows through moves and line ends alone, so x may
                // go far past the width in between.
                while (y < static_cast<uint32_t>(h)) {
                    // Out of 20 draws on average 9 are runs, 7 absolute runs, 1 a move and 3 line
                    // ends.
                    const uint32_t op = pick(0, 19);
                    if (op < 9) {  // a run
                        const uint32_t n = op < 6 ? pick(1, 40) : pick(1, 255), v = pick(0, 255);
                        data.insert(data.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(v)});
                        for (uint32_t i = 0; i < n; ++i)
                            set(x + i, y, bits == 8 ? v : (i & 1) ? (v & 15) : (v >> 4));
                        x += n;
                    } else if (op < 16) {  // an absolute run
                        // The count starts at 3, because 0, 1 and 2 after a zero byte are the line
                        // end, bitmap end and move codes.
                        const uint32_t n = op < 14 ? pick(3, 40) : pick(3, 255);
                        const uint32_t bytes = bits == 8 ? n : (n + 1) / 2;
                        data.insert(data.end(), {0, static_cast<uint8_t>(n)});
                        std::vector<uint8_t> in(bytes);
                        for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
                        data.insert(data.end(), in.begin(), in.end());
                        // Absolute data fills an even number of bytes: 5 pixels at 4 bits take 3
                        // bytes and one pad byte.
                        if (bytes & 1) data.push_back(0);
                        for (uint32_t i = 0; i < n; ++i)
                            set(x + i, y, bits == 8 ? in[i] : (i & 1) ? (in[i / 2] & 15) : (in[i / 2] >> 4));
                        x += n;
                    } else if (op < 17) {  // a move
                        // Moving up at most one line keeps y from passing h, so the stream leaves
                        // the bitmap by no more than its upper edge.
                        const uint32_t dx = pick(0, 30), dy = pick(0, 1);
                        data.insert(data.end(), {0, 2, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy)});
                        x += dx, y += dy;
                    } else {  // end of line
                        data.insert(data.end(), {0, 0});
                        x = 0, ++y;
                    }
                }
                data.insert(data.end(), {0, 1});
                Bmp b;
                b.bits = bits;
                b.compression = bits == 8 ? 1 : 2;
                b.width = w;
                b.height = h;
                b.colours.assign(colours.begin(), colours.begin() + (1 << bits));
                b.data = data;
                Image img = make(w, h, depth, 0xFFDEADBE);
                // The starting colour is read back, since the value stored at 8 or 16 bits is not
                // the 32-bit one passed in.
                const uint32_t keep = read_pixel(img, 0, 0);
                ASSERT_EQ(load(b.build(), img), 0);
                const std::vector<uint32_t> got = all_pixels(img);
                for (size_t i = 0; i < got.size(); ++i) {
                    // A negative model entry was reached by no run, so that pixel must still have
                    // its starting value.
                    const uint32_t want = model[i] < 0 ? keep : read_pixel(table, model[i], 0);
                    ASSERT_EQ(got[i], want) << "RLE" << bits << " into " << depth << " bits, " << w << " x "
                                            << h << ", pixel " << i;
                }
            }
        }
}

TEST_F(BmpLoad, RunLengthIntoASmallerImageStaysInside) {
    // 300 x 300 RLE8 of long runs and deltas into a 3 x 2 image: only its pixels change.
    Bmp b;
    b.bits = 8;
    b.compression = 1;
    b.width = 300;
    b.height = 300;
    b.colours.assign(256, 0);
    for (int y = 0; y < 300; ++y) {
        // Two runs of 255 and 45 fill the 300 columns, and the line end follows.
        b.data.insert(b.data.end(), {255, static_cast<uint8_t>(y), 45, static_cast<uint8_t>(y), 0, 0});
    }
    // The last move starts above the final line and goes 255 further both ways, far outside bitmap
    // and image.
    b.data.insert(b.data.end(), {0, 2, 255, 255, 0, 1});
    Image img = make(3, 2, 8, 0xEE);
    ASSERT_EQ(load(b.build(), img), 0);
    // The image shows the top of the bitmap, which is the last two lines of the stream: 299 and
    // 298 cut to a byte are 43 and 42.
    EXPECT_EQ(all_pixels(img), (std::vector<uint32_t>{43, 43, 43, 42, 42, 42}));
}

TEST_F(BmpLoad, ScreenDestination) {
    Bmp b;
    b.bits = 32;
    b.width = 80;  // wider and taller than the 64 x 48 screen
    b.height = 50;
    for (int32_t k = 0; k < 50; ++k)
        for (int32_t x = 0; x < 80; ++x) add32(b.data, 0xFF000000u | static_cast<uint32_t>((49 - k) << 8 | x));
    // The marks are cleared first, so the ones found afterwards come from the load.
    std::memset(current_screen->dirty_lines, 0, static_cast<size_t>(current_screen->height));
    ASSERT_EQ(load(b.build(), nullptr), 0);
    const uint8_t* page = current_screen->pages[0];
    // The four corners of the screen show that the bitmap's top left part was kept and its surplus
    // columns and rows were cut off.
    for (int32_t y : {0, 47})
        for (int32_t x : {0, 63}) {
            uint32_t v;
            std::memcpy(&v, page + y * current_screen->pitch + x * 4, 4);
            EXPECT_EQ(v, 0xFF000000u | static_cast<uint32_t>(y << 8 | x)) << x << "," << y;
        }
    for (int32_t y = 0; y < current_screen->height; ++y) EXPECT_EQ(current_screen->dirty_lines[y], 1) << y;
    // A count of zero shows that the load leaves no screen lock held.
    EXPECT_EQ(current_screen->lock_depth, 0);
}

TEST_F(BmpLoad, BuffersThatAreNotYetImages) {
    Bmp b;
    b.bits = 24;
    b.width = 3;
    b.height = 2;
    b.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    // A full header of the screen's depth, pitch rounded to 16.
    std::vector<uint8_t> full(32 + 2 * 16 + 8, 0xAA);
    std::fill(full.begin(), full.begin() + 4, 0);  // not an image yet
    ASSERT_EQ(load(b.build(), full.data()), 0);
    Image img = reinterpret_cast<Image>(full.data());
    EXPECT_EQ(img->type, 7u);
    EXPECT_EQ(img->bpp, 4u);
    EXPECT_EQ(img->width, 3u);
    EXPECT_EQ(img->height, 2u);
    // 3 pixels of 4 bytes make 12, rounded up to 16.
    EXPECT_EQ(img->pitch, 16u);
    // The top row is the second stored one, so its first pixel is made of bytes 10, 11 and 12.
    EXPECT_EQ(read_pixel(img, 0, 0), 0xFF0C0B0Au);
    EXPECT_EQ(read_pixel(img, 2, 1), 0xFF090807u);
    EXPECT_EQ(full[32 + 12], 0xAA);  // the row padding is not written
    EXPECT_EQ(full[32 + 32], 0xAA);  // nor anything after the rows

    // A compact header: width * 8 + bpp, height, rows unpadded.
    std::vector<uint8_t> compact(4 + 2 * 12 + 4, 0xAA);
    std::fill(compact.begin(), compact.begin() + 4, 0);
    // Reads the file that load() wrote just above, so no other load may come between them.
    ASSERT_EQ(image_load_compact(dir_.path("in.bmp"), compact.data(), nullptr), 0);
    EXPECT_EQ(compact[0] | compact[1] << 8, 3 * 8 + 4);
    EXPECT_EQ(compact[2] | compact[3] << 8, 2);
    EXPECT_EQ(get32(compact, 4), 0xFF0C0B0Au);
    // The second row starts right after the 12 bytes of the first, where a full header's layout
    // would leave 4 bytes of padding.
    EXPECT_EQ(get32(compact, 4 + 12), 0xFF030201u);
    EXPECT_EQ(get32(compact, 4 + 24), 0xAAAAAAAAu);

    // An existing compact image of 2 bytes per pixel, narrower than the bitmap.
    std::vector<uint8_t> two(4 + 2 * 2 * 2 + 4, 0xAA);
    // This header says 2 pixels of 2 bytes (2 * 8 + 2 = 18) and 2 rows. It decides depth and size
    // here, not the screen or the bitmap.
    two[0] = 2 * 8 + 2, two[1] = 0, two[2] = 2, two[3] = 0;
    ASSERT_EQ(load(b.build(), two.data()), 0);
    EXPECT_EQ(two[4] | two[5] << 8, (0x0Cu >> 3) << 11 | (0x0Bu >> 2) << 5 | (0x0Au >> 3));
    // Offset 10 is 4 header bytes, one row of 4 and one pixel of 2: column 1 of the bottom row,
    // from bytes 4, 5 and 6.
    EXPECT_EQ(two[10] | two[11] << 8, (0x06u >> 3) << 11 | (0x05u >> 2) << 5 | (0x04u >> 3));
    EXPECT_EQ(get32(two, 12), 0xAAAAAAAAu);
}

TEST_F(BmpLoad, SizesNoBufferCanHoldAreRefusedOrBounded) {
    auto huge = [](int32_t width, int32_t height, uint32_t bits) {
        Bmp b;
        b.bits = bits;
        b.width = width;
        b.height = height;
        // 64 bytes are far less than these sizes call for, so each load runs out of data.
        b.data.assign(64, 0x42);
        return b;
    };
    // A bitmap of the widest or tallest kind into a small image: the rows the
    // file cannot hold give 3; nothing is written outside the image.
    struct Case {
        int32_t width, height;
        uint32_t bits;
        // Top-down files bring the top rows first, so those two cases do colour the corner: 0x4242
        // has red 16, green 18 and blue 2, which widen to 84, 94 and 10 in hexadecimal. In the
        // tall bottom-up file the stored rows belong far below the image. INT32_MIN has no
        // positive 32-bit counterpart, so its row count needs a wider type.
        uint32_t top_left;
    } cases[] = {
        {INT32_MAX, 1, 32, 0x11111111},  {INT32_MAX, 1, 24, 0x11111111},
        {INT32_MAX, 1, 1, 0x11111111},   {1, INT32_MAX, 32, 0x11111111},
        {1, INT32_MIN, 32, 0x42424242},  {16, -INT32_MAX, 16, 0xFF849410},
        {INT32_MAX, INT32_MAX, 8, 0x11111111},
    };
    for (const Case& c : cases) {
        Image img = make(4, 4, 32, 0x11111111);
        EXPECT_EQ(load(huge(c.width, c.height, c.bits).build(), img), 3) << c.width << "x" << c.height;
        EXPECT_EQ(read_pixel(img, 0, 0), c.top_left) << c.width << "x" << c.height;
        // No case has data for this pixel: either the bitmap is one column wide or the 64 bytes
        // end before the fourth row.
        EXPECT_EQ(read_pixel(img, 3, 3), 0x11111111u) << c.width << "x" << c.height;
    }
    // A buffer that would need a header of more than 32-bit pitch is left alone.
    Bytes buffer(64, 0xAA);
    std::fill(buffer.begin(), buffer.begin() + 4, 0);  // not an image yet
    Bytes before = buffer;
    EXPECT_EQ(load(huge(INT32_MAX, 1, 32).build(), buffer.data()), 3);
    EXPECT_EQ(buffer, before);
}

TEST_F(BmpLoad, RawDumps) {
    Image src = make(5, 3, 32, 0);
    // Writing straight through from row 0 also fills the padding between rows, which a dump has to
    // carry over unchanged.
    for (int32_t i = 0; i < 3 * 32; ++i) row_of(src, 0)[i] = static_cast<uint8_t>(i * 3 + 1);
    const size_t size = 32 + 3 * 32;
    const uint8_t* head = reinterpret_cast<const uint8_t*>(src);

    // Current form into a buffer: the dumped bytes exactly, header included.
    Bytes dump = {0xFE};
    // The marker 0xFE is followed by a 32-bit size, here 32 header bytes and 3 rows of 32.
    add32(dump, size);
    dump.insert(dump.end(), head, head + size);
    std::vector<uint8_t> buffer(size + 8, 0xAA);
    set_error(9);
    EXPECT_EQ(load(dump, buffer.data()), 0);
    EXPECT_EQ(error_number(), 0);
    EXPECT_EQ(std::memcmp(buffer.data(), head, size), 0);
    EXPECT_EQ(buffer[size], 0xAA);

    // Legacy form.
    Bytes legacy = {0xFD, 9, 9, 9, 9};
    // After 0xFD and four bytes that are passed over comes a 16-bit size. It says 6, so the
    // seventh data byte must not arrive.
    add16(legacy, 6);
    legacy.insert(legacy.end(), {1, 2, 3, 4, 5, 6, 7});
    std::vector<uint8_t> small(8, 0xAA);
    EXPECT_EQ(load(legacy, small.data()), 0);
    EXPECT_EQ(small, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xAA, 0xAA}));

    // A file shorter than its size: what is there arrives, result 0.
    Bytes cut(dump.begin(), dump.begin() + 5 + 40);
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    EXPECT_EQ(load(cut, buffer.data()), 0);
    EXPECT_EQ(std::memcmp(buffer.data(), head, 40), 0);
    EXPECT_EQ(buffer[40], 0xAA);

    // A dump larger than a full-header image fills that image and no more: a
    // 2 x 2 image of 4 bytes per pixel holds 32 + 2 * 16 bytes.
    std::vector<uint8_t> block(100, 0xAA);
    Image dest = reinterpret_cast<Image>(block.data());
    *dest = ImageHeader{7, 4, 2, 2, 16, {}};
    Bytes big = {0xFE};
    add32(big, 1000);
    // The dump overwrites the header as well. The first byte keeps the type at 7, but the size
    // fields turn into 0x5A bytes, so a limit worked out from them after the copy would be far too
    // large.
    for (int i = 0; i < 1000; ++i) big.push_back(static_cast<uint8_t>(i == 0 ? 7 : 0x5A));
    EXPECT_EQ(load(big, dest), 0);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[63], 0x5A);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 64, block.end()), std::vector<uint8_t>(36, 0xAA));
}

// A compact image receives no more than its header and rows either.
TEST_F(BmpLoad, RawDumpIntoACompactImageStaysInside) {
    struct Case {
        uint16_t width, height, bpp;
        // The size the file claims, which may be far from the number of bytes that follow it: the
        // second case claims about four billion and holds 6.
        uint32_t size_field;
        size_t data_bytes;
    };
    const Case cases[] = {
        {3, 3, 1, 5000, 5000},
        {1, 1, 1, 0xFE05FEFFu, 6},
        {4, 2, 2, 64, 64},
        {2, 3, 4, 100, 100},
    };
    for (const Case& c : cases) {
        // Header plus unpadded rows: the 3 x 3 image of one byte per pixel takes 4 + 9 = 13 bytes.
        const size_t own = 4 + size_t{c.width} * c.height * c.bpp;
        // Room past the image for everything the file holds, so a fault shows
        // as changed canary bytes rather than as a heap overflow.
        const size_t canary = 6000;
        std::vector<uint8_t> block(own + canary, 0xAA);
        CompactImageHeader h{static_cast<uint16_t>(c.width * 8 + c.bpp), c.height};
        std::memcpy(block.data(), &h, sizeof h);
        Bytes dump = {0xFE};
        add32(dump, c.size_field);
        for (size_t i = 0; i < c.data_bytes; ++i) dump.push_back(static_cast<uint8_t>(i + 1));
        EXPECT_EQ(load(dump, block.data()), 0);
        // The image's own header is overwritten too, since the dump's bytes start there.
        for (size_t i = 0; i < own; ++i) ASSERT_EQ(block[i], static_cast<uint8_t>(i + 1)) << i;
        EXPECT_EQ(std::vector<uint8_t>(block.begin() + static_cast<ptrdiff_t>(own), block.end()),
                  std::vector<uint8_t>(canary, 0xAA))
            << c.width << "x" << c.height << "x" << c.bpp;
    }
}

TEST_F(BmpLoad, RawDumpOfAnIndexedScreen) {
    // The screen must have one byte per pixel for this dump, so the current one is closed and an 8
    // x 2 screen opened.
    screen_close();
    ASSERT_EQ(screen_res(8, 2, 8, 1, SCREEN_REQUEST_NULL, 0), 0);
    Bytes dump = {0xFE};
    add32(dump, 16);
    for (int i = 0; i < 16; ++i) dump.push_back(static_cast<uint8_t>(i + 100));
    // The palette follows the pixels as red, green and blue of 6 bits each; entry 5 is 5, 1, 63.
    for (int i = 0; i < 256; ++i) dump.insert(dump.end(), {static_cast<uint8_t>(i & 63), 1, 63});
    std::memset(current_screen->dirty_lines, 0, static_cast<size_t>(current_screen->height));
    ASSERT_EQ(load(dump, nullptr), 0);
    EXPECT_EQ(current_screen->pages[0][0], 100);
    EXPECT_EQ(current_screen->pages[0][15], 115);
    EXPECT_EQ(current_screen->dirty_lines[1], 1);
    // Channels are multiplied by 4 for the screen: 63, 1 and 5 become FC, 04 and 14, with blue on
    // top.
    EXPECT_EQ(current_screen->palette[5], 0xFC0414u);
    EXPECT_EQ(current_screen->lock_depth, 0);

    std::vector<uint32_t> mine(256, 0);
    ASSERT_EQ(load(dump, nullptr, mine.data()), 0);
    // The caller's palette keeps the 6-bit values as stored, in the same channel order.
    EXPECT_EQ(mine[5], 0x3F0105u);
    EXPECT_EQ(current_screen->palette[5], 0xFC0414u);
}

TEST_F(BmpLoad, NameIsCutTo259Characters) {
    // A path of exactly 259 characters, whose components stay short; the
    // loop leaves room for a file name of a few characters after the last
    // folder, however long the temporary folder's own path is.
    std::string base = dir_.dir().string();
    // With a base below 200 characters the subtraction for the file name cannot wrap: at least 13
    // characters are left for it before the extension.
    ASSERT_LT(base.size(), 200u);
    std::string path = base;
    while (path.size() + 1 + 100 + 16 < 259) {
        // Each step adds exactly 100 characters, a slash and 99 letters, which keeps each
        // component short.
        path += "/" + std::string(100 - 1, 'd');
        std::filesystem::create_directory(path);
    }
    path += "/";
    // The 4 is the length of ".bmp", so the letters fill the path up to 259.
    path += std::string(259 - path.size() - 4, 'f') + ".bmp";
    ASSERT_EQ(path.size(), 259u);
    Bmp b;
    b.data = {1, 2, 3, 0};
    write_file(path, b.build());
    Image img = make(1, 1, 32, 0);
    // With the 8 added letters the name has 267 characters and no file of that name was written;
    // the load can succeed by cutting it to 259.
    EXPECT_EQ(image_load(path + "trailing", img, nullptr), 0);
    EXPECT_EQ(read_pixel(img, 0, 0), 0xFF030201u);
}

}  // namespace
