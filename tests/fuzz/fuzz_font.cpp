// Fuzz target: the whole font path, from file bytes (gzip included) through the
// reader of the format found (FreeType, compiled into this build with the
// sanitizers and coverage, or the BDF and PSF readers) to the laid-out sheet.
// The first byte chooses the options: bits 0-1 the code range, bit 2 --mono,
// bit 3 the code page, bit 4 --strip, bits 5-7 the outline size, which also
// chooses the hinting (none, light, full in turn) and, for size 7, face 1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fonts/read/font.h"
#include "fonts/sheet/font_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    ++data;
    --size;
    static const int32_t sizes[8] = {16, 1, 7, 12, 24, 48, 100, 255};
    static const int32_t ranges[4][2] = {{32, 127}, {0, 255}, {65, 65}, {128, 255}};
    FontRequest request;
    request.first = ranges[choice & 3][0];
    request.last = ranges[choice & 3][1];
    request.render.mono = (choice & 4) != 0;
    request.codepage = (choice & 8) ? Codepage::Latin1 : Codepage::Cp437;
    request.render.size = sizes[choice >> 5];
    request.render.hinting = static_cast<Hinting>((choice >> 5) % 3);
    request.render.face = (choice >> 5) == 2 ? 1 : 0;
    SheetOptions options;
    options.strip = (choice & 0x10) != 0;
    if (options.strip) {
        request.first = 32;
        request.last = 127;
    }

    std::vector<uint8_t> plain;
    std::string error;
    if (font_is_gzip(data, size)) {
        if (!font_gunzip(data, size, 1u << 20, &plain, &error)) return 0;
        data = plain.data();
        size = plain.size();
    }
    GlyphSet set;
    if (!font_read_memory(data, size, request, &set, &error)) return 0;
    SheetPixels sheet;
    font_layout(set, options, &sheet, &error);
    return 0;
}
