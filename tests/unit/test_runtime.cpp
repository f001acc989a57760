// Program frame: error numbers, the context table, the end with its exit hook
// and the shutdown that closes files and clears the context records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/runtime.h"

namespace {

// The state a program starts with, for the tests that look at the context
// table or the error record: the shutdown clears them, the start-up begins anew.
void fresh_start() {
    // The shutdown has to come first: start-up is counted, and with the count still at 1 another
    // start-up would reset nothing.
    runtime_shutdown();
    runtime_startup();
}

TEST(ErrorNumber, IsZeroAfterStartUp) {
    set_error(RuntimeError::FileIo);
    fresh_start();
    EXPECT_EQ(error_number(), 0);
}

TEST(ErrorNumber, SetErrorStoresAndReturns) {
    // Zero comes last, so that storing it is seen to replace an earlier error.
    for (int32_t n : {1, 2, 3, 4, 17, 0}) {
        EXPECT_EQ(set_error(n), n);
        EXPECT_EQ(error_number(), n);
    }
    EXPECT_EQ(set_error(RuntimeError::EndOfFile), 17);
    // Asking for the error slot yields the record set_error wrote to, which shows that the number
    // lives in the context table and not in a separate variable.
    auto* e = static_cast<ErrorContext*>(get_context(ContextSlot::Error, sizeof(ErrorContext), nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->number, 17);
    set_error(RuntimeError::None);
}

TEST(ErrorNumber, FailedOpenThenSuccessfulPrint) {
    // The folder does not exist, so the open returns 2 and leaves the same number behind for the
    // print to clear.
    EXPECT_EQ(file_open("/no/such/folder/file.bmp", FileMode::Bytes, FileAccess::Read, 0, 1, 0), 2);
    EXPECT_EQ(error_number(), 2);
    ConsoleHooks saved = console_hooks();
    // The hooks are shared by the whole process. A do-nothing writer lets the print succeed
    // without output, and the saved set is put back at the end for the tests that follow.
    console_hooks().write_text = [](const char*, int32_t, int32_t) {};
    console_print(0, "ok", 1);
    EXPECT_EQ(error_number(), 0);
    console_hooks() = saved;
}

int32_t destroyed = 0;
void* destroyed_record = nullptr;
// Keeps the pointer as well as the count, so that a test can tell that its own record was handed
// over, and just once.
void count_destroy(void* record) {
    ++destroyed;
    destroyed_record = record;
}

// Takes the first of the three variables that is set and not empty, and falls back to the current
// folder.
std::string temp_path(const char* leaf) {
    std::string dir = ".";
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
        if (const char* v = std::getenv(name); v && *v) {
            dir = v;
            break;
        }
    return dir + "/" + leaf;
}

// Returns -1 when the file cannot be opened, which keeps a missing file apart from an empty one
// with size 0.
long file_size(const std::string& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n;
}

TEST(ContextTable, RecordsAreZeroFilledAndKept) {
    fresh_start();
    auto* a = static_cast<uint8_t*>(get_context(static_cast<ContextSlot>(1), 64, nullptr));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], 0) << i;
    std::memset(a, 0x5A, 64);
    // Later calls return the same record whatever size they ask for.
    EXPECT_EQ(get_context(static_cast<ContextSlot>(1), 4096, count_destroy), a);
    EXPECT_EQ(a[63], 0x5A);
    EXPECT_NE(get_context(static_cast<ContextSlot>(2), 8, nullptr), a);
    // Slot numbers outside the table, above or below, give null instead of a record.
    EXPECT_EQ(get_context(static_cast<ContextSlot>(6), 8, nullptr), nullptr);
    EXPECT_EQ(get_context(static_cast<ContextSlot>(-1), 8, nullptr), nullptr);
}

TEST(Shutdown, ClosesFilesAndClearsTheContextTable) {
    fresh_start();
    const std::string p = temp_path("fsruntime-left-open.bin");
    ASSERT_EQ(file_open(p, FileMode::Bytes, FileAccess::Write, 0, 12, 0), 0);
    FileRecord* r = file_record_for(12);
    ASSERT_EQ(r->handlers->write(r, "abc", 3), 0);
    EXPECT_EQ(file_size(p), 0);  // buffered

    destroyed = 0;
    // The destroy function is registered by the call that creates the record; the shutdown later
    // calls it with that record.
    void* record = get_context(static_cast<ContextSlot>(3), 16, count_destroy);
    ASSERT_NE(record, nullptr);
    set_error(RuntimeError::FileIo);

    runtime_shutdown();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(destroyed_record, record);
    EXPECT_EQ(file_size(p), 3);  // closed, so flushed
    EXPECT_EQ(file_record_for(12)->handlers, nullptr);

    runtime_startup();  // the rest of the program runs on a fresh start-up
    EXPECT_EQ(error_number(), 0);
    // A zero first byte shows a new record, even if the allocator returns the same address.
    void* again = get_context(static_cast<ContextSlot>(3), 16, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(again)[0], 0);
    std::remove(p.c_str());
}

TEST(Startup, RunsOnlyOnceWhileCounted) {
    set_error(RuntimeError::OutOfMemory);
    runtime_startup();  // count 2: nothing is reset
    EXPECT_EQ(error_number(), 4);
    runtime_shutdown();  // back to 1: nothing is cleared
    EXPECT_EQ(error_number(), 4);
    set_error(RuntimeError::None);
}

void hook_to_stderr() {
    std::fputs("exit hook ran\n", stderr);
    std::fflush(stderr);
}

TEST(RuntimeEndDeathTest, ExitsWithTheCodeAfterTheHook) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runtime_end(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(runtime_end(3), ::testing::ExitedWithCode(3), "");
    // The statement runs in a child process, so the hook set there does not reach the other tests.
    // The expected text on stderr proves that it ran before the exit.
    EXPECT_EXIT(
        {
            runtime_state.exit_hook = hook_to_stderr;
            runtime_end(0);
        },
        ::testing::ExitedWithCode(0), "exit hook ran");
}

TEST(RuntimeEndDeathTest, FileLeftOpenIsWrittenOutAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string p = temp_path("fsruntime-exit.bin");
    // Removes what an earlier run may have left, so that the size read below can only come from
    // this child.
    std::remove(p.c_str());
    EXPECT_EXIT(
        {
            file_open(p, FileMode::Bytes, FileAccess::Write, 0, 200, 0);
            FileRecord* r = file_record_for(200);
            if (r->handlers) r->handlers->write(r, "12345", 5);
            runtime_end(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child never closed the file itself; five bytes on disk mean that runtime_end wrote out
    // the buffer.
    EXPECT_EQ(file_size(p), 5);
    std::remove(p.c_str());
}

}  // namespace
