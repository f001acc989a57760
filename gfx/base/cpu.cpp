#include "gfx/base/cpu.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#if defined(__i386__) || defined(__x86_64__)
#define FS_CPU_X86 1
#endif

namespace {

constexpr const char* LEVEL_NAMES[] = {"Plain", "SSE2", "SSSE3", "AVX2"};

CpuLevel detect() {
#ifdef FS_CPU_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return CpuLevel::Avx2;
    if (__builtin_cpu_supports("ssse3")) return CpuLevel::Ssse3;
    if (__builtin_cpu_supports("sse2")) return CpuLevel::Sse2;
#endif
    return CpuLevel::Plain;
}

// The level FONTSHEET_CPU names, or the best one when it names none.
CpuLevel requested(CpuLevel best) {
    const char* name = std::getenv("FONTSHEET_CPU");
    if (!name) return best;
    for (int i = 0; i < 4; ++i)
        if (strcasecmp(name, LEVEL_NAMES[i]) == 0) {
            const CpuLevel level = static_cast<CpuLevel>(i);
            return level < best ? level : best;
        }
    return best;
}

}  // namespace

CpuLevel cpu_best_level() {
    static const CpuLevel best = detect();
    return best;
}

CpuLevel cpu_level() {
    static const CpuLevel level = requested(cpu_best_level());
    return level;
}

bool cpu_has_vector_unit() { return cpu_level() >= CpuLevel::Sse2; }

const char* cpu_level_name(CpuLevel level) { return LEVEL_NAMES[static_cast<int>(level)]; }
