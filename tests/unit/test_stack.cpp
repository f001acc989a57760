// platform_run_on_stack: the body runs on the calling thread, on a stack of
// the size asked for, and overrunning that stack ends the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "runtime/platform/platform.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SWITCHES = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SWITCHES = false;
#else
constexpr bool SWITCHES = true;
#endif
#else
constexpr bool SWITCHES = true;
#endif

constexpr size_t STACK = 256u << 10;

struct Probe {
    std::thread::id thread;
    uintptr_t local = 0;  // the address of a local of the body
    int calls = 0;
    size_t depth_bytes = 0;  // how much stack to use, in frames of 4 KB
};

// Uses about `frames` times 4 KB of stack; the volatile buffer keeps each frame.
int deep(int frames) {
    volatile char buffer[4096];
    std::memset(const_cast<char*>(buffer), frames & 0xFF, sizeof buffer);
    if (frames <= 1) return buffer[100];
    return deep(frames - 1) + buffer[frames % 4096];
}

void body(void* arg) {
    auto* p = static_cast<Probe*>(arg);
    int local = 0;
    p->local = reinterpret_cast<uintptr_t>(&local);
    p->thread = std::this_thread::get_id();
    ++p->calls;
    if (p->depth_bytes) deep(static_cast<int>(p->depth_bytes / 4096));
}

}  // namespace

TEST(RunOnStack, BodyRunsOnceOnTheCallingThreadOnAnotherStack) {
    Probe p;
    int here = 0;
    const bool ran = platform_run_on_stack(STACK, body, &p);
    EXPECT_EQ(ran, SWITCHES);
    if (!ran) {
        EXPECT_EQ(p.calls, 0);  // refused: nothing was run
        return;
    }
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(p.thread, std::this_thread::get_id());
    // Not on this frame's stack: the body's local lies far from ours.
    const uintptr_t mine = reinterpret_cast<uintptr_t>(&here);
    EXPECT_GT(mine > p.local ? mine - p.local : p.local - mine, uintptr_t{16} << 10);
    // Twice in a row, and most of the stack usable.
    p.depth_bytes = STACK - (48u << 10);
    EXPECT_TRUE(platform_run_on_stack(STACK, body, &p));
    EXPECT_EQ(p.calls, 2);
}

#if !defined(_WIN32)
// Past the stack's end lies the guard page: the process ends rather than
// writing over whatever lies below.
TEST(RunOnStackDeathTest, OverrunEndsTheProcess) {
    if (!SWITCHES) GTEST_SKIP() << "sanitizer builds run such work on threads";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Probe p;
    p.depth_bytes = 2 * STACK;
    EXPECT_DEATH(platform_run_on_stack(STACK, body, &p), "");
}
#endif
