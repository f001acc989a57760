// Operating-system services on Windows.
#include <windows.h>

#include <float.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/platform.h"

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

int64_t platform_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

bool platform_stream_is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }
