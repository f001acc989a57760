// Arbitrary bytes as a picture file, loaded into an existing image of either
// header form, of assorted sizes and depths, that lies between two canary
// areas: nothing outside the image may change, and a bitmap (as opposed to a
// raw dump, which may overwrite a whole image) leaves the header and the row
// padding of a full image as they were.
//
// Input: byte 0 bit 0 the header form (full, compact), bits 1-2 the depth
// (1, 2, 4 bytes; 3 is 4 bytes as well), bit 3 a caller palette, bit 4
// image_load_compact instead of image_load, bit 5 an 8-bit screen, bit 6 extra
// row padding for a full image; byte 1 the width - 1 (up to 64); byte 2 the
// height - 1 (up to 64). The rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

using namespace fuzzsupport;

namespace {

constexpr size_t CANARY = 256;
constexpr uint8_t CANARY_BYTE = 0xC3;

const std::string& file_path() {
    static const std::string path = scratch_path("fuzz_bmp_load_into", ".bin");
    return path;
}

bool open_screen(int32_t depth) { return open_null_screen(40, 30, depth); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t choice = data[0];
    const bool compact = choice & 1;
    const uint32_t bpp_choice = (choice >> 1) & 3;
    const uint32_t bpp = bpp_choice == 0 ? 1 : bpp_choice == 1 ? 2 : 4;
    const bool with_palette = choice & 8;
    const bool load_compact = choice & 16;
    check(open_screen(choice & 32 ? 8 : 32));
    const uint32_t width = 1 + data[1] % 64, height = 1 + data[2] % 64;

    FILE* f = std::fopen(file_path().c_str(), "wb");
    if (!f) return 0;
    if (size > 3) std::fwrite(data + 3, 1, size - 3, f);
    std::fclose(f);

    // The image's own bytes: header and rows.
    size_t pitch, own;
    if (compact) {
        pitch = width * bpp;
        own = COMPACT_HEADER_SIZE + pitch * height;
    } else {
        ImageLayout layout;
        check(image_layout(width, bpp, height, &layout));
        pitch = layout.pitch + (choice & 64 ? 16 : 0);
        own = IMAGE_HEADER_SIZE + pitch * height;
    }
    // Canaries before and after; the image starts 16-byte aligned.
    std::vector<uint8_t> block(CANARY + own + CANARY + 16, CANARY_BYTE);
    uint8_t* at = block.data() + CANARY;
    at += (16 - reinterpret_cast<uintptr_t>(at) % 16) % 16;
    const size_t before = static_cast<size_t>(at - block.data());
    for (size_t i = 0; i < own; ++i) at[i] = static_cast<uint8_t>(i * 13 + 5);
    if (compact) {
        compact_header_write(at, width, bpp, height);
    } else {
        ImageHeader h{IMAGE_TYPE_FULL, bpp, width, height, static_cast<uint32_t>(pitch), {}};
        std::memcpy(at, &h, sizeof h);
    }
    const std::vector<uint8_t> original(at, at + own);

    uint32_t palette[256];
    const int32_t result = load_compact ? image_load_compact(file_path(), at, with_palette ? palette : nullptr)
                                        : image_load(file_path(), at, with_palette ? palette : nullptr);
    check(result >= 0 && result <= 4);
    check(current_screen->lock_depth == 0);
    for (size_t i = 0; i < before; ++i) check(block[i] == CANARY_BYTE);
    for (size_t i = before + own; i < block.size(); ++i) check(block[i] == CANARY_BYTE);

    const bool bitmap = size > 3 && data[3] == 'B';
    if (bitmap) {
        const size_t header = compact ? COMPACT_HEADER_SIZE : IMAGE_HEADER_SIZE;
        check(std::memcmp(at, original.data(), header) == 0);
        for (size_t y = 0; y < height; ++y)
            for (size_t x = width * bpp; x < pitch; ++x)
                check(at[header + y * pitch + x] == original[header + y * pitch + x]);
    }
    return 0;
}
