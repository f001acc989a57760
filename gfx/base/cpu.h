// The processor's vector level, found once at run time, for every part that
// has vectorised variants (fills and copies, puts, strings, bitmap rows).
#pragma once

#include <cstddef>

// Copies of at least this many bytes in one call store around the caches
// (non-temporal stores): they are far larger than any cache, so this saves
// reading every target line in first and leaves others' cached data alone.
// (Fills gain nothing from it: a new image's fill follows the system's zeroing
// of its pages, which leaves them partly cached; measured slower.)
constexpr size_t STREAM_STORE_MIN_BYTES = size_t{24} << 20;

enum class CpuLevel { Plain, Sse2, Ssse3, Avx2 };

// The best level this processor has: SSE2 always on x86-64, tested on 32-bit
// x86; Plain elsewhere.
CpuLevel cpu_best_level();

// The level the library uses: the best one, lowered by the environment
// variable FONTSHEET_CPU ("plain", "sse2", "ssse3" or "avx2", any letter case)
// when it names a lower one, so the plain and SSE2 paths can be run and timed
// on any machine. An unknown name, or a level the processor lacks, changes
// nothing. Read on the first call.
CpuLevel cpu_level();

// True when the vectorised fills, copies and puts are used (SSE2 and up).
bool cpu_has_vector_unit();

// "Plain", "SSE2", "SSSE3" or "AVX2".
const char* cpu_level_name(CpuLevel level);
