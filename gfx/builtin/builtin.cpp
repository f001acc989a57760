// Built-in fonts and palettes: the LZW unpacker and the process-wide area the
// packed block unpacks into once.
#include <mutex>

#include "gfx/base/pixel_format.h"
#include "gfx/builtin/builtin.h"

namespace {

// 8x8, 8x14 and 8x16 glyphs, then the 2-, 16-, 64- and 256-colour palettes.
constexpr size_t FONT8_OFFSET = 0;
constexpr size_t FONT14_OFFSET = FONT8_OFFSET + 256 * 8;
constexpr size_t FONT16_OFFSET = FONT14_OFFSET + 256 * 14;
constexpr size_t PAL2_OFFSET = FONT16_OFFSET + 256 * 16;
constexpr size_t PAL16_OFFSET = PAL2_OFFSET + 2 * 3;
constexpr size_t PAL64_OFFSET = PAL16_OFFSET + 16 * 3;
constexpr size_t PAL256_OFFSET = PAL64_OFFSET + 64 * 3;
static_assert(PAL256_OFFSET + 256 * 3 == BUILTIN_DATA_SIZE);

uint8_t builtin_area[BUILTIN_DATA_SIZE];
std::once_flag unpack_once;
int32_t unpack_count = 0;

constexpr uint32_t FIRST_FREE_CODE = 256;
constexpr uint32_t TABLE_SIZE = 4096;

// Reads the 12-bit codes two per three bytes; a trailing partial triple holds none.
struct CodeReader {
    const uint8_t* block;
    size_t size;
    size_t index = 0;  // codes taken so far

    bool next(uint32_t* code) {
        size_t triple = index / 2;
        if (triple >= size / 3) return false;
        const uint8_t* t = block + triple * 3;
        *code = (index & 1) ? (t[1] >> 4) | (uint32_t(t[2]) << 4) : t[0] | (uint32_t(t[1] & 0x0F) << 8);
        ++index;
        return true;
    }
};

}  // namespace

BuiltinFont builtin_fonts[BUILTIN_FONT_COUNT] = {
    {8, 8, builtin_area + FONT8_OFFSET},
    {8, 14, builtin_area + FONT14_OFFSET},
    {8, 16, builtin_area + FONT16_OFFSET},
};

BuiltinPalette builtin_palettes[BUILTIN_PALETTE_COUNT] = {
    {2, builtin_area + PAL2_OFFSET},
    {16, builtin_area + PAL16_OFFSET},
    {64, builtin_area + PAL64_OFFSET},
    {256, builtin_area + PAL256_OFFSET},
};

uint32_t builtin_palette_entry(const BuiltinPalette& palette, int32_t index) {
    const uint8_t* rgb = palette.rgb + static_cast<size_t>(index) * 3;
    return palette_entry(rgb[0], rgb[1], rgb[2]);
}

int32_t lzw_unpack(const uint8_t* block, size_t block_size, uint8_t* out, size_t capacity,
                   size_t* written) {
    size_t pos = 0;
    auto finish = [&](int32_t result) {
        if (written) *written = pos;
        return result;
    };
    if ((!block && block_size) || (!out && capacity)) return finish(-1);

    // Entry k >= 256 is the string of prefix[k] followed by last[k]; length[k]
    // bytes long. A prefix is always a smaller code, so following one ends.
    uint16_t prefix[TABLE_SIZE];
    uint16_t length[TABLE_SIZE];
    uint8_t last[TABLE_SIZE];

    CodeReader reader{block, block_size};
    uint32_t code;
    if (!reader.next(&code)) return finish(-1);
    if (code == uint32_t(LZW_END_CODE)) return finish(0);
    if (code >= FIRST_FREE_CODE || capacity == 0) return finish(-1);
    out[pos++] = uint8_t(code);

    uint32_t prev = code;
    size_t prev_pos = 0;  // where the previous string was written
    uint32_t next_free = FIRST_FREE_CODE;
    auto string_length = [&](uint32_t c) -> size_t { return c < FIRST_FREE_CODE ? 1 : length[c]; };

    while (reader.next(&code)) {
        if (code == uint32_t(LZW_END_CODE)) return finish(0);
        size_t len;
        if (code < next_free) {
            len = string_length(code);
            if (len > capacity - pos) return finish(-1);
            // Write the appended bytes back to front, then the first byte.
            uint32_t c = code;
            for (size_t p = pos + len - 1; c >= FIRST_FREE_CODE; --p) {
                out[p] = last[c];
                c = prefix[c];
            }
            out[pos] = uint8_t(c);
        } else if (code == next_free) {
            // Not yet defined: the previous string followed by its own first byte.
            size_t prev_len = string_length(prev);
            len = prev_len + 1;
            if (len > capacity - pos) return finish(-1);
            for (size_t i = 0; i < prev_len; ++i) out[pos + i] = out[prev_pos + i];
            out[pos + prev_len] = out[prev_pos];
        } else {
            return finish(-1);  // beyond the dictionary
        }
        if (next_free < uint32_t(LZW_END_CODE)) {
            prefix[next_free] = uint16_t(prev);
            last[next_free] = out[pos];
            length[next_free] = uint16_t(string_length(prev) + 1);
            ++next_free;
        }
        prev = code;
        prev_pos = pos;
        pos += len;
    }
    return finish(-1);  // the block ended before the end code
}

void unpack_builtin_data() {
    std::call_once(unpack_once, [] {
        size_t written = 0;
        lzw_unpack(builtin_packed, builtin_packed_size, builtin_area, sizeof builtin_area, &written);
        ++unpack_count;
    });
}

int32_t builtin_unpack_count() { return unpack_count; }
