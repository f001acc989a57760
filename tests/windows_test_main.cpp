// The main function of the unit-test programs in the Windows build.
//
// On Windows, GoogleTest's thread-local values (SCOPED_TRACE, the result
// reporter) start, for each thread that uses them, a watcher thread that waits
// for that thread to end. Under wine a process that exits while such a thread
// still waits now and then dies with a segmentation fault inside wine: the
// waiting thread faults in wine's signal handler while the main thread is
// already in exit() (seen in core files of test programs that had passed).
// So the tests run on a thread of their own; once it has ended, its watcher
// wakes and ends too, and main waits for that before the process exits.
#include <windows.h>
#include <tlhelp32.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

// Threads of this process that are still running, or -1 when unknown.
int running_threads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int before = running_threads();
    int result = 1;
    std::thread tests([&result] { result = RUN_ALL_TESTS(); });
    tests.join();
    // At most two seconds for the watcher to see the thread's end.
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (running_threads() > before && GetTickCount64() < deadline) Sleep(1);
    return result;
}
