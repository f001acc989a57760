// Row converters of the bitmap reader for the common source formats, in a plain
// form and in vectorised forms (SSE2, SSSE3, AVX2) chosen at run time. Every
// form gives the same bytes as the plain one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/base/cpu.h"

namespace bmpconv {

// count pixels from source to target; lookup is the 256-entry palette table
// of the index converters and unused by the others. Rows may have any
// alignment; a converter reads and writes only the row's own bytes.
using RowFn = void (*)(const uint8_t* source, uint8_t* target, size_t count,
                       const uint32_t* lookup);

struct RowConverters {
    RowFn bgr24_to_argb;     // 3 bytes blue, green, red -> 0xFFRRGGBB
    RowFn bgra_clear_alpha;  // 4 bytes -> the same with alpha 0
    RowFn rgb555_to_argb;    // u16 5-5-5 -> 0xFFRRGGBB, channels widened
    RowFn rgb565_to_argb;    // u16 5-6-5 -> 0xFFRRGGBB, channels widened
    RowFn rgb555_to_565;     // u16 5-5-5 -> u16 5-6-5, green widened
    RowFn index8_to_32;      // byte index -> u32 lookup[index]
    RowFn index8_to_16;      // byte index -> u16 lookup[index]
    RowFn index4_to_32;      // packed 4-bit indices, high nibble first -> u32 lookup[index]
    RowFn index4_to_16;      // packed 4-bit indices, high nibble first -> u16 lookup[index]
};

using Level = CpuLevel;

// The converters of one level; a level the processor lacks gives the best it has
// below it (so tests can run every level anywhere). The reader takes
// row_converters(cpu_level()).
const RowConverters& row_converters(Level level);

}  // namespace bmpconv
