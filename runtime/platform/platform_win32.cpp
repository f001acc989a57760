// Operating-system services on Windows.
#include <windows.h>

#include <fcntl.h>
#include <float.h>
#include <io.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "runtime/keys.h"
#include "runtime/platform/platform.h"

// Ask the C runtime start-up to expand wildcards in the arguments. Defined in
// this file, which every program links, so the start-up always sees it.
extern "C" {
int _dowildcard = -1;
}

void platform_set_fpu_control() { _controlfp(_PC_64 | _RC_NEAR, _MCW_PC | _MCW_RC); }

void platform_sleep_ms(int32_t milliseconds) {
    if (milliseconds > 0) Sleep(static_cast<DWORD>(milliseconds));
}

void platform_beep() { Beep(1000, 250); }

void platform_module_path(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return;
    DWORD size = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(capacity);
    DWORD n = GetModuleFileNameA(nullptr, buffer, size);
    // A name that did not fit is cut, still zero-terminated.
    if (n >= size) n = size - 1;
    buffer[n] = '\0';
}

std::string platform_native_path(const std::string& name) {
    std::string path = name;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

namespace {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text, size_t length) {
    if (length == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for an error code, without the closing period and line break.
std::string windows_error_text(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n && text ? narrow(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

std::string last_error_text() { return windows_error_text(GetLastError()); }

HANDLE stream_handle(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

void fill_info(HANDLE h, PlatformFileInfo* info) {
    const DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION about{};
    if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &about)) {
        info->kind = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PlatformFileKind::Directory
                                                                          : PlatformFileKind::Regular;
        info->device = about.dwVolumeSerialNumber;
        info->index = static_cast<uint64_t>(about.nFileIndexHigh) << 32 | about.nFileIndexLow;
    } else {
        info->kind = PlatformFileKind::Other;
    }
}

}  // namespace

std::FILE* platform_fopen(const std::string& name, const char* mode) {
    return _wfopen(wide(name).c_str(), wide(mode).c_str());
}

std::FILE* platform_open_stream(const std::string& path, const char* mode) {
    return platform_fopen(path, mode);
}

namespace {

struct FiberCall {
    void (*body)(void*);
    void* arg;
    void* caller;  // the fiber to go back to
};

void WINAPI run_fiber_call(void* parameter) {
    auto* call = static_cast<FiberCall*>(parameter);
    call->body(call->arg);
    SwitchToFiber(call->caller);  // a fiber's function must not return
}

}  // namespace

// A fiber of that reserved stack size, run and deleted, the thread turned
// into a fiber for it and back. A thread that is a fiber already is left to
// the caller's thread.
bool platform_run_on_stack(size_t bytes, void (*body)(void*), void* arg) {
    if (bytes == 0 || IsThreadAFiber()) return false;
    void* caller = ConvertThreadToFiber(nullptr);
    if (!caller) return false;
    FiberCall call{body, arg, caller};
    void* fiber = CreateFiberEx(0, bytes, 0, run_fiber_call, &call);
    if (fiber) {
        SwitchToFiber(fiber);
        DeleteFiber(fiber);
    }
    ConvertFiberToThread();
    return fiber != nullptr;
}

bool platform_map_file(const std::string& name, uint64_t limit, PlatformFileMap* map) {
    *map = PlatformFileMap{};
    HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length{};
    HANDLE mapping = nullptr;
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length) && length.QuadPart > 0 &&
        static_cast<uint64_t>(length.QuadPart) <= limit && static_cast<uint64_t>(length.QuadPart) <= SIZE_MAX)
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (!mapping) return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length.QuadPart));
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    map->data = static_cast<const uint8_t*>(view);
    map->size = static_cast<size_t>(length.QuadPart);
    map->handle = mapping;
    return true;
}

void platform_unmap_file(PlatformFileMap* map) {
    if (map->data) UnmapViewOfFile(map->data);
    if (map->handle) CloseHandle(static_cast<HANDLE>(map->handle));
    *map = PlatformFileMap{};
}

// user32 is not imported (a program that opens no window does not load it):
// it is loaded on the first call. Without it no key has a character.
uint16_t platform_key_char(uint16_t virtual_key) {
    static const auto map_key = [] {
        HMODULE user32 = LoadLibraryA("user32.dll");
        return user32 ? reinterpret_cast<decltype(&MapVirtualKeyA)>(
                            reinterpret_cast<void*>(GetProcAddress(user32, "MapVirtualKeyA")))
                      : nullptr;
    }();
    if (!map_key) return 0;
    return static_cast<uint16_t>(map_key(virtual_key, MAPVK_VK_TO_CHAR) & 0xFFFF);
}

const char* platform_getenv(const char* name) { return std::getenv(name); }

// The C runtime keeps its own copy of the "NAME=value" text.
bool platform_setenv(const char* name, const char* value) {
    const std::string entry = std::string(name) + "=" + value;
    return _putenv(entry.c_str()) == 0;
}

int64_t platform_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool platform_stream_is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool platform_file_seek(FILE* file, uint64_t position) {
    if (position > static_cast<uint64_t>(INT64_MAX)) return false;
    return _fseeki64(file, static_cast<int64_t>(position), SEEK_SET) == 0;
}

bool platform_file_tell(FILE* file, uint64_t* position) {
    const int64_t at = _ftelli64(file);
    if (at < 0) return false;
    *position = static_cast<uint64_t>(at);
    return true;
}

bool platform_file_length(FILE* file, uint64_t* length) {
    uint64_t at;
    if (!platform_file_tell(file, &at) || _fseeki64(file, 0, SEEK_END) != 0) return false;
    const bool ok = platform_file_tell(file, length);
    return platform_file_seek(file, at) && ok;
}

namespace {

// Spans are gathered into pieces of this size, so that many small spans cost
// one call of the C runtime each piece.
constexpr size_t SPAN_PIECE = size_t{1} << 20;

}  // namespace

int64_t platform_read_spans(FILE* file, const PlatformSpan* spans, size_t count) {
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[SPAN_PIECE]);
    int64_t total = 0;
    size_t i = 0, off = 0;  // the span being filled and how far
    while (i < count) {
        if (spans[i].size - off >= SPAN_PIECE || !piece) {
            // Large enough to go straight in.
            const size_t want = spans[i].size - off;
            const size_t got = std::fread(static_cast<uint8_t*>(spans[i].data) + off, 1, want, file);
            total += static_cast<int64_t>(got);
            if (got < want) return std::ferror(file) ? -1 : total;
            ++i, off = 0;
            continue;
        }
        // Read one piece, or to the next large span, and hand it out.
        size_t want = 0;
        for (size_t j = i, o = off; j < count && want < SPAN_PIECE; ++j, o = 0) {
            if (spans[j].size - o >= SPAN_PIECE && j != i) break;
            want += spans[j].size - o;
        }
        if (want > SPAN_PIECE) want = SPAN_PIECE;
        const size_t got = std::fread(piece.get(), 1, want, file);
        size_t given = 0;
        while (given < got && i < count) {
            const size_t n = std::min(got - given, spans[i].size - off);
            std::memcpy(static_cast<uint8_t*>(spans[i].data) + off, piece.get() + given, n);
            given += n, off += n;
            if (off == spans[i].size) ++i, off = 0;
        }
        total += static_cast<int64_t>(got);
        if (got < want) return std::ferror(file) ? -1 : total;
    }
    return total;
}

bool platform_write_spans(FILE* file, const PlatformSpan* spans, size_t count) {
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[SPAN_PIECE]);
    size_t filled = 0;
    auto flush = [&]() {
        const bool ok = filled == 0 || std::fwrite(piece.get(), 1, filled, file) == filled;
        filled = 0;
        return ok;
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* data = static_cast<const uint8_t*>(spans[i].data);
        size_t size = spans[i].size;
        if (!piece || size >= SPAN_PIECE) {
            if (!flush() || (size && std::fwrite(data, 1, size, file) != size)) return false;
            continue;
        }
        while (size) {
            const size_t n = std::min(size, SPAN_PIECE - filled);
            std::memcpy(piece.get() + filled, data, n);
            filled += n, data += n, size -= n;
            if (filled == SPAN_PIECE && !flush()) return false;
        }
    }
    return flush();
}

void* platform_large_alloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    // VirtualAlloc hands out 64 KiB-aligned blocks; asking for one alignment
    // unit more and releasing is not possible, so the reservation is retried
    // at the next aligned address inside a larger free range.
    const size_t align = PLATFORM_LARGE_ALIGN;
    if (bytes > SIZE_MAX - align) return nullptr;
    void* probe = VirtualAlloc(nullptr, bytes + align, MEM_RESERVE, PAGE_NOACCESS);
    if (!probe) return nullptr;
    const uintptr_t aligned =
        (reinterpret_cast<uintptr_t>(probe) + align - 1) & ~uintptr_t{align - 1};
    VirtualFree(probe, 0, MEM_RELEASE);
    void* block = VirtualAlloc(reinterpret_cast<void*>(aligned), bytes, MEM_RESERVE | MEM_COMMIT,
                               PAGE_READWRITE);
    // Another thread may have taken the range meanwhile: any address will do.
    if (!block) block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    return block;
}

void platform_large_free(void* block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------------------
// Files by name

std::string platform_errno_text() { return std::strerror(errno); }

bool platform_file_info(const std::string& name, PlatformFileInfo* info, std::string* reason) {
    *info = PlatformFileInfo{};
    // No access asked: this opens files that others hold open, folders too.
    HANDLE h = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        const DWORD attributes = GetFileAttributesW(wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            info->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PlatformFileKind::Directory
                                                                 : PlatformFileKind::Regular;
            return true;
        }
        *reason = windows_error_text(code);
        return false;
    }
    fill_info(h, info);
    CloseHandle(h);
    return true;
}

bool platform_stream_info(std::FILE* stream, PlatformFileInfo* info) {
    *info = PlatformFileInfo{};
    HANDLE h = stream_handle(stream);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return false;
    fill_info(h, info);
    return true;
}

bool platform_resolve_links(const std::string& name, std::string* target, std::string*) {
    *target = name;
    return true;
}

bool platform_create_new(const std::string& name, bool* exists, std::string* reason) {
    *exists = false;
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        *reason = windows_error_text(code);
        return false;
    }
    CloseHandle(h);
    return true;
}

void platform_copy_attributes(const std::string&, const PlatformFileInfo&) {}

bool platform_rename(const std::string& from, const std::string& to, std::string* reason) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    *reason = last_error_text();
    return false;
}

bool platform_remove(const std::string& name) { return DeleteFileW(wide(name).c_str()) != 0; }

bool platform_link(const std::string& existing, const std::string& name) {
    return CreateHardLinkW(wide(name).c_str(), wide(existing).c_str(), nullptr) != 0;
}

std::string platform_temp_folder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return ".\\";
    return narrow(buffer, n);
}

bool platform_write_in_place(const std::string& name, std::FILE* stream, const std::string& source,
                             std::string* reason) {
    HANDLE in = CreateFileW(wide(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        *reason = last_error_text();
        return false;
    }
    HANDLE out = INVALID_HANDLE_VALUE;
    if (name.empty()) {
        std::fflush(stream);
        out = stream_handle(stream);
    } else {
        out = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    bool ok = out != INVALID_HANDLE_VALUE && out != nullptr;
    if (!ok) *reason = last_error_text();
    static char buffer[1 << 16];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
            *reason = last_error_text();
            ok = false;
            break;
        }
        if (got == 0) break;
        for (DWORD done = 0; ok && done < got;) {
            DWORD put = 0;
            if (!WriteFile(out, buffer + done, got - done, &put, nullptr) || put == 0) {
                *reason = last_error_text();
                ok = false;
            }
            done += put;
        }
    }
    CloseHandle(in);
    if (!name.empty() && out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return ok;
}

bool platform_write_text(std::FILE* stream, const char* text, size_t length) {
    HANDLE h = stream_handle(stream);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) {
        // The C runtime gives standard output and error no buffer when they
        // are a character device (NUL, a serial port), and then hands a
        // stream's bytes to the system one call each: the text goes out in
        // one write instead, after what the stream holds.
        const int fd = _fileno(stream);
        if (fd < 0 || !_isatty(fd)) return std::fwrite(text, 1, length, stream) == length;
        if (std::fflush(stream) != 0) return false;
        for (size_t done = 0; done < length;) {
            const unsigned chunk = static_cast<unsigned>(std::min<size_t>(length - done, 1u << 20));
            const int put = _write(fd, text + done, chunk);
            if (put <= 0) return false;
            done += static_cast<size_t>(put);
        }
        return true;
    }
    // A console: the text as characters, whatever its code page.
    std::fflush(stream);
    const std::wstring w = wide(std::string(text, length));
    for (size_t done = 0; done < w.size();) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(w.size() - done, 8192));
        if (!WriteConsoleW(h, w.data() + done, chunk, &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

void platform_binary_stream(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

namespace {

struct WideStartupInfo {
    int new_mode;
};

}  // namespace

extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand,
                                      WideStartupInfo* info);

void platform_command_line(int* argc, char*** argv) {
    // Only the C runtime's own vector (main's, which the start-up hands over
    // as a copy) is taken again; a vector that a caller made itself stays.
    if (*argc != __argc || !*argv || !__argv) return;
    for (int i = 0; i < *argc; ++i)
        if (!(*argv)[i] || !__argv[i] || std::strcmp((*argv)[i], __argv[i]) != 0) return;
    int count = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** wide_env = nullptr;
    WideStartupInfo info{0};
    if (__wgetmainargs(&count, &wide_argv, &wide_env, _dowildcard, &info) != 0 || !wide_argv) return;
    // Kept for the life of the process, as the C runtime keeps its own vector.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    pointers.clear();
    texts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) texts.push_back(narrow(wide_argv[i], wcslen(wide_argv[i])));
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
}

// ---------------------------------------------------------------------------
// Ending by a signal: the console's events

namespace {

void (*volatile termination_cleanup)() = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (void (*cleanup)() = termination_cleanup) cleanup();
            break;
        default: break;
    }
    // Not handled: the system's own handler ends the process as usual.
    return FALSE;
}

}  // namespace

void platform_on_termination(void (*cleanup)()) {
    static bool installed = false;
    termination_cleanup = cleanup;
    if (installed) return;
    installed = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void platform_remove_now(const char* name) {
    static wchar_t buffer[32768];  // the longest path Windows takes
    const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, buffer, 32768);
    if (n > 0) DeleteFileW(buffer);
}
