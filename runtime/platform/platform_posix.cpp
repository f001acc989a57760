// Operating-system services on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/keys.h"
#include "runtime/platform/platform.h"

void platform_set_fpu_control() {
#if defined(__i386__)
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<uint16_t>((cw & ~0x0F00u) | 0x0300u);  // 64-bit mantissa, round to nearest
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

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

bool platform_map_file(const std::string& name, uint64_t limit, PlatformFileMap* map) {
    *map = PlatformFileMap{};
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    void* data = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= limit && static_cast<uint64_t>(st.st_size) <= SIZE_MAX)
        data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (data == MAP_FAILED) return false;
    map->data = static_cast<const uint8_t*>(data);
    map->size = static_cast<size_t>(st.st_size);
    return true;
}

void platform_unmap_file(PlatformFileMap* map) {
    if (map->data) munmap(const_cast<uint8_t*>(map->data), map->size);
    *map = PlatformFileMap{};
}

std::FILE* platform_fopen(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}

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
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

uint16_t platform_key_char(uint16_t vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return vk;
    if (vk >= VKEY_NUMPAD0 && vk <= VKEY_NUMPAD0 + 9) return static_cast<uint16_t>('0' + (vk - VKEY_NUMPAD0));
    switch (vk) {
        case VKEY_BACK: return KEY_BACKSPACE;
        case VKEY_TAB: return 9;
        case VKEY_RETURN: return KEY_ENTER;
        case VKEY_ESCAPE: return KEY_ESCAPE;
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

bool platform_setenv(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

int64_t platform_process_id() { return static_cast<int64_t>(getpid()); }

bool platform_stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool platform_file_seek(FILE* file, uint64_t position) {
    if (position > static_cast<uint64_t>(INT64_MAX)) return false;
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool platform_file_tell(FILE* file, uint64_t* position) {
    const off_t at = ftello(file);
    if (at < 0) return false;
    *position = static_cast<uint64_t>(at);
    return true;
}

bool platform_file_length(FILE* file, uint64_t* length) {
    uint64_t at;
    if (!platform_file_tell(file, &at) || fseeko(file, 0, SEEK_END) != 0) return false;
    const bool ok = platform_file_tell(file, length);
    return platform_file_seek(file, at) && ok;
}

namespace {

// At most this many spans per system call.
constexpr size_t SPANS_PER_CALL = IOV_MAX < 1024 ? IOV_MAX : 1024;

// Runs preadv or pwritev over the spans from `position`, continuing after
// short transfers. Returns the bytes moved, or -1 on an error.
template <typename Transfer>
int64_t transfer_spans(const PlatformSpan* spans, size_t count, uint64_t position,
                       Transfer transfer) {
    iovec vec[SPANS_PER_CALL];
    int64_t total = 0;
    size_t next = 0;     // first span not yet complete
    size_t skip = 0;     // bytes of it already moved
    while (next < count) {
        size_t n = 0;
        for (size_t i = next; i < count && n < SPANS_PER_CALL; ++i) {
            const size_t off = i == next ? skip : 0;
            if (spans[i].size == off) continue;
            vec[n].iov_base = static_cast<uint8_t*>(spans[i].data) + off;
            vec[n].iov_len = spans[i].size - off;
            ++n;
        }
        if (n == 0) break;
        ssize_t got;
        do {
            got = transfer(vec, static_cast<int>(n), static_cast<off_t>(position));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return -1;
        if (got == 0) break;  // the end of the file
        total += got;
        position += static_cast<uint64_t>(got);
        // Advance over the spans that are complete.
        size_t left = static_cast<size_t>(got);
        while (next < count && left >= spans[next].size - skip) {
            left -= spans[next].size - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
    return total;
}

}  // namespace

int64_t platform_read_spans(FILE* file, const PlatformSpan* spans, size_t count) {
    uint64_t at;
    if (!platform_file_tell(file, &at)) return -1;
    const int64_t got = transfer_spans(spans, count, at, [file](iovec* v, int n, off_t pos) {
        return preadv(fileno(file), v, n, pos);
    });
    if (got < 0) return -1;
    return platform_file_seek(file, at + static_cast<uint64_t>(got)) ? got : -1;
}

bool platform_write_spans(FILE* file, const PlatformSpan* spans, size_t count) {
    uint64_t at;
    if (std::fflush(file) != 0 || !platform_file_tell(file, &at)) return false;
    int64_t want = 0;
    for (size_t i = 0; i < count; ++i) want += static_cast<int64_t>(spans[i].size);
    const int64_t put = transfer_spans(spans, count, at, [file](iovec* v, int n, off_t pos) {
        return pwritev(fileno(file), v, n, pos);
    });
    if (put != want) return false;
    return platform_file_seek(file, at + static_cast<uint64_t>(put));
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool STACK_SWITCHING = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool STACK_SWITCHING = false;
#else
constexpr bool STACK_SWITCHING = true;
#endif
#else
constexpr bool STACK_SWITCHING = true;
#endif

// What the context started by platform_run_on_stack runs (makecontext passes
// only int arguments).
struct StackCall {
    void (*body)(void*);
    void* arg;
};
thread_local StackCall* stack_call = nullptr;

void run_stack_call() { stack_call->body(stack_call->arg); }

}  // namespace

bool platform_run_on_stack(size_t bytes, void (*body)(void*), void* arg) {
    if (!STACK_SWITCHING) return false;
    const long page_size = sysconf(_SC_PAGESIZE);
    const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
    const size_t stack_bytes = (bytes + page - 1) / page * page;
    if (stack_bytes == 0 || stack_bytes > SIZE_MAX - page) return false;
    void* map = mmap(nullptr, stack_bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
    if (map == MAP_FAILED) return false;
    // The stack grows down: the guard page is the lowest one.
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, stack_bytes + page);
        return false;
    }
    ucontext_t caller{}, callee{};
    if (getcontext(&callee) != 0) {
        munmap(map, stack_bytes + page);
        return false;
    }
    callee.uc_stack.ss_sp = static_cast<char*>(map) + page;
    callee.uc_stack.ss_size = stack_bytes;
    callee.uc_link = &caller;
    StackCall call{body, arg};
    StackCall* const outer = stack_call;
    stack_call = &call;
    makecontext(&callee, run_stack_call, 0);
    const bool switched = swapcontext(&caller, &callee) == 0;
    stack_call = outer;
    munmap(map, stack_bytes + page);
    return switched;
}

void* platform_large_alloc(size_t bytes) {
    // Map one alignment unit more than asked, then give back the unaligned
    // head and the tail, so the block starts on a huge-page boundary.
    const size_t align = PLATFORM_LARGE_ALIGN;
    if (bytes == 0 || bytes > SIZE_MAX - 2 * align) return nullptr;
    const size_t length = (bytes + align - 1) & ~(align - 1);
    void* map = mmap(nullptr, length + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (map == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(map);
    const uintptr_t aligned = (start + align - 1) & ~uintptr_t{align - 1};
    if (aligned > start) munmap(map, aligned - start);
    const size_t tail = (start + length + align) - (aligned + length);
    if (tail) munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(block, length, MADV_HUGEPAGE);  // where the kernel has none, normal pages serve
#endif
    return block;
}

void platform_large_free(void* block, size_t bytes) {
    if (!block) return;
    const size_t align = PLATFORM_LARGE_ALIGN;
    munmap(block, (bytes + align - 1) & ~(align - 1));
}

// ---------------------------------------------------------------------------
// Files by name

namespace {

void fill_info(const struct stat& st, PlatformFileInfo* info) {
    info->kind = S_ISREG(st.st_mode)   ? PlatformFileKind::Regular
                 : S_ISDIR(st.st_mode) ? PlatformFileKind::Directory
                                       : PlatformFileKind::Other;
    info->device = static_cast<uint64_t>(st.st_dev);
    info->index = static_cast<uint64_t>(st.st_ino);
    info->mode = static_cast<uint32_t>(st.st_mode & 07777);
    info->owner = static_cast<uint32_t>(st.st_uid);
    info->group = static_cast<uint32_t>(st.st_gid);
}

std::string folder_of(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return std::string();
    return name.substr(0, slash + 1);
}

}  // namespace

std::string platform_errno_text() { return std::strerror(errno); }

bool platform_file_info(const std::string& name, PlatformFileInfo* info, std::string* reason) {
    *info = PlatformFileInfo{};
    struct stat st{};
    if (stat(name.c_str(), &st) == 0) {
        fill_info(st, info);
        return true;
    }
    if (errno == ENOENT) return true;
    *reason = platform_errno_text();
    return false;
}

bool platform_stream_info(std::FILE* stream, PlatformFileInfo* info) {
    *info = PlatformFileInfo{};
    struct stat st{};
    if (fstat(fileno(stream), &st) != 0) return false;
    fill_info(st, info);
    return true;
}

bool platform_resolve_links(const std::string& name, std::string* target, std::string* reason) {
    std::string at = name;
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = at;
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), buffer, sizeof buffer);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
            *reason = n < 0 ? platform_errno_text() : std::strerror(ENAMETOOLONG);
            return false;
        }
        const std::string link(buffer, static_cast<size_t>(n));
        at = link[0] == '/' ? link : folder_of(at) + link;
    }
    *reason = std::strerror(ELOOP);
    return false;
}

bool platform_create_new(const std::string& name, bool* exists, std::string* reason) {
    *exists = false;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *exists = errno == EEXIST;
        *reason = platform_errno_text();
        return false;
    }
    close(fd);
    return true;
}

void platform_copy_attributes(const std::string& name, const PlatformFileInfo& from) {
    // The owner first: a change of owner clears the set-user and set-group bits.
    if (geteuid() == 0 && chown(name.c_str(), from.owner, from.group) != 0) {
        // Keeps the new file's owner where the file system takes none.
    }
    chmod(name.c_str(), from.mode);
}

bool platform_rename(const std::string& from, const std::string& to, std::string* reason) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *reason = platform_errno_text();
    return false;
}

bool platform_remove(const std::string& name) { return unlink(name.c_str()) == 0; }

bool platform_link(const std::string& existing, const std::string& name) {
    return link(existing.c_str(), name.c_str()) == 0;
}

std::string platform_temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

bool platform_write_in_place(const std::string& name, std::FILE* stream, const std::string& source,
                             std::string* reason) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *reason = platform_errno_text();
        return false;
    }
    int out;
    if (name.empty()) {
        if (std::fflush(stream) != 0) {
            *reason = platform_errno_text();
            close(in);
            return false;
        }
        out = fileno(stream);
    } else {
        // A FIFO's open waits here for its reader, as any writer's does.
        do {
            out = open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } while (out < 0 && errno == EINTR);
    }
    bool ok = out >= 0;
    if (!ok) *reason = platform_errno_text();
    static char buffer[1 << 16];
    while (ok) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) *reason = platform_errno_text(), ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) *reason = put < 0 ? platform_errno_text() : std::strerror(EIO), ok = false;
            else done += put;
        }
    }
    close(in);
    if (!name.empty() && out >= 0 && close(out) != 0 && ok) {
        *reason = platform_errno_text();
        ok = false;
    }
    return ok;
}

bool platform_write_text(std::FILE* stream, const char* text, size_t length) {
    return std::fwrite(text, 1, length, stream) == length;
}

void platform_binary_stream(std::FILE*) {}

void platform_command_line(int*, char***) {}

// ---------------------------------------------------------------------------
// Ending by a signal

namespace {

constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
void (*volatile termination_cleanup)() = nullptr;

extern "C" void on_termination(int number) {
    const int saved = errno;
    if (void (*cleanup)() = termination_cleanup) cleanup();
    // Die of the signal itself: it is blocked while this handler runs, so it
    // arrives with the default action as soon as the handler returns.
    signal(number, SIG_DFL);
    raise(number);
    errno = saved;
}

}  // namespace

void platform_on_termination(void (*cleanup)()) {
    static bool installed = false;
    termination_cleanup = cleanup;
    if (installed) return;
    installed = true;
    for (int number : TERMINATION_SIGNALS) {
        struct sigaction old{};
        if (sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = on_termination;
        sigemptyset(&action.sa_mask);
        for (int other : TERMINATION_SIGNALS) sigaddset(&action.sa_mask, other);
        sigaction(number, &action, nullptr);
    }
}

void platform_remove_now(const char* name) { unlink(name); }
