// The few operating-system services the shared code needs. Implemented once per
// platform in platform_win32.cpp and platform_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Floating-point control for the process: 64-bit mantissa, round to nearest
// (on x86 where the platform lets it be set). Run by the runtime's start-up.
void platform_set_fpu_control();

void platform_sleep_ms(int32_t milliseconds);
void platform_beep();  // 1000 Hz for 250 ms where the platform can, else the terminal bell

// Full path of the running program file, at most capacity - 1 bytes, zero-terminated.
void platform_module_path(char* buffer, size_t capacity);

// Turns a file name as given into the platform's form: on Windows forward
// slashes become backslashes; elsewhere the name is used as given.
std::string platform_native_path(const std::string& name);

// Opens a file as a C stream; mode is an fopen mode ("rb", "wb", "ab", "r+b",
// "w+b"). Null when it cannot be opened. On POSIX systems only regular files
// open: a directory, FIFO, device or socket is refused at once, without
// waiting (a FIFO would block until a writer came) and without being read.
std::FILE* platform_open_stream(const std::string& path, const char* mode);

// The platform's path separator for cutting a program path down to its file name.
constexpr char PLATFORM_PATH_SEPARATOR =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// platform_key_char, the keyboard layout each platform gives, is declared
// with the key translation that uses it (runtime/keys.h).

// Value of an environment variable, or null when it is not set.
const char* platform_getenv(const char* name);
// Sets an environment variable for this process; false when it cannot.
bool platform_setenv(const char* name, const char* value);

// The running process's id (used to name temporary files).
int64_t platform_process_id();

// True when the stream is attached to a terminal or console.
bool platform_stream_is_terminal(std::FILE* stream);

// ---------------------------------------------------------------------------
// Large files and large transfers on a C stream

// Positions as 64-bit byte offsets from the start of the file.
bool platform_file_seek(FILE* file, uint64_t position);
bool platform_file_tell(FILE* file, uint64_t* position);
// The file's length; the position is left where it was.
bool platform_file_length(FILE* file, uint64_t* length);

struct PlatformSpan {
    void* data;
    size_t size;
};
// Reads into the spans in turn from the stream's position, with as few system
// calls as the platform allows, and moves the position past what was read.
// Returns the bytes read (fewer at the end of the file), or -1 on a read error.
int64_t platform_read_spans(FILE* file, const PlatformSpan* spans, size_t count);
// Writes the spans in turn at the stream's position; true when every byte went out.
bool platform_write_spans(FILE* file, const PlatformSpan* spans, size_t count);

// ---------------------------------------------------------------------------
// Large memory blocks

// A block of at least `bytes` bytes straight from the operating system,
// zero-filled, its start aligned to PLATFORM_LARGE_ALIGN (on Windows where the
// address space allows, else to 64 KiB), and on Linux advised for transparent
// huge pages. Null when the system refuses. Freed with platform_large_free,
// given the same size.
constexpr size_t PLATFORM_LARGE_ALIGN = size_t{2} << 20;
void* platform_large_alloc(size_t bytes);
void platform_large_free(void* block, size_t bytes);
