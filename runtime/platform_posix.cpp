// Operating-system services on POSIX systems.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/platform.h"

void platform_sleep_ms(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    timespec t{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The terminal bell; never written into redirected output.
void platform_beep() {
    if (isatty(STDOUT_FILENO)) {
        ssize_t r = write(STDOUT_FILENO, "\a", 1);
        (void)r;
    }
}

void platform_module_path(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return;
    ssize_t n = readlink("/proc/self/exe", buffer, capacity - 1);
    buffer[n > 0 ? n : 0] = '\0';
}

std::string platform_native_path(const std::string& name) { return name; }

const char* platform_getenv(const char* name) { return std::getenv(name); }

int64_t platform_process_id() { return static_cast<int64_t>(getpid()); }

bool platform_stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }
