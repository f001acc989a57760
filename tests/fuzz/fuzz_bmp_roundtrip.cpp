// Save and load back: an image of random size, depth and pixels is saved as a
// bitmap or a raw dump, then loaded into a fresh image of the same size (and,
// for bitmaps, of every depth the file may go to), and what arrives is compared
// with a per-pixel model of the two conversions.
//
// Input: byte 0 bits 0-1 the source depth (8, 16, 32; 3 is 32), bit 2 a raw
// dump instead of a bitmap, bit 3 a caller palette, bit 4 an 8-bit screen;
// byte 1 the width - 1, byte 2 the height - 1 (up to 96 each); the rest seeds
// the pixels.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/base/pixel_format.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

using namespace fuzzsupport;

namespace {

const std::string& base_path() {
    static const std::string path = scratch_path("fuzz_bmp_roundtrip", "");
    return path;
}

bool open_screen(int32_t depth) { return open_null_screen(40, 30, depth); }

uint8_t* row(Image im, uint32_t y) { return reinterpret_cast<uint8_t*>(im) + IMAGE_HEADER_SIZE + y * im->pitch; }

uint32_t pixel(Image im, uint32_t x, uint32_t y) {
    uint32_t v = 0;
    std::memcpy(&v, row(im, y) + x * im->bpp, im->bpp);
    return v;
}

struct Images {
    std::vector<Image> all;
    ~Images() {
        for (Image i : all) image_destroy(i);
    }
    Image make(uint32_t w, uint32_t h, int32_t depth, uint32_t colour) {
        Image i = image_create(static_cast<int32_t>(w), static_cast<int32_t>(h), colour, depth, 0);
        check(i != nullptr);
        all.push_back(i);
        return i;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t choice = data[0];
    const int32_t depths[] = {8, 16, 32, 32};
    const int32_t depth = depths[choice & 3];
    const bool raw = choice & 4;
    const bool with_palette = choice & 8;
    check(open_screen(choice & 16 ? 8 : 32));
    const uint32_t w = 1 + data[1] % 96, h = 1 + data[2] % 96;
    Input in{data + 3, size - 3};
    Noise noise(in.take<uint32_t>());

    Images images;
    Image src = images.make(w, h, depth, 0);
    // Every byte random, row padding included (a 1-byte bitmap keeps it).
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < src->pitch; ++x) row(src, y)[x] = static_cast<uint8_t>(noise.next());
    uint32_t palette[256];
    for (uint32_t& p : palette) p = noise.next() & 0x3F3F3F;
    const uint32_t* caller = with_palette ? palette : nullptr;

    const std::string name = base_path() + (raw ? ".raw" : ".bmp");
    const uint32_t own = static_cast<uint32_t>(IMAGE_HEADER_SIZE + h * src->pitch);
    check(image_save(name, src, raw ? own : 0, caller) == 0);

    if (raw) {
        std::vector<uint8_t> buffer(own + 16, 0xA5);
        check(image_load(name, buffer.data(), nullptr) == 0);
        check(std::memcmp(buffer.data(), src, own) == 0);
        check(buffer[own] == 0xA5);
        std::remove(name.c_str());
        return 0;
    }

    // Into an image of the source's own depth: the same values.
    const uint32_t screen_palette_5 = current_screen->palette[5];
    uint32_t back_palette[256];
    Image same = images.make(w, h, depth, 0x5A5A5A5A);
    check(image_load(name, same, with_palette ? back_palette : nullptr) == 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t want = pixel(src, x, y);
            if (depth == 8) want &= current_screen->color_mask;
            check(pixel(same, x, y) == want);
        }
    if (depth == 8 && with_palette) {
        // The caller gets the file's table back in 6 bits: the palette given.
        for (int i = 0; i < 256; ++i) check(back_palette[i] == palette[i]);
        check(current_screen->palette[5] == screen_palette_5);
    }

    // Direct colour into the other depths: widened or narrowed per channel.
    if (depth != 8) {
        Image wide = images.make(w, h, 32, 0);
        Image narrow = images.make(w, h, 16, 0);
        check(image_load(name, wide, nullptr) == 0);
        check(image_load(name, narrow, nullptr) == 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = pixel(src, x, y);
                const uint32_t argb = depth == 32 ? v : rgb565_to_argb(v);
                check(pixel(wide, x, y) == argb);
                check(pixel(narrow, x, y) == argb_to_565(argb));
            }
    }
    std::remove(name.c_str());
    return 0;
}
