// A program outside the project, built against an installed fontsheet: it
// creates an image, draws a string with the built-in font, saves the image as
// a BMP, loads it back and compares; then draws with a small bitmap-font
// atlas held in memory. Usage: consumer FILE.bmp. Built with
// -DCONSUMER_PLAIN_INCLUDES it includes the headers without the fontsheet/
// prefix.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef CONSUMER_PLAIN_INCLUDES
// PREFIX/include/fontsheet on the include path: the project's own form.
#include "fonts/atlas/atlas.h"
#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#else
// PREFIX/include on the include path: the namespaced form.
#include <fontsheet/fonts/atlas/atlas.h>
#include <fontsheet/gfx/bmp/bmp.h>
#include <fontsheet/gfx/image/image.h>
#include <fontsheet/gfx/screen/screen.h>
#include <fontsheet/runtime/runtime.h>
#endif

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "consumer: %s failed\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    runtime_init(argc, argv);
    if (argc != 2) return fail("usage");
    // Images need an open screen; the Null driver keeps it in memory only.
    if (screen_res(64, 16, 32, 1, SCREEN_REQUEST_NULL, 0) != 0) return fail("screen_res");
    const int32_t w = 40, h = 10;
    Image image = image_create(w, h, 0xFF000000u, 32, 0);
    if (!image) return fail("image_create");
    const std::string text = "Hi!";
    if (draw_string(image, 1.0f, 1.0f, 4, &text, 0xFFFFFF00u, nullptr, 0, nullptr, nullptr,
                    nullptr) != 0)
        return fail("draw_string");

    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    image_info(image, nullptr, nullptr, nullptr, &pitch, &pixels, nullptr);
    int ink = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t p;
            std::memcpy(&p, pixels + y * pitch + x * 4, 4);
            if (p == 0xFFFFFF00u) ++ink;
            else if (p != 0xFF000000u) return fail("drawing (a pixel of neither colour)");
        }
    if (ink == 0) return fail("drawing (no ink)");

    if (image_save(argv[1], image, 0, nullptr) != 0) return fail("image_save");
    Image back = image_create(w, h, 0, 32, IMAGE_NO_COLOR);
    if (!back || image_load(argv[1], back, nullptr) != 0) return fail("image_load");
    uint8_t* back_pixels = nullptr;
    image_info(back, nullptr, nullptr, nullptr, nullptr, &back_pixels, nullptr);
    for (int32_t y = 0; y < h; ++y)
        if (std::memcmp(pixels + y * pitch, back_pixels + y * pitch, static_cast<size_t>(w) * 4) != 0)
            return fail("round trip");
    // An atlas of one character: 'A', a 2 x 2 box of full ink, advance 3,
    // kerned by -1 after itself. "AA" then inks columns 0-1 and 2-3.
    BmfFont desc;
    desc.line_height = 4;
    desc.base = 3;
    desc.scale_w = desc.scale_h = 4;
    desc.pages = {"unused.png"};
    BmfChar a;
    a.id = 'A', a.width = a.height = 2, a.xadvance = 3;
    desc.chars = {a};
    desc.kernings = {BmfKerning{'A', 'A', -1}};
    std::vector<std::vector<uint8_t>> pages = {std::vector<uint8_t>(4 * 4 * 4, 0xFF)};
    AtlasFont atlas;
    std::string error;
    if (!atlas_open(desc, pages, {{4, 4}}, &atlas, &error)) return fail("atlas_open");
    Image small = image_create(6, 4, 0xFF000000u, 32, 0);
    if (atlas_draw_text(small, 0, 0, atlas, "AA", static_cast<int32_t>(PutMode::Transparent), put_transparent, -1) != 0)
        return fail("atlas_draw_text");
    uint8_t* small_pixels = nullptr;
    int32_t small_pitch = 0;
    image_info(small, nullptr, nullptr, nullptr, &small_pitch, &small_pixels, nullptr);
    for (int32_t x = 0; x < 6; ++x) {
        uint32_t p;
        std::memcpy(&p, small_pixels + x * 4, 4);
        if (((p & 0xFFFFFFu) == 0xFFFFFFu) != (x < 4)) return fail("atlas drawing");
    }
    image_destroy(small);
    atlas_release(&atlas);
    std::printf("consumer: %d ink pixels, round trip ok\n", ink);
    image_destroy(back);
    image_destroy(image);
    runtime_end(0);
}
