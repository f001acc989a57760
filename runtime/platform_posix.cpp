// Operating-system services on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/keys.h"
#include "runtime/platform.h"

// Carries out the platform services of runtime/platform.h with POSIX calls. The small services
// stand alone, while the file functions build on one another. Seek and tell wrap the stream
// position, and the length and span functions use them to save, restore or advance it. Both span
// transfers go through transfer_spans, which works on the descriptor at explicit offsets, so the
// stream has to be brought into step before or after. The large-block pair shares no stored state:
// both round the size with the same formula, so the caller must pass the same size to both.
void platform_set_fpu_control() {
#if defined(__i386__)
    uint16_t cw;
    // The current control word is read first so that the bits outside precision and rounding, such
    // as the exception masks, stay as they were: 0x027F becomes 0x037F.
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<uint16_t>((cw & ~0x0F00u) | 0x0300u);  // 64-bit mantissa, round to nearest
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

void platform_sleep_ms(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    // The nanosecond part must stay below one second, hence the split: 1500 ms gives 1 s and
    // 500000000 ns.
    timespec t{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the remaining time in t, so the next
    // round sleeps only the rest.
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
    // readlink writes no terminating zero, so one byte is held back for it. A failure returns -1
    // and leaves an empty string.
    ssize_t n = readlink("/proc/self/exe", buffer, capacity - 1);
    buffer[n > 0 ? n : 0] = '\0';
}

std::string platform_native_path(const std::string& name) { return name; }

std::FILE* platform_open_stream(const std::string& path, const char* mode) {
    const std::string m = mode;
    int flags;
    if (m == "rb" || m == "rt") flags = O_RDONLY;
    else if (m == "r+b") flags = O_RDWR;
    else if (m == "wb") flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (m == "w+b") flags = O_RDWR | O_CREAT | O_TRUNC;
    else if (m == "ab") flags = O_WRONLY | O_CREAT | O_APPEND;
    else return nullptr;
    // Non-blocking, so that opening a FIFO returns at once; the type is then
    // checked on what was opened, not on the name, which could change between.
    const int fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    // Non-blocking mode was wanted only for the open itself; it is cleared before the stream takes
    // over the descriptor.
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

uint16_t platform_key_char(uint16_t vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
    if (vk >= VKEY_NUMPAD0 && vk <= VKEY_NUMPAD0 + 9) return static_cast<uint16_t>('0' + (vk - VKEY_NUMPAD0));
    switch (vk) {
        case VKEY_BACK: return 8;
        case VKEY_TAB: return 9;
        case VKEY_RETURN: return 13;
        case VKEY_ESCAPE: return 27;
        case VKEY_SPACE: return ' ';
        case VKEY_MULTIPLY: return '*';
        case VKEY_ADD: return '+';
        case VKEY_SUBTRACT: return '-';
        case VKEY_DECIMAL: return '.';
        case VKEY_DIVIDE: return '/';
        case VKEY_OEM_1: return ';';
        case VKEY_OEM_PLUS: return '=';
        case VKEY_OEM_COMMA: return ',';
        case VKEY_OEM_MINUS: return '-';
        case VKEY_OEM_PERIOD: return '.';
        case VKEY_OEM_2: return '/';
        case VKEY_OEM_3: return '`';
        case VKEY_OEM_4: return '[';
        case VKEY_OEM_5: return '\\';
        case VKEY_OEM_6: return ']';
        case VKEY_OEM_7: return '\'';
        default: return 0;
    }
}

const char* platform_getenv(const char* name) { return std::getenv(name); }

int64_t platform_process_id() { return static_cast<int64_t>(getpid()); }

bool platform_stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }
