// Arbitrary bytes as a picture file, loaded into images of 1, 2 and 4 bytes per
// pixel and onto the screen. The first byte chooses the destination: bits 0-1
// the kind (1-, 2-, 4-byte image, screen), bits 2-3 the width, bit 4 a caller
// palette, bits 5-6 the height, bit 7 an 8-bit screen instead of a 32-bit one.
// The rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

using namespace fuzzsupport;

namespace {

const std::string& file_path() {
    static const std::string path = scratch_path("fuzz_bmp_load", ".bin");
    return path;
}

bool open_screen(int32_t depth) { return open_null_screen(40, 30, depth); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    if (!open_screen(choice & 0x80 ? 8 : 32)) __builtin_trap();

    FILE* f = std::fopen(file_path().c_str(), "wb");
    if (!f) return 0;
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    const int32_t kind = choice & 3;
    const int32_t width = 1 + ((choice >> 2) & 3) * 7;
    const int32_t height = 1 + ((choice >> 5) & 3) * 9;
    static const int32_t depths[] = {8, 16, 32};
    Image image = nullptr;
    if (kind < 3) {
        image = image_create(width, height, 0x5A5A5A5A, depths[kind], 0);
        if (!image) __builtin_trap();
    }
    uint32_t palette[256];
    int32_t result = image_load(file_path(), image, (choice & 0x10) ? palette : nullptr);
    if (result < 0 || result > 4) __builtin_trap();
    if (current_screen->lock_depth != 0) __builtin_trap();
    image_destroy(image);
    return 0;
}
