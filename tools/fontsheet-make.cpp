// fontsheet-make INPUT.bmp OUTPUT.bmp
//
// Turns a glyph strip (the 96 glyphs of the characters 32 to 127 side by side,
// all of one width) into a font sheet: the same pixels one row lower, with the
// font header in the new top row, saved as a 32-bit BMP. Reports each step in
// an 800 x 600 window and waits for a key. Exit code 0 on every path.

#include <cmath>
#include <cstdint>
#include <string>

#include "gfx/bmp/bmp.h"
#include "gfx/image/image.h"
#include "gfx/screen/screen.h"
#include "runtime/runtime.h"
#include "tools/common/tool_common.h"

using tool::say;

namespace {

constexpr int32_t HEADER_BYTES = 99;  // version, first, last, 96 widths
constexpr uint8_t FIRST_CHAR = 32;
constexpr uint8_t LAST_CHAR = 127;

// Writes the font header from the sheet's first pixel byte on. Only the bytes
// that lie inside the sheet's pixel area are written.
void write_header(Image sheet, int32_t strip_width) {
    int32_t height = 0, pitch = 0;
    uint8_t* header = nullptr;
    image_info(sheet, nullptr, &height, nullptr, &pitch, &header, nullptr);
    if (header == nullptr || height <= 0 || pitch <= 0) return;
    const int64_t area = static_cast<int64_t>(pitch) * height;

    const int32_t char_width = static_cast<int32_t>(std::floor(strip_width / 96.0));
    uint8_t bytes[HEADER_BYTES];
    bytes[0] = 0;
    bytes[1] = FIRST_CHAR;
    bytes[2] = LAST_CHAR;
    for (int32_t i = 3; i < HEADER_BYTES; ++i) bytes[i] = static_cast<uint8_t>(char_width & 0xFF);

    const int64_t count = area < HEADER_BYTES ? area : HEADER_BYTES;
    for (int64_t i = 0; i < count; ++i) header[i] = bytes[i];
}

// No glyph image or no sheet could be made: tell the user, wait for a key
// where a window shows the message, and end.
[[noreturn]] void cannot_make(bool window_open, Image glyphs) {
    say("Error: Can not make image");
    if (window_open) {
        say("Push Any Key");
        sleep_wait(-1);
    }
    image_destroy(glyphs);
    runtime_end(0);
}

}  // namespace

int main(int argc, char** argv) {
    runtime_init(argc, argv);
    const int32_t depth = 32;

    if (command_arg(1) == "" && command_arg(2) == "") {
        say("Usage: " + command_arg(0) + " INPUT.bmp OUTPUT.bmp");
        runtime_end(0);
    }

    const std::string input = command_arg(1);
    const std::string output = command_arg(2);

    int32_t width = 0, height = 0;
    if (!tool::read_bitmap_size(input, &width, &height)) {
        say("Error: Can not open file");
        runtime_end(0);
    }

    const bool window_open = screen_res(800, 600, depth, 1, 0, 0) == 0;

    Image glyphs = image_create(width, height, 0xFF000000u, 0, 0);
    if (glyphs == nullptr) cannot_make(window_open, nullptr);
    image_load(input, glyphs, nullptr);
    say("Load : " + input);

    Image sheet = height < INT32_MAX ? image_create(width, height + 1, 0xFFFF00FFu, 0, 0) : nullptr;
    if (sheet == nullptr) cannot_make(window_open, glyphs);
    image_put(sheet, 0.0f, 1.0f, glyphs, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, PUT_NO_RECT, 0,
              static_cast<int32_t>(PutMode::Copy), put_copy, -1, nullptr, nullptr);
    write_header(sheet, width);

    image_save(output, sheet, 0, nullptr);
    set_color(0xFFFFFFFFu, 0xFF000000u, 0);
    say("Save : " + output);
    say("Push Any Key");

    sleep_wait(-1);
    image_destroy(sheet);
    image_destroy(glyphs);
    runtime_end(0);
}
