// Loads and saves pictures for the end-to-end decoder tests, on a screen
// without a window.
//   bmp_probe load FILE W H OUT FILL   image_create(W, H, FILL) of 4 bytes per
//                                      pixel, image_load(FILE); writes the pixels
//                                      (rows top first, 4 bytes each as stored) to OUT
//   bmp_probe save IN W H DEPTH OUT    an image of DEPTH (8, 16, 32) bits whose rows
//                                      (top first, unpadded) are read from IN, then
//                                      image_save(OUT); 8 bits use the palette
//                                      entry i = red i & 63, green (3i) & 63,
//                                      blue (7i) & 63
// Prints "result N" with image_load's or image_save's result.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"

namespace {

int usage() {
    std::fputs("usage: bmp_probe load FILE W H OUT FILL | save IN W H DEPTH OUT\n", stderr);
    return 2;
}

uint8_t* row_of(Image img, int32_t y) {
    return reinterpret_cast<uint8_t*>(img) + IMAGE_HEADER_SIZE + static_cast<size_t>(y) * img->pitch;
}

int load(const char* file, int32_t w, int32_t h, const char* out, uint32_t fill) {
    Image img = image_create(w, h, fill, 32, 0);
    if (!img) return 1;
    int32_t result = image_load(file, img, nullptr);
    std::printf("result %d\n", result);
    FILE* f = std::fopen(out, "wb");
    if (!f) return 1;
    for (int32_t y = 0; y < h; ++y) std::fwrite(row_of(img, y), 1, static_cast<size_t>(w) * 4, f);
    std::fclose(f);
    image_destroy(img);
    return 0;
}

int save(const char* in, int32_t w, int32_t h, int32_t depth, const char* out) {
    Image img = image_create(w, h, 0, depth, 0);
    if (!img) return 1;
    const size_t row = static_cast<size_t>(w) * img->bpp;
    FILE* f = std::fopen(in, "rb");
    if (!f) return 1;
    for (int32_t y = 0; y < h; ++y)
        if (std::fread(row_of(img, y), 1, row, f) != row) return 1;
    std::fclose(f);
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i) palette[i] = (i & 63) | ((3 * i) & 63) << 8 | ((7 * i) & 63) << 16;
    std::printf("result %d\n", image_save(out, img, 0, depth == 8 ? palette.data() : nullptr));
    image_destroy(img);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string what = argv[1];
    if (screen_res(64, 64, 32, 1, SCREEN_REQUEST_NULL, 0) != 0) return 1;
    int rc;
    if (what == "load" && argc == 7)
        rc = load(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5],
                  static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 16)));
    else if (what == "save" && argc == 7)
        rc = save(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    else
        rc = usage();
    std::fflush(stdout);
    screen_close();
    return rc;
}
