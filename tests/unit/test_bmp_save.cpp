// Saving images, buffers and the screen as BMP files and raw dumps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_test_support.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "image_test_support.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

using namespace bmptest;

using namespace imagetest;

namespace {

using BmpSave = ScreenFixture;

// Joins two bytes with the low one first, so 0x20 0x00 reads as 32. The shift binds tighter than
// the OR, and both at and at + 1 must lie inside b.
uint16_t get16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The 54-byte header every bitmap gets, built from its fields.
Bytes expected_header(int32_t w, int32_t h, uint32_t bits, uint32_t row_length) {
    Bytes b(54, 0);
    // An 8-bit bitmap puts a colour table of 256 entries of 4 bytes between header and pixels, so
    // pixels start at 54 + 1024 = 1078.
    uint32_t offset = bits == 8 ? 1078 : 54;
    b[0] = 'B', b[1] = 'M';
    // row_length has to include the row padding already: three 24-bit pixels are passed as 12, not
    // 9, or both this file size and the pixel data size at offset 34 come out short.
    put32(b, 2, offset + row_length * static_cast<uint32_t>(h));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(w));
    put32(b, 22, static_cast<uint32_t>(h));
    put16(b, 26, 1);
    put16(b, 28, bits);
    put32(b, 34, row_length * static_cast<uint32_t>(h));
    put32(b, 38, 2834);
    put32(b, 42, 2834);
    // Only indexed bitmaps state their colour counts; for other depths these fields keep the zero
    // from the initial fill.
    if (bits == 8) put32(b, 46, 256), put32(b, 50, 256);
    return b;
}

TEST_F(BmpSave, FourByteImageExactBytes) {
    const int32_t w = 97, h = 17;
    Image img = make(w, h, 32, 0);
    const uint8_t alphas[] = {0x00, 0x20, 0x7F, 0xFF};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The alpha index steps by 3 modulo 4, so any four neighbouring pixels in a row carry
            // all four alpha values, and a save that dropped or forced the fourth byte would show
            // up.
            uint8_t* p = row_of(img, y) + x * 4;
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y), p[3] = alphas[(x * 3 + y) % 4];
        }
    std::string name = dir_.path("sheet.bmp");
    // Seeding a nonzero error first makes the later check for 0 meaningful: a successful save has
    // to clear the old number, not just leave it alone.
    set_error(9);
    ASSERT_EQ(image_save(name, img, 0, nullptr), 0);
    EXPECT_EQ(error_number(), 0);
    Bytes file = read_file(name);
    ASSERT_EQ(file.size(), 54u + 4 * w * h);
    Bytes want = expected_header(w, h, 32, 4 * w);
    // Bitmap rows run from the bottom up. Only 4 * w = 388 bytes are taken from each row, so
    // padding in the image's own rows stays out. The index must be signed for the loop to end at
    // -1.
    for (int32_t y = h - 1; y >= 0; --y) want.insert(want.end(), row_of(img, y), row_of(img, y) + 4 * w);
    EXPECT_EQ(file, want);
    EXPECT_EQ(get32(file, 10), 54u);
    EXPECT_EQ(get16(file, 28), 32);
    EXPECT_EQ(get32(file, 34), 4u * 97 * 17);
    // The last 388 bytes of the file are the image's top row, checked here without going through
    // the expected buffer.
    EXPECT_EQ(std::memcmp(file.data() + file.size() - 388, row_of(img, 0), 388), 0);
}

TEST_F(BmpSave, TwoBytePixelsBecome24Bits) {
    Image img = make(3, 2, 16, 0);
    // Full and empty channels must become exactly 0xFF and 0x00, so widening has to repeat the
    // high bits in the low ones rather than only shift.
    const uint16_t top[] = {0xFFFF, 0xF81F, 0x07E0};
    const uint16_t bottom[] = {0x0000, 0x0821, 0x1234};
    std::memcpy(row_of(img, 0), top, 6);
    std::memcpy(row_of(img, 1), bottom, 6);
    std::string name = dir_.path("wide.BMP");
    ASSERT_EQ(image_save(name, img, 0, nullptr), 0);
    // Three pixels of 3 bytes make 9, rounded up to a multiple of four: 12. In 0x1234 blue is 20,
    // green 17 and red 2, which widen to 0xA5, 0x45 and 0x10, stored blue first.
    Bytes want = expected_header(3, 2, 24, 12);
    // Bottom row first; each row 9 bytes and 3 of padding.
    Bytes rows = {0x00, 0x00, 0x00, 0x08, 0x04, 0x08, 0xA5, 0x45, 0x10, 0, 0, 0,
                  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0, 0, 0};
    want.insert(want.end(), rows.begin(), rows.end());
    EXPECT_EQ(read_file(name), want);

    // Widened and narrowed again, the 5-6-5 values come back exactly.
    Image back = make(3, 2, 16, 0);
    ASSERT_EQ(image_load(name, back, nullptr), 0);
    EXPECT_EQ(std::memcmp(row_of(back, 0), top, 6), 0);
    EXPECT_EQ(std::memcmp(row_of(back, 1), bottom, 6), 0);
}

TEST_F(BmpSave, OneBytePixelsWithTheirPaddingAndColourTable) {
    Image img = make(5, 2, 8, 0);
    // Row padding of the image itself goes into the bitmap's row padding.
    for (int32_t y = 0; y < 2; ++y)
        for (uint32_t i = 0; i < img->pitch; ++i) row_of(img, y)[i] = static_cast<uint8_t>(static_cast<uint32_t>(y) * 16 + i);
    uint32_t* screen = current_screen->palette;
    for (int i = 0; i < 256; ++i) screen[i] = 0x00010203u * (i & 3);

    std::string name = dir_.path("indexed.bmp");
    ASSERT_EQ(image_save(name, img, 0, nullptr), 0);
    Bytes file = read_file(name);
    Bytes want = expected_header(5, 2, 8, 8);
    for (int i = 0; i < 256; ++i) {
        uint32_t v = 0x00010203u * (i & 3);
        // With no palette argument the screen's palette supplies the table, its highest colour
        // byte written first and without scaling: 0x00010203 becomes 01 02 03 00.
        want.insert(want.end(), {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                 static_cast<uint8_t>(v), 0});
    }
    for (int32_t y : {1, 0}) want.insert(want.end(), row_of(img, y), row_of(img, y) + 8);
    EXPECT_EQ(file, want);

    // A palette argument: 6-bit channels times 4; blue 63 reads FC 00 00 00.
    std::vector<uint32_t> mine(256, 0);
    mine[0] = 63u << 16;
    // Traced through the scaling, 0x3F, 0x02 and 0x01 become 0xFC, 0x08 and 0x04, followed by a
    // zero byte.
    mine[1] = 0x3F0201;
    ASSERT_EQ(image_save(name, img, 0, mine.data()), 0);
    file = read_file(name);
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 62), (Bytes{0xFC, 0, 0, 0, 0xFC, 0x08, 0x04, 0}));

    // Indices come back, ANDed with the colour mask, into one byte per pixel.
    Image back = make(5, 2, 8, 0);
    ASSERT_EQ(image_load(name, back, nullptr), 0);
    for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(row_of(back, y), row_of(img, y), 5), 0);
}

TEST_F(BmpSave, ExtensionChoosesBitmapOrRawDump) {
    Image img = make(2, 1, 32, 0x11223344);
    // Both directories must exist before the loop, because a save does not create them. They also
    // show that a dot in a directory name has no say in the choice: dir.bmp/noext is still a raw
    // dump.
    std::filesystem::create_directory(dir_.path("dir.bmp"));
    std::filesystem::create_directory(dir_.path("dir.x"));
    struct Case {
        const char* name;
        bool bitmap;
    } cases[] = {
        {"a.bmp", true},  {"a.BMP", true},      {"a.Bmp", true},    {"a.b.bmp", true},
        {"a.png", false}, {"a.bmp.bak", false}, {"noext", false},   {"a.bm", false},
        {"a.bmpx", false}, {"dir.bmp/noext", false}, {"dir.x/a.bMp", true},
    };
    for (const Case& c : cases) {
        std::string name = dir_.path(c.name);
        // Size 0 with an image: a bitmap ignores it, a raw dump refuses it.
        set_error(9);
        int32_t result = image_save(name, img, 0, nullptr);
        Bytes file = read_file(name);
        if (c.bitmap) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(file.size(), 54u + 8) << c.name;
        } else {
            EXPECT_EQ(result, 1) << c.name;
            EXPECT_EQ(error_number(), 1) << c.name;
            // A refused dump has already created its file, so existence is checked apart from the
            // size.
            EXPECT_TRUE(std::filesystem::exists(name)) << c.name;
            EXPECT_EQ(file.size(), 0u) << c.name;
        }
    }
}

TEST_F(BmpSave, RawDumps) {
    Image img = make(3, 2, 32, 0x01020304);
    const uint8_t* head = reinterpret_cast<const uint8_t*>(img);
    // A row of three 4-byte pixels takes 12 bytes but occupies 16, so header and two rows total 64
    // bytes.
    const uint32_t own = 32 + 2 * 16;
    std::string name = dir_.path("image.raw");
    // The second size, 20, ends inside the 32-byte header, showing that a dump copies raw bytes
    // from the start of the image and may stop anywhere.
    for (uint32_t size : {own, 20u}) {
        ASSERT_EQ(image_save(name, img, size, nullptr), 0);
        // A dump starts with the byte 0xFE and a 4-byte size, low byte first, so its data begins
        // at offset 5.
        Bytes want = {0xFE};
        append32(want, size);
        want.insert(want.end(), head, head + size);
        EXPECT_EQ(read_file(name), want);
    }
    // Loaded back into a buffer, the dump reproduces the image, header included.
    ASSERT_EQ(image_save(name, img, own, nullptr), 0);
    std::vector<uint8_t> buffer(own, 0);
    ASSERT_EQ(image_load(name, buffer.data(), nullptr), 0);
    EXPECT_EQ(std::memcmp(buffer.data(), head, own), 0);

    // More than the image holds is refused and leaves the file empty.
    set_error(9);
    EXPECT_EQ(image_save(name, img, own + 1, nullptr), 1);
    EXPECT_EQ(error_number(), 1);
    EXPECT_EQ(read_file(name).size(), 0u);

    // A buffer that is not an image: exactly the bytes asked for.
    uint8_t bytes[6] = {9, 8, 7, 6, 5, 4};
    ASSERT_EQ(image_save(name, bytes, 6, nullptr), 0);
    EXPECT_EQ(read_file(name), (Bytes{0xFE, 6, 0, 0, 0, 9, 8, 7, 6, 5, 4}));
}

TEST_F(BmpSave, ScreenAsBitmapAndAsDump) {
    uint8_t* page = current_screen->pages[0];
    for (int32_t i = 0; i < current_screen->pitch * current_screen->height; ++i)
        page[i] = static_cast<uint8_t>(i * 13);
    std::string name = dir_.path("screen.bmp");
    ASSERT_EQ(image_save(name, nullptr, 0, nullptr), 0);
    Bytes file = read_file(name);
    ASSERT_EQ(file.size(), 54u + 64 * 48 * 4);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), expected_header(64, 48, 32, 256));
    EXPECT_EQ(std::memcmp(file.data() + 54, page + 47 * 256, 256), 0);
    EXPECT_EQ(std::memcmp(file.data() + file.size() - 256, page, 256), 0);

    // A dump gives at most one page, and no palette for a 32-bit screen.
    std::string raw = dir_.path("screen.dat");
    ASSERT_EQ(image_save(raw, nullptr, 1u << 30, nullptr), 0);
    file = read_file(raw);
    ASSERT_EQ(file.size(), 5u + 64 * 48 * 4);
    // The size field keeps the requested 1 << 30 although only 12288 bytes of pixels follow, so a
    // reader cannot take that field as the length of the data.
    EXPECT_EQ(get32(file, 1), 1u << 30);
    EXPECT_EQ(std::memcmp(file.data() + 5, page, 64 * 48 * 4), 0);
    // Any lock taken on the screen while saving must be released by the time the call returns.
    EXPECT_EQ(current_screen->lock_depth, 0);
}

TEST_F(BmpSave, IndexedScreenDumpCarriesThePalette) {
    // The fixture's 32-bit screen has no palette to dump, so it is replaced by an indexed one
    // whose page is just 4 * 2 = 8 bytes.
    screen_close();
    ASSERT_EQ(screen_res(4, 2, 8, 1, SCREEN_REQUEST_NULL, 0), 0);
    for (int i = 0; i < 8; ++i) current_screen->pages[0][i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 256; ++i) current_screen->palette[i] = 0x00FC0804u + static_cast<uint32_t>(i);
    std::string name = dir_.path("screen.dat");
    ASSERT_EQ(image_save(name, nullptr, 8, nullptr), 0);
    Bytes file = read_file(name);
    ASSERT_EQ(file.size(), 5u + 8 + 256 * 3);
    EXPECT_EQ(Bytes(file.begin() + 5, file.begin() + 13), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Screen palette entries are reduced to 6 bits per channel and written lowest byte first:
    // 0x00FC0804 gives 04 >> 2 = 1, 08 >> 2 = 2 and FC >> 2 = 3F.
    EXPECT_EQ(Bytes(file.begin() + 13, file.begin() + 16), (Bytes{0x01, 0x02, 0x3F}));
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 19), (Bytes{0x01, 0x02, 0x3F}));  // 0x05 >> 2
    EXPECT_EQ(Bytes(file.begin() + 25, file.begin() + 28), (Bytes{0x02, 0x02, 0x3F}));  // 0x08 >> 2

    // With a palette argument its entries go out as given; loaded back they return.
    std::vector<uint32_t> mine(256);
    // These channels are already 6-bit values and must not be shifted again: entry 5 is 0x0507,
    // and a second shift would lose the 7.
    for (size_t i = 0; i < 256; ++i) mine[i] = static_cast<uint32_t>(i & 63) << 8 | 7;
    ASSERT_EQ(image_save(name, nullptr, 8, mine.data()), 0);
    std::vector<uint32_t> got(256, 0);
    // Clearing the page first proves that the 8 found in the last pixel came from the file.
    std::memset(current_screen->pages[0], 0, 8);
    ASSERT_EQ(image_load(name, nullptr, got.data()), 0);
    EXPECT_EQ(got, mine);
    EXPECT_EQ(current_screen->pages[0][7], 8);

    // Size 0: no pixels, only the palette; it loads as a palette alone.
    ASSERT_EQ(image_save(name, nullptr, 0, nullptr), 0);
    EXPECT_EQ(read_file(name).size(), 5u + 256 * 3);
}

TEST_F(BmpSave, RefusedSources) {
    std::vector<uint8_t> block(64, 0);
    ImageHeader* h = reinterpret_cast<ImageHeader*>(block.data());
    struct Case {
        const char* what;
        // Each header breaks one rule while the rest stays plausible: a single pixel of 3 or 8
        // bytes fits the pitch of 16, whereas five pixels of 4 bytes need 20.
        ImageHeader header;
    } cases[] = {
        {"width 0", {7, 4, 0, 1, 16, {}}},
        {"height 0", {7, 4, 1, 0, 16, {}}},
        {"width beyond 31 bits", {7, 4, 0x80000000u, 1, 16, {}}},
        {"3 bytes per pixel", {7, 3, 1, 1, 16, {}}},
        {"8 bytes per pixel", {7, 8, 1, 1, 16, {}}},
        {"rows wider than their pitch", {7, 4, 5, 1, 16, {}}},
    };
    std::string name = dir_.path("bad.bmp");
    for (const Case& c : cases) {
        *h = c.header;
        set_error(9);
        // A bitmap ignores the size argument, so the 0 here cannot be the reason for the refusal.
        EXPECT_EQ(image_save(name, h, 0, nullptr), 1) << c.what;
        EXPECT_EQ(error_number(), 1) << c.what;
        EXPECT_TRUE(std::filesystem::exists(name)) << c.what;
        EXPECT_EQ(read_file(name).size(), 0u) << c.what;
    }

    // A compact header: 2 x 1 pixels of 4 bytes, rows unpadded.
    std::vector<uint8_t> compact = {2 * 8 + 4, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(image_save(name, compact.data(), 0, nullptr), 0);
    Bytes file = read_file(name);
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // Without a screen: the screen, a compact header of depth 0 and an indexed
    // source without a palette cannot be saved; an indexed one with a palette can.
    Image indexed = make(2, 1, 8, 5);
    screen_close();
    // The word 2 * 8 leaves the low three bits zero, so the header itself gives no pixel size.
    std::vector<uint8_t> depth0 = {2 * 8, 0, 1, 0, 1, 2};
    std::vector<uint32_t> mine(256, 0);
    EXPECT_EQ(image_save(name, nullptr, 0, nullptr), 1);
    EXPECT_EQ(image_save(dir_.path("s.dat"), nullptr, 16, nullptr), 1);
    EXPECT_EQ(image_save(name, depth0.data(), 0, nullptr), 1);
    EXPECT_EQ(image_save(name, indexed, 0, nullptr), 1);
    EXPECT_EQ(image_save(name, indexed, 0, mine.data()), 0);
    // Two one-byte indices are padded to a row of 4, after the header and colour table.
    EXPECT_EQ(read_file(name).size(), 1078u + 4);
}

TEST_F(BmpSave, FileThatCannotBeCreated) {
    Image img = make(1, 1, 32, 0);
    std::string name = dir_.path("missing-dir/x.bmp");
    set_error(9);
    // Failing to create the file returns 2, distinct from the 1 given when the file was created
    // but its source refused.
    EXPECT_EQ(image_save(name, img, 0, nullptr), 2);
    EXPECT_EQ(error_number(), 2);
    EXPECT_FALSE(std::filesystem::exists(name));
}

// Pixels of the caller's own rows, written with no screen open: the same file
// as image_save of an image holding them, whatever the name, and the error
// number left alone.
TEST_F(BmpSave, CallersPixelsWithoutAScreen) {
    const int32_t w = 13, h = 5;
    Image img = make(w, h, 32, 0);
    const size_t pitch = 4 * w + 12;  // rows with room to spare after them
    std::vector<uint8_t> rows(pitch * static_cast<size_t>(h), 0xEE);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < 4 * w; ++x)
            rows[static_cast<size_t>(y) * pitch + static_cast<size_t>(x)] = row_of(img, y)[x] =
                static_cast<uint8_t>(x * 7 + y);
    const std::string by_image = dir_.path("image.bmp");
    ASSERT_EQ(image_save(by_image, img, 0, nullptr), 0);
    screen_close();
    set_error(9);
    const std::string by_rows = dir_.path("rows.out");
    ASSERT_EQ(bmp_save_pixels(by_rows, w, h, rows.data(), pitch), 0);
    EXPECT_EQ(read_file(by_rows), read_file(by_image));
    EXPECT_EQ(bmp_save_pixels(dir_.path("x.bmp"), w, h, rows.data(), 4 * w - 1), 1);  // rows overlap
    EXPECT_EQ(bmp_save_pixels(dir_.path("x.bmp"), 0, h, rows.data(), pitch), 1);
    EXPECT_EQ(bmp_save_pixels(dir_.path("missing-dir/x.bmp"), w, h, rows.data(), pitch), 2);
    EXPECT_EQ(error_number(), 9);
    EXPECT_FALSE(std::filesystem::exists(dir_.path("x.bmp")));
    ASSERT_EQ(screen_res(64, 48, 32, 1, SCREEN_REQUEST_NULL, 0), 0);  // for the fixture's images
}

}  // namespace
