// Operating-system services on Windows.
#include <windows.h>

#include <float.h>
#include <io.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

std::FILE* platform_open_stream(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

uint16_t platform_key_char(uint16_t virtual_key) {
    return static_cast<uint16_t>(MapVirtualKeyA(virtual_key, MAPVK_VK_TO_CHAR) & 0xFFFF);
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
