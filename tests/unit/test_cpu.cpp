// The vector level: FONTSHEET_CPU lowers it, never raises it. The test command
// runs the drawing and bitmap tests once more under each lower level, and this
// test with them, so each run is known to have taken the level it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <strings.h>

#include "gfx/base/cpu.h"

namespace {

TEST(CpuLevel, TheEnvironmentLowersTheLevelAndNeverRaisesIt) {
    const CpuLevel best = cpu_best_level();
    const char* env = std::getenv("FONTSHEET_CPU");
    struct Case {
        const char* name;
        CpuLevel level;
    };
    const Case cases[] = {{"plain", CpuLevel::Plain}, {"sse2", CpuLevel::Sse2},
                          {"ssse3", CpuLevel::Ssse3}, {"avx2", CpuLevel::Avx2}};
    CpuLevel want = best;
    if (env)
        for (const Case& c : cases)
            if (strcasecmp(env, c.name) == 0 && c.level < best) want = c.level;
    EXPECT_EQ(cpu_level(), want) << "FONTSHEET_CPU=" << (env ? env : "(unset)");
    EXPECT_LE(cpu_level(), best);
    EXPECT_EQ(cpu_has_vector_unit(), cpu_level() >= CpuLevel::Sse2);
#if defined(__x86_64__)
    EXPECT_GE(best, CpuLevel::Sse2);  // every x86-64 processor has SSE2
#endif
}

TEST(CpuLevel, Names) {
    EXPECT_STREQ(cpu_level_name(CpuLevel::Plain), "Plain");
    EXPECT_STREQ(cpu_level_name(CpuLevel::Sse2), "SSE2");
    EXPECT_STREQ(cpu_level_name(CpuLevel::Ssse3), "SSSE3");
    EXPECT_STREQ(cpu_level_name(CpuLevel::Avx2), "AVX2");
}

}  // namespace
