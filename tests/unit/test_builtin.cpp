// Built-in fonts and palettes: the packed block, the unpacker on good and bad
// blocks, the glyphs and palette colours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/builtin/builtin.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs 12-bit codes two per three bytes; an odd count is padded with a zero code.
Bytes pack_codes(std::vector<uint32_t> codes) {
    // The zero code that fills an odd count sits after every listed code. In the odd lists here
    // the last listed code is END, so the unpacker stops before it gets to the filler.
    if (codes.size() % 2) codes.push_back(0);
    Bytes out;
    for (size_t i = 0; i < codes.size(); i += 2) {
        uint32_t a = codes[i], b = codes[i + 1];
        // The first code gives its low eight bits here, its top four go to the low half of the
        // second byte, and the second code fills the rest. For a = 256 (0x100) and b = 258 (0x102)
        // the three bytes are 0x00, 0x21, 0x10.
        out.push_back(uint8_t(a & 0xFF));
        out.push_back(uint8_t((a >> 8) | ((b & 0x0F) << 4)));
        out.push_back(uint8_t(b >> 4));
    }
    return out;
}

// What one call of the unpacker left behind. written is the count exactly as reported, while bytes
// holds at most capacity bytes, so a count that is too large still shows up in written.
struct Unpacked {
    int32_t result;
    size_t written;
    Bytes bytes;
};

// Block and output both in exactly-sized heap buffers, so that the sanitizer
// build catches a read or write one byte outside either.
Unpacked unpack(const Bytes& block, size_t capacity) {
    Bytes in(block);
    Bytes out(capacity);
    // A start value above every capacity used in these tests, the largest being BUILTIN_DATA_SIZE
    // at 10742. If the unpacker returned without setting the count, the checks on written would
    // fail.
    size_t written = 12345;
    // An empty vector may give a non-null data pointer, so null is passed explicitly. The empty
    // block and the zero capacity case therefore check that a null pointer with size 0 is
    // accepted.
    int32_t result = lzw_unpack(in.empty() ? nullptr : in.data(), in.size(),
                                out.empty() ? nullptr : out.data(), capacity, &written);
    // The smaller of the two is taken so that an oversized count cannot make resize append zero
    // bytes that the unpacker did not write.
    out.resize(std::min(written, capacity));
    return {result, written, out};
}

Bytes packed_block() { return Bytes(builtin_packed, builtin_packed + builtin_packed_size); }

Bytes str(const char* s) { return Bytes(s, s + std::strlen(s)); }

constexpr uint32_t END = LZW_END_CODE;

TEST(BuiltinUnpack, StoredBlockGivesExactlyTheDataSize) {
    // The stored block has to fill the area to the last byte, because the final palette ends
    // exactly at BUILTIN_DATA_SIZE. A shorter result would leave part of that palette unset.
    Unpacked u = unpack(packed_block(), BUILTIN_DATA_SIZE);
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.written, BUILTIN_DATA_SIZE);

    // One byte less room fails without writing past it.
    Unpacked short_room = unpack(packed_block(), BUILTIN_DATA_SIZE - 1);
    EXPECT_EQ(short_room.result, -1);
    EXPECT_LE(short_room.written, BUILTIN_DATA_SIZE - 1);
}

// Trace of 'A', 'B', 256, 258: 'B' adds 256 = "AB", and 256 writes "AB" and adds 257 = "BA". Code
// 258 is then the next free one, so it means "AB" plus its first byte, "ABA". Together that is
// "ABABABA", seven bytes, which is why capacity 7 must still succeed.
TEST(BuiltinUnpack, GoodBlocks) {
    struct Case {
        const char* name;
        Bytes block;
        size_t capacity;
        Bytes expected;
    } cases[] = {
        {"end code only", pack_codes({END}), 16, {}},
        {"single bytes", pack_codes({'H', 'i', '!', END}), 16, str("Hi!")},
        // 256 is read while it is the next free code: previous string + its first byte.
        {"code not yet defined", pack_codes({'A', 256, END}), 16, str("AAA")},
        {"defined then undefined", pack_codes({'A', 'B', 256, 258, END}), 16, str("ABABABA")},
        {"exactly fills capacity", pack_codes({'A', 'B', 256, 258, END}), 7, str("ABABABA")},
        {"bytes after the end code", [] {
             Bytes b = pack_codes({'o', 'k', END, 'x'});
             b.push_back(0x55);
             return b;
         }(), 16, str("ok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unpacked u = unpack(c.block, c.capacity);
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.written, c.expected.size());
        EXPECT_EQ(u.bytes, c.expected);
    }
}

TEST(BuiltinUnpack, FullDictionaryStaysAsItIs) {
    // 1, then 3839 codes of 2: entry 256 = "\1\2", 257..4094 = "\2\2", and the
    // dictionary is full. 4094 and 256 still decode; nothing more is added.
    std::vector<uint32_t> codes{1};
    // The first code adds no entry, and each later one adds one. 4095 - 256 = 3839 codes thus fill
    // entries 256 to 4094 and leave none free.
    codes.insert(codes.end(), 4095 - 256, 2);
    codes.insert(codes.end(), {4094, 256, END});
    // One byte for the code 1, 3839 bytes for the codes of 2, then two bytes each for 4094 and
    // 256, which makes 3844. Using this as the capacity also proves that nothing extra is written.
    const size_t expected_size = 1 + (4095 - 256) + 2 + 2;
    Unpacked u = unpack(pack_codes(codes), expected_size);
    // These two stop the test on failure, since the lines below index the first byte and the last
    // four, which would be out of range in a short result.
    ASSERT_EQ(u.result, 0);
    ASSERT_EQ(u.written, expected_size);
    EXPECT_EQ(u.bytes[0], 1);
    EXPECT_EQ(Bytes(u.bytes.end() - 4, u.bytes.end()), (Bytes{2, 2, 1, 2}));
}

// Each block breaks one rule. After 'A', 'B' only 256 is defined and 257 is the next free code, so
// 258 is one too far. Codes 'a', END fill three bytes, and without the last one END has only its
// low four bits. 'A', 'B', 256 needs four bytes and gets three, while 'A', 256 needs three and
// gets two.
TEST(BuiltinUnpack, CorruptBlocksFail) {
    Bytes block = packed_block();
    struct Case {
        const char* name;
        Bytes block;
        size_t capacity;
    } cases[] = {
        {"empty block", {}, 16},
        {"real block cut in half", Bytes(block.begin(), block.begin() + block.size() / 2), BUILTIN_DATA_SIZE},
        {"real block without its last triple", Bytes(block.begin(), block.end() - 3), BUILTIN_DATA_SIZE},
        {"no end code", pack_codes({'a', 'b'}), 16},
        {"end code in a partial triple", [] {
             Bytes b = pack_codes({'a', END});
             b.pop_back();
             return b;
         }(), 16},
        {"first code not a byte", pack_codes({256, END}), 16},
        {"code beyond the next free code", pack_codes({'A', 'B', 258, END}), 16},
        {"code far beyond the dictionary", pack_codes({'A', 4094, END}), 16},
        {"no room for the first byte", pack_codes({'A', END}), 0},
        {"single bytes past capacity", pack_codes({'a', 'b', 'c', END}), 2},
        {"dictionary string past capacity", pack_codes({'A', 'B', 256, END}), 3},
        {"undefined-code string past capacity", pack_codes({'A', 256, END}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unpacked u = unpack(c.block, c.capacity);
        EXPECT_EQ(u.result, -1);
        // A failed call may have written a prefix, so its length is not fixed here. It only has to
        // stay within the room given.
        EXPECT_LE(u.written, c.capacity);
    }
}

// Other tests in this process unpack too, in whatever order they run. The count must be 1
// regardless, so the test does not depend on being first.
TEST(BuiltinData, UnpacksOncePerProcess) {
    unpack_builtin_data();
    unpack_builtin_data();
    EXPECT_EQ(builtin_unpack_count(), 1);

    // The area the records point into holds what the block unpacks to.
    Unpacked u = unpack(packed_block(), BUILTIN_DATA_SIZE);
    ASSERT_EQ(u.result, 0);
    // The first font starts the area, so its glyph pointer serves as the address of the whole
    // area, fonts and palettes together.
    EXPECT_EQ(0, std::memcmp(builtin_fonts[0].glyphs, u.bytes.data(), BUILTIN_DATA_SIZE));
}

TEST(BuiltinData, FontRecordsAndTellingRows) {
    unpack_builtin_data();
    const int heights[3] = {8, 14, 16};
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(builtin_fonts[f].width, 8);
        EXPECT_EQ(builtin_fonts[f].height, heights[f]);
    }
    // The fonts follow one another in the area.
    EXPECT_EQ(builtin_fonts[1].glyphs, builtin_fonts[0].glyphs + 2048);
    EXPECT_EQ(builtin_fonts[2].glyphs, builtin_fonts[1].glyphs + 3584);

    struct Case {
        int font;
        int code;
        Bytes rows;
    } cases[] = {
        {0, 65, {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00}},
        {0, 1, {0x7E, 0x81, 0xA5, 0x81, 0xBD, 0x99, 0x81, 0x7E}},
        {1, 65, {0x00, 0x00, 0x08, 0x1C, 0x36, 0x63, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x00, 0x00, 0x00}},
        {2, 65, {0x00, 0x00, 0x08, 0x1C, 0x36, 0x63, 0x63, 0x7F, 0x63, 0x63, 0x63, 0x63, 0x00, 0x00, 0x00, 0x00}},
        // "L" shows the mirroring: its stem is the leftmost pixel, bit 0.
        {0, 'L', {0x0F, 0x06, 0x06, 0x06, 0x46, 0x66, 0x7F, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "font " << c.font << " code " << c.code);
        const BuiltinFont& font = builtin_fonts[c.font];
        // A glyph is 8 pixels wide and so has one byte per row, which makes its size equal to the
        // font height. Code 65 in the 14-row font starts at 65 * 14 = 910.
        const uint8_t* g = font.glyphs + c.code * font.height;
        EXPECT_EQ(Bytes(g, g + font.height), c.rows);
    }
    for (int f = 0; f < 3; ++f) {
        const BuiltinFont& font = builtin_fonts[f];
        auto glyph = [&](int code) {
            const uint8_t* g = font.glyphs + code * font.height;
            return Bytes(g, g + font.height);
        };
        SCOPED_TRACE(testing::Message() << "font " << f);
        // Glyph 219 is the solid block and sets every pixel. Together with the blank glyphs 0, 32
        // and 255 it checks both ends of the code range, so a glyph offset that is off by one row
        // shows up.
        EXPECT_EQ(glyph(219), Bytes(static_cast<size_t>(font.height), 0xFF));
        for (int code : {0, 32, 255})
            EXPECT_EQ(glyph(code), Bytes(static_cast<size_t>(font.height), 0x00)) << code;
    }
}

TEST(BuiltinData, Palettes) {
    unpack_builtin_data();
    const int32_t counts[4] = {2, 16, 64, 256};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(builtin_palettes[p].count, counts[p]);
    // The palettes follow the fonts, back to back, up to the end of the area.
    EXPECT_EQ(builtin_palettes[0].rgb, builtin_fonts[2].glyphs + 4096);
    // Three bytes per colour give steps of 6, 48 and 192 bytes between the starts of the four
    // palettes.
    for (int p = 1; p < 4; ++p)
        EXPECT_EQ(builtin_palettes[p].rgb, builtin_palettes[p - 1].rgb + 3 * counts[p - 1]);
    // The sum closes here: 9728 bytes of fonts, 246 for the first three palettes and 768 for the
    // last make 10742.
    EXPECT_EQ(builtin_palettes[3].rgb + 768, builtin_fonts[0].glyphs + BUILTIN_DATA_SIZE);

    struct Case {
        int palette;
        int index;
        Bytes rgb;
    } cases[] = {
        {0, 0, {0x00, 0x00, 0x00}},  {0, 1, {0xFF, 0xFF, 0xFF}},
        {1, 0, {0x00, 0x00, 0x00}},  {1, 1, {0x00, 0x00, 0xAA}},  {1, 4, {0xAA, 0x00, 0x00}},
        {1, 6, {0xAA, 0x55, 0x00}},  {1, 7, {0xAA, 0xAA, 0xAA}},  {1, 8, {0x55, 0x55, 0x55}},
        {1, 14, {0xFF, 0xFF, 0x55}}, {1, 15, {0xFF, 0xFF, 0xFF}},
        {2, 0, {0x00, 0x00, 0x00}},  {2, 1, {0x00, 0x00, 0xAA}},  {2, 6, {0xAA, 0xAA, 0x00}},
        {2, 8, {0x00, 0x00, 0x55}},  {2, 20, {0xAA, 0x55, 0x00}}, {2, 56, {0x55, 0x55, 0x55}},
        {2, 63, {0xFF, 0xFF, 0xFF}},
        {3, 6, {0xAA, 0x55, 0x00}},  {3, 16, {0x00, 0x00, 0x00}}, {3, 17, {0x14, 0x14, 0x14}},
        {3, 31, {0xFF, 0xFF, 0xFF}}, {3, 32, {0x00, 0x00, 0xFF}}, {3, 247, {0x2C, 0x30, 0x41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "palette " << c.palette << " index " << c.index);
        const uint8_t* rgb = builtin_palettes[c.palette].rgb + 3 * c.index;
        EXPECT_EQ(Bytes(rgb, rgb + 3), c.rgb);
    }
    // The VGA default starts with the 16 CGA colours and ends in 8 black entries.
    EXPECT_EQ(0, std::memcmp(builtin_palettes[3].rgb, builtin_palettes[1].rgb, 48));
    // Entries 248 to 255 are eight colours of three bytes, from offset 744 to 768, hence the 24
    // zero bytes.
    EXPECT_EQ(Bytes(builtin_palettes[3].rgb + 248 * 3, builtin_palettes[3].rgb + 768), Bytes(24, 0));
}

}  // namespace
