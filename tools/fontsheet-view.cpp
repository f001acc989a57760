// fontsheet-view INPUT_FONT.bmp
//
// Loads a font sheet and draws seven lines of sample text with it in a
// 512 x 288 window, then waits for a key. Exit code 0 on every path.

#include <cstdint>
#include <string>

#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#include "tools/common/tool_common.h"

using tool::say;

namespace {

constexpr uint32_t FG_ABSOLUTE = DRAW_FG_COLOR | 4;  // foreground colour, absolute point

}  // namespace

int main(int argc, char** argv) {
    runtime_init(argc, argv);
    const int32_t depth = 32;

    if (command_arg(1) == "") {
        say("Usage : " + command_arg(0) + " INPUT_FONT.bmp");
        runtime_end(0);
    }

    screen_res(512, 288, depth, 1, 0, 0);
    const std::string font_name = command_arg(1);

    int32_t width = 0, height = 0;
    if (!tool::read_bitmap_size(font_name, &width, &height)) {
        say("Error: Can not open file");
        runtime_end(0);
    }

    Image font = image_create(width, height, 0, 0, IMAGE_NO_COLOR);
    image_load(font_name, font, nullptr);

    set_color(0xFFFFFFFFu, 0xFF000000u, 0);
    clear_screen(static_cast<int32_t>(CLEAR_DEFAULT));

    const std::string lines[7] = {
        "Hello World !",
        font_name,
        "0123456789",
        "@ABCDEFGHIJKLMNO",
        "PQRSTUVWXYZ[\\]^_",
        "`abcdefghijklmno",
        "pqrstuvwxyz{|}~ ",
    };
    height = 34;  // from here on the line step
    for (int32_t k = 0; k < 7; ++k) {
        draw_string(nullptr, 0.0f, static_cast<float>(k * height), FG_ABSOLUTE, &lines[k], 0, font,
                    static_cast<int32_t>(PutMode::Transparent), put_transparent, nullptr, nullptr);
    }

    sleep_wait(-1);
    image_destroy(font);
    runtime_end(0);
}
