// What both font tools share: their one-line messages and the probe of a
// bitmap's size through the numbered files.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/bmp/bmp.h"
#include "runtime/runtime.h"

namespace tool {

constexpr int32_t LINE_BREAK = 1;

// Prints one message line where the console operations currently go: the
// text console, or the window once a screen is open.
inline void say(const std::string& text) { console_print(0, text, LINE_BREAK); }

// Opens the file for reading and takes the width and height of its BMP info
// header (the signed 32-bit values at offsets 18 and 22; bytes past the end
// of a short file read as 0). False, with nothing read, when the file cannot
// be opened.
inline bool read_bitmap_size(const std::string& name, int32_t* width, int32_t* height) {
    const int32_t file = file_free_number();
    file_open(name, FileMode::Bytes, FileAccess::Read, 0, file, 0);
    if (error_number() > 0) return false;
    *width = 0;
    *height = 0;
    // File positions are 1-based; 0 reads on from the last one.
    static_assert(BMP_OFFSET_HEIGHT == BMP_OFFSET_WIDTH + 4);
    file_get(file, static_cast<int32_t>(BMP_OFFSET_WIDTH) + 1, width, 4);
    file_get(file, 0, height, 4);
    file_close(file);
    return true;
}

}  // namespace tool
